/*
 * Shows a scrolling list of device rows, each a name field and an IP address field on a canvas
 * that the scroll bar moves up. The rows are created on the first show, for NumDevices.
 * CreateControls then grows or shrinks the visible count: shrinking hides rows, and growing shows
 * hidden rows again before building new ones, so DeviceName and DeviceIPAddy can hold more fields
 * than m_numberControls. Up and down arrows in a field move the focus along its column and scroll
 * a row near the edges. A field selects its text when it gets the focus.
 */
#include "setup/DeviceSetupCC.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "app/CocoaSafeTextField.h"
#include "app/IPAddressTextField.h"
#include "setup/SetupRules.h"

namespace {

const QChar UpArrow(30);
const QChar DownArrow(31);

void StyleField(QLineEdit* field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, QColor(0x7F, 0x7F, 0x7F));
    palette.setColor(QPalette::Text, Qt::white);
    field->setPalette(palette);
}

} // namespace

DeviceSetupCC::DeviceSetupCC(QWidget* parent)
    : QWidget(parent)
{
    resize(440, 45);
    m_canvas = new QWidget(this);
    m_canvas->setObjectName(QStringLiteral("Canvas1"));
    // The canvas ends 13 pixels short of the right edge and the bar takes the last 16, as
    // resizeEvent keeps them.
    m_canvas->setGeometry(0, 0, 427, 45);
    m_canvas->setFocusPolicy(Qt::NoFocus);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("ScrollBar1"));
    m_scrollBar->setGeometry(424, 0, 16, 45);
    // The range stays empty until CheckScrollBar sets the maximum from the canvas height.
    m_scrollBar->setRange(0, 0);
    m_scrollBar->setSingleStep(5);
    m_scrollBar->setPageStep(20);
    m_scrollBar->setTracking(true);
    m_scrollBar->hide();
    // The value is how far the canvas is moved up: a value of 40 puts it at y -40.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) { m_canvas->move(0, -value); });
    setFocusPolicy(Qt::NoFocus);
}

DeviceSetupCC::~DeviceSetupCC() = default;

void DeviceSetupCC::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Rows are built once, on the first show, for whatever NumDevices was set to before it.
    if (m_inited)
        return;
    CreateControls(NumDevices);
    m_inited = true;
}

void DeviceSetupCC::CreateControls(int n)
{
    m_scrollBar->setValue(0);
    m_canvas->move(0, 0);
    // When n equals the current count, this branch runs no iteration but still scrolls to the top
    // and rechecks the bar. Example going from 2 to 4: rows 2 and 3 are added, and the canvas ends
    // at CanvasHeightFor(3).
    if (n >= m_numberControls) {
        for (int i = m_numberControls; i < n; ++i) {
            AddRow(i);
            ++m_numberControls;
            m_canvas->resize(m_canvas->width(), SetupRules::CanvasHeightFor(i));
            emit ControlAdded(i);
        }
    } else {
        // Rows from the last down to n are hidden, not deleted, so their texts remain for a later
        // grow.
        for (int j = m_numberControls - 1; j >= n; --j) {
            DeviceName[j]->hide();
            DeviceIPAddy[j]->hide();
            --m_numberControls;
            m_canvas->resize(m_canvas->width(), SetupRules::CanvasHeightFor(j));
            emit ControlAdded(j);
        }
    }
    CheckScrollBar();
    NumDevices = n;
}

void DeviceSetupCC::AddRow(int index)
{
    const int top = FirstRowTop + index * SetupRules::RowPitch;
    // An index below the array size is a row hidden by CreateControls, and its fields still exist.
    if (index < DeviceName.size()) {
        // A row removed earlier comes back with its texts.
        DeviceName[index]->show();
        DeviceIPAddy[index]->show();
        return;
    }
    auto* name = new CocoaSafeTextField(m_canvas);
    name->setObjectName(QStringLiteral("DevName%1").arg(index));
    name->setGeometry(NameLeft, top, FieldWidth, FieldHeight);
    // What the settings file's reader takes back.
    name->setMaxLength(SetupRules::MaxNameLength);
    StyleField(name);
    auto* address = new IPAddressTextField(m_canvas);
    address->setObjectName(QStringLiteral("IPAddy%1").arg(index));
    address->setGeometry(AddressLeft, top, FieldWidth, FieldHeight);
    address->setAlignment(Qt::AlignCenter);
    address->SetSubnet(false);
    StyleField(address);

    // Each handler captures its row index and moves along its own column, so Down in a name field
    // reaches the next name field.
    name->SetKeyDownHandler(
        [this, index](const QString& key) { return MoveCursor(NameFields(), index, key); });
    address->SetKeyDownHandler(
        [this, index](const QString& key) { return MoveCursor(AddressFields(), index, key); });
    // Only name edits emit ContentsChanged, and not while the first rows are built, because
    // m_inited is still false then.
    connect(name, &QLineEdit::textChanged, this, [this] {
        if (m_inited)
            emit ContentsChanged();
    });
    // The filter selects the field's text on focus.
    name->installEventFilter(this);
    address->installEventFilter(this);
    // Tab runs name, address, next name and so on, chaining this row after the previous row's
    // address.
    if (index > 0)
        setTabOrder(DeviceIPAddy.last(), name);
    setTabOrder(name, address);
    DeviceName.append(name);
    DeviceIPAddy.append(address);
    name->show();
    address->show();
}

