/*
 * Draws an action button and a cancel button in a fixed 212 by 54 control and turns their clicks
 * into OKAction and CancelAction. On each show it watches the window holding it through an event
 * filter. If the control has been re-parented it moves to the new window, and it drops the pointer
 * when that window is destroyed. The first show emits Open and only then gives the buttons the
 * stored captions, so captions set before or in Open are the ones shown.
 */
#include "app/OKCancelControl.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>

OKCancelControl::OKCancelControl(QWidget* parent)
    : QWidget(parent)
    , m_rightButton(new QPushButton(QStringLiteral("&Cancel"), this))
    , m_leftButton(new QPushButton(QStringLiteral("&OK"), this))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(kDesignWidth, kDesignHeight);
    m_rightButton->setObjectName(QStringLiteral("RightButton"));
    // Both buttons are 80 wide: the left spans x 20 to 100 and the right 112 to 192, leaving 20
    // pixels on each side of the 212 width.
    m_rightButton->setGeometry(112, 14, 80, 20);
    m_leftButton->setObjectName(QStringLiteral("LeftButton"));
    m_leftButton->setGeometry(20, 14, 80, 20);
    m_leftButton->setDefault(true);
    // Tab moves from the cancel button to the action button.
    setTabOrder(m_rightButton, m_leftButton);
    connect(m_rightButton, &QPushButton::clicked, this, &OKCancelControl::CancelAction);
    connect(m_leftButton, &QPushButton::clicked, this, &OKCancelControl::OKAction);
}

OKCancelControl::~OKCancelControl()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

QString OKCancelControl::ActionButtonText() const
{
    return m_actionButtonText;
}

void OKCancelControl::SetActionButtonText(const QString& text)
{
    // Only stored: the button takes it at the first show, not later.
    m_actionButtonText = text;
}

QString OKCancelControl::CancelButtonText() const
{
    return m_cancelButtonText;
}

void OKCancelControl::SetCancelButtonText(const QString& text)
{
    m_cancelButtonText = text;
}

bool OKCancelControl::ActionButtonEnabled() const
{
    return m_leftButton->isEnabled();
}

void OKCancelControl::SetActionButtonEnabled(bool enabled)
{
    m_leftButton->setEnabled(enabled);
}

QPushButton* OKCancelControl::LeftButton() const
{
    return m_leftButton;
}

QPushButton* OKCancelControl::RightButton() const
{
    return m_rightButton;
}

void OKCancelControl::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* holder = window();
    if (holder != m_watchedWindow && holder != this) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = holder;
        // Keys the focused control leaves unhandled reach the window.
        m_watchedWindow->installEventFilter(this);
        connect(m_watchedWindow, &QObject::destroyed, this, [this] { m_watchedWindow = nullptr; });
    }
    if (m_opened)
        return;
    m_opened = true;
    emit Open();
    m_rightButton->setText(m_cancelButtonText);
    m_leftButton->setText(m_actionButtonText);
    SetActionButtonEnabled(true);
}

bool OKCancelControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::KeyPress && isVisible()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier, so it is accepted alongside unmodified keys; any
        // other modifier leaves the key alone.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_leftButton->isEnabled()) {
                m_leftButton->click();
                // Returning true keeps the window from handling the key itself.
                return true;
            }
            if (key->key() == Qt::Key_Escape && m_rightButton->isEnabled()) {
                m_rightButton->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
