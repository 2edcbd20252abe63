/*
 * Opens the setup sheet over a bare host window and checks by screenshot three things: the dialogs
 * it opens stay readable under the style sheet they inherit, the sheet keeps its own colours, and
 * the IPv4 field's text stays legible in each input state. TextContrast does the measuring: it
 * takes the commonest colour of a grabbed area as the ground and returns the strongest contrast
 * ratio any pixel reaches against it. init points the settings folder at a fresh test home and
 * installs an empty adapter list. cleanup rejects any open sheet, flushes deferred deletes, and
 * then undoes the rest in reverse order.
 */
#include <QAbstractButton>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

#include "app/IPAddressTextField.h"
#include "app/MessageService.h"
#include "app/NumericTextField.h"
#include "app/VantrelModule.h"
#include "setup/DeviceSetupCC.h"
#include "setup/SetupWindow.h"
#include "setup/UserDialog.h"
#include "setup/WallHost.h"
#include "setup/ZRQLoadWindow.h"
#include "tests/support/ColourContrast.h"
#include "tests/support/TestDataHome.h"

namespace {

// A WallHost that only supplies a shown 900 by 700 window. Every other request is ignored or gets
// a fixed answer, so the sheet has a parent but nothing else reacts.
class QuietWall final : public WallHost
{
public:
    QuietWall()
        : m_window(std::make_unique<QWidget>())
    {
        m_window->resize(900, 700);
        m_window->show();
    }
    QWidget* HostWindow() override { return m_window.get(); }
    int DeviceColumns() const override { return 1; }
    void SetDeviceColumns(int) override { }
    bool AllOnScreen() const override { return false; }
    void SetAllOnScreen(bool) override { }
    void CloseAllDevices() override { }
    bool LoadData() override { return true; }
    void DoResize(bool) override { }
    void CheckWindowSize(bool) override { }

private:
    // Owns the host window; it goes away when cleanup resets the wall.
    std::unique_ptr<QWidget> m_window;
};

// The strongest contrast between a text's ground (its commonest colour) and
// any of its pixels: anti-aliased text still reaches its full colour somewhere.
double TextContrast(const QImage& shot, const QRect& area)
{
    // Converting to RGB32 makes each pixel a plain QRgb key, so equal colours are counted together
    // whatever format the grab had.
    const QImage image = shot.copy(area).convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    // For an empty area the map stays empty and the result is 1.0, which fails any threshold above
    // it.
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    // Starting at 1.0, the ratio of a colour to itself, makes a single-colour area score 1.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ContrastRatio(it.key(), ground));
    return best;
}

} // namespace

// Every window the sheet opens carries the sheet's style sheet along; each
// must still show its texts readably.
class TestSetupSheetStyle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void DialogsOfTheSheetAreReadable_data();
    void DialogsOfTheSheetAreReadable();
    void SheetKeepsItsOwnLook();
    void AddressFieldReadsInEveryState_data();
    void AddressFieldReadsInEveryState();

private:
    SetupWindow* Open();

    std::unique_ptr<TestDataHome> m_home;
    std::unique_ptr<QuietWall> m_wall;
};

// Reset runs before the folder is set, so no static module state from an earlier test carries
// over.
void TestSetupSheetStyle::init()
{
    m_home = std::make_unique<TestDataHome>();
    VantrelModule::Reset();
    VantrelModule::SettingsFolder = m_home->SettingsFolder();
    SetupWindow::SetAdapterListProvider([] { return NetworkAdapterList {}; });
    m_wall = std::make_unique<QuietWall>();
}

void TestSetupSheetStyle::cleanup()
{
    if (SetupWindow* sheet = SetupWindow::Current())
        sheet->reject();
    // Deferred deletes are flushed so the rejected sheet is destroyed before the wall and its host
    // window are reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_wall.reset();
    SetupWindow::SetAdapterListProvider({});
    VantrelModule::Reset();
    m_home.reset();
}