void DeviceSetupCC::RemoveControls()
{
    // Deletes every field, hidden or shown, last row first, and resets the canvas to the widget's
    // height.
    for (qsizetype k = DeviceIPAddy.size() - 1; k >= 0; --k) {
        delete DeviceIPAddy[k];
        delete DeviceName[k];
    }
    DeviceIPAddy.clear();
    DeviceName.clear();
    m_numberControls = 0;
    m_canvas->resize(m_canvas->width(), height());
    emit ControlsRemoved();
}

void DeviceSetupCC::ResetControlArrays()
{
    // Deletes the hidden fields past m_numberControls, so a later grow builds those rows anew.
    while (DeviceIPAddy.size() > m_numberControls) {
        delete DeviceIPAddy.takeLast();
        delete DeviceName.takeLast();
    }
}

void DeviceSetupCC::CheckScrollBar()
{
    m_scrollBar->setMinimum(0);
    // The maximum is how far the canvas overhangs: a canvas 300 high in a widget 200 high scrolls
    // 0 to 100.
    m_scrollBar->setMaximum(std::max(0, m_canvas->height() - height()));
    const bool needed = height() < m_canvas->height();
    m_scrollBar->setVisible(needed);
    m_scrollBar->setEnabled(needed);
}

IPAddressTextField* DeviceSetupCC::IPAddy(int index) const
{
    // Hidden rows count as absent: any index outside 0 to m_numberControls-1 gives null.
    return index >= 0 && index < m_numberControls ? DeviceIPAddy[index] : nullptr;
}

bool DeviceSetupCC::MoveCursor(const QList<QLineEdit*>& fields, int index, const QString& key)
{
    if (key == QString(DownArrow)) {
        // Only rows present take the focus.
        if (index + 1 >= std::min<qsizetype>(fields.size(), m_numberControls))
            return true;
        QLineEdit* next = fields[index + 1];
        // When the next field would lie within 150 pixels of the window's height, the canvas first
        // scrolls up one row.
        if (m_scrollBar->isVisible() && next->y() + m_canvas->y() > window()->height() - 150)
            m_scrollBar->setValue(m_scrollBar->value() + SetupRules::RowPitch);
        next->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (key == QString(UpArrow)) {
        // Up from the first row returns true without moving, as Down does at the last row.
        if (index < 1 || index - 1 >= fields.size())
            return true;
        QLineEdit* previous = fields[index - 1];
        if (m_scrollBar->isVisible() && previous->y() + m_canvas->y() < 5)
            m_scrollBar->setValue(m_scrollBar->value() - SetupRules::RowPitch);
        previous->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // Any key other than the two arrows returns false.
    return false;
}

QList<QLineEdit*> DeviceSetupCC::NameFields() const
{
    QList<QLineEdit*> fields;
    for (CocoaSafeTextField* field : DeviceName)
        fields.append(field);
    return fields;
}

QList<QLineEdit*> DeviceSetupCC::AddressFields() const
{
    QList<QLineEdit*> fields;
    for (IPAddressTextField* field : DeviceIPAddy)
        fields.append(field);
    return fields;
}

void DeviceSetupCC::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the 13-pixel gap and the 16-pixel bar on the right; the bar is rechecked only once
    // rows exist.
    m_canvas->resize(width() - 13, m_canvas->height());
    m_scrollBar->setGeometry(width() - 16, 0, 16, height());
    if (m_inited)
        CheckScrollBar();
}

void DeviceSetupCC::wheelEvent(QWheelEvent* event)
{
    if (m_scrollBar->isVisible() && m_scrollBar->isEnabled())
        m_scrollBar->setValue(m_scrollBar->value() - event->angleDelta().y() / 4);
    // Ignored even when it scrolled, so the parent also gets the wheel event.
    event->ignore();
}

void DeviceSetupCC::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Down)
        m_scrollBar->setValue(m_scrollBar->value() - 5);
    else if (event->key() == Qt::Key_Up)
        m_scrollBar->setValue(m_scrollBar->value() + 5);
    // Ignored after scrolling, so the parent still gets the key.
    event->ignore();
}

bool DeviceSetupCC::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // After the click that gave the focus has placed the caret.
        if (auto* field = qobject_cast<QLineEdit*>(watched))
            QTimer::singleShot(0, field, &QLineEdit::selectAll);
    }
    // The event is never consumed here, so the field still takes its focus.
    return QWidget::eventFilter(watched, event);
}