SetupWindow* TestSetupSheetStyle::Open()
{
    // Instance gives the sheet, and ShowWithin puts it under the wall's window. If the sheet is
    // not exposed, the test only warns, because the checks that follow fail on their own.
    SetupWindow* sheet = SetupWindow::Instance();
    sheet->ShowWithin(m_wall.get(), -1);
    if (!QTest::qWaitForWindowExposed(sheet))
        qWarning("the sheet was not shown");
    return sheet;
}

// Each row names one window the sheet can open; the test reaches it through the sheet so that it
// inherits the sheet's style.
void TestSetupSheetStyle::DialogsOfTheSheetAreReadable_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("message box") << "message";
    QTest::newRow("colour chooser") << "colour";
    QTest::newRow("report kind chooser") << "kind";
    QTest::newRow("report file dialog") << "file";
    QTest::newRow("text prompt") << "prompt";
}

void TestSetupSheetStyle::DialogsOfTheSheetAreReadable()
{
    QFETCH(QString, dialog);
    SetupWindow* sheet = Open();
    QWidget* window = nullptr;
    if (dialog == QLatin1String("message")) {
        MessageService::Show(sheet, QStringLiteral("Device row 1 has no complete IPv4 address."));
        // The message box is expected to appear as a child of the sheet; it is polled for because
        // it may appear after the call returns.
        QTRY_VERIFY((window = sheet->findChild<QMessageBox*>()) != nullptr);
    } else if (dialog == QLatin1String("colour")) {
        sheet->findChild<QPushButton*>(QStringLiteral("SetTextColor"))->click();
        QTRY_VERIFY((window = sheet->findChild<QColorDialog*>()) != nullptr);
    } else if (dialog == QLatin1String("kind") || dialog == QLatin1String("file")) {
        sheet->findChild<QPushButton*>(QStringLiteral("LoadZRQButton"))->click();
        auto* chooser = sheet->findChild<ZRQLoadWindow*>();
        QVERIFY(chooser != nullptr);
        window = chooser;
        if (dialog == QLatin1String("file")) {
            auto* popup = chooser->findChild<QComboBox*>(QStringLiteral("PopupMenu1"));
            popup->setCurrentIndex(0);
            emit popup->activated(0);
            QTRY_VERIFY((window = sheet->findChild<QFileDialog*>()) != nullptr);
        }
    } else {
        // Parented to the sheet so that it carries the same style sheet as the other dialogs.
        auto* prompt = new UserDialog(sheet);
        prompt->RunDialog(QStringLiteral("Please enter a Name for the new Profile"), [](const QString&) {});
        window = prompt;
    }
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // A title bar says what the window is for.
    QVERIFY2(!window->windowTitle().isEmpty() && window->windowTitle() != QLatin1String("Untitled"),
        qPrintable(window->windowTitle()));
    const QImage shot = window->grab().toImage();
    int texts = 0;
    // Measures one widget's area of the grab and counts it. Hidden, disabled, blank and tiny
    // widgets are skipped so that only shown texts are judged.
    const auto check = [&](QWidget* widget, const QString& text) {
        // Greyed-out texts are meant to stand back.
        if (!widget->isVisible() || !widget->isEnabled() || text.trimmed().isEmpty() || widget->width() < 4
            || widget->height() < 4)
            return;
        const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
        // The area is in the window's coordinates and is cut to the image, so a widget sticking
        // out past the window is measured only where it shows. The 4.5 threshold is the WCAG
        // minimum for normal text.
        const double contrast = TextContrast(shot, area & shot.rect());
        QVERIFY2(contrast >= 4.5,
            qPrintable(QStringLiteral("\"%1\" has contrast %2").arg(text).arg(contrast, 0, 'f', 2)));
        ++texts;
    };
    for (QLabel* label : window->findChildren<QLabel*>())
        check(label, label->text());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        check(button, button->text());
    // At least one text must have been measured, so a dialog whose texts were all skipped still
    // fails.
    QVERIFY(texts > 0);
    window->close();
}

void TestSetupSheetStyle::SheetKeepsItsOwnLook()
{
    SetupWindow* sheet = Open();
    // White captions on the sheet's dark grey.
    auto* caption = sheet->findChild<QLabel*>(QStringLiteral("DeviceHeading"));
    QCOMPARE(caption->palette().color(caption->foregroundRole()), QColor(Qt::white));
    auto* count = sheet->findChild<QLineEdit*>(QStringLiteral("NumberDevices"));
    QCOMPARE(count->palette().color(QPalette::Base), QColor(0x7F, 0x7F, 0x7F));
    const QImage shot = sheet->grab().toImage();
    // Pixel (2,2) lies just inside the sheet and shows its own background, not the inherited one.
    QCOMPARE(QColor(shot.pixel(2, 2)), QColor(0x4C, 0x4C, 0x4C));
}

void TestSetupSheetStyle::AddressFieldReadsInEveryState_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted"); // after the typed keys; empty: none
    QTest::addColumn<bool>("backspace"); // one Backspace at the end
    QTest::addColumn<bool>("focusLeaves");
    QTest::addColumn<bool>("refused");
    QTest::newRow("typing") << "10.0.0.25" << QString() << false << false << false;
    QTest::newRow("left complete") << "10.0.0.25" << QString() << false << true << false;
    QTest::newRow("digit refused") << "10.0.0.259" << QString() << false << false << true;
    QTest::newRow("digit refused, focus gone") << "10.0.0.259" << QString() << false << true << true;
    QTest::newRow("paste refused") << "10.0."
                                   << "300.1" << false << false << true;
    QTest::newRow("refusal corrected") << "10.0.0.259" << QString() << true << false << false;
}

void TestSetupSheetStyle::AddressFieldReadsInEveryState()
{
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(bool, backspace);
    QFETCH(bool, focusLeaves);
    QFETCH(bool, refused);
    SetupWindow* sheet = Open();
    // A count of 1, committed with Return, first makes one device row so that an address field
    // exists.
    auto* count = sheet->findChild<NumericTextField*>(QStringLiteral("NumberDevices"));
    count->setFocus();
    QTest::keyClicks(count, QStringLiteral("1"));
    QTest::keyClick(count, Qt::Key_Return);
    DeviceSetupCC* rows = sheet->DeviceCC();
    QCOMPARE(rows->NumberControls(), 1);
    IPAddressTextField* field = rows->IPAddy(0);
    field->setFocus();
    QTest::keyClicks(field, typed);
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    }
    if (backspace)
        QTest::keyClick(field, Qt::Key_Backspace);
    if (focusLeaves)
        rows->DeviceName[0]->setFocus();
    QCOMPARE(field->ShowsRefusal(), refused);
    // A refused key or paste leaves the earlier text in place, so there is always text to measure.
    QVERIFY(!field->text().isEmpty());

    const QImage shot = sheet->grab().toImage();
    const QRect frame(field->mapTo(sheet, QPoint(0, 0)), field->size());
    // Inside the frames (the red one, the focus ring) and left of the text
    // cursor, which stands out whatever the text does: the text on its ground
    // is about as readable as the field's own white on grey (4.0:1); a text
    // lost on its own colour has next to none.
    QRect text = frame.adjusted(3, 3, -3, -3);
    // setRight takes an inclusive coordinate, so the minus one stops the area just before the
    // cursor's column.
    text.setRight(frame.left() + field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left() - 1);
    const double contrast = TextContrast(shot, text);
    QVERIFY2(contrast >= 3.9,
        qPrintable(QStringLiteral("\"%1\" has contrast %2").arg(field->text()).arg(contrast, 0, 'f', 2)));
    if (refused) {
        // The left edge at mid height lies on the frame, which must be clearly red while the field
        // shows a refusal.
        const QColor edge = shot.pixelColor(frame.left(), frame.center().y());
        QVERIFY2(edge.red() > 150 && edge.green() < 60 && edge.blue() < 60, qPrintable(edge.name()));
    }
}

QTEST_MAIN(TestSetupSheetStyle)
#include "TestSetupSheetStyle.moc"
