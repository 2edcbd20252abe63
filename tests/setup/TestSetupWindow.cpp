/*
 * Runs the device setup sheet end to end against FakeWall, which records in order each call the
 * sheet makes on the main window; messages are collected into m_messages instead of being shown. A
 * test writes a settings file into a fresh test home, opens the sheet with Open, and drives it
 * through its fields and OK and Cancel buttons. It then compares the file's bytes, the wall's call
 * list and the messages. The file is read line by line: NIC index, device count, columns, the All
 * On Screen and Labels Visible flags, one name,address line per device, and a final &h colour.
 * init and cleanup set and clear each static hook, so tests stay independent.
 */
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <optional>

#include "app/CrashReporter.h"
#include "app/IPAddressTextField.h"
#include "app/MessageLog.h"
#include "app/MessageService.h"
#include "app/NumericTextField.h"
#include "app/OKCancelControl.h"
#include "app/VantrelModule.h"
#include "setup/DeviceSetupCC.h"
#include "setup/NICPopUpSubclass.h"
#include "setup/ProfileWindow.h"
#include "setup/SettingsFile.h"
#include "setup/SetupRules.h"
#include "setup/SetupWindow.h"
#include "setup/WallHost.h"
#include "setup/ZRQLoadWindow.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestDataHome.h"
#include "tests/support/TestFiles.h"

namespace {

// Two adapters that differ in name, index and address. Once they arrive, the sheet's NIC popup is
// expected to hold three entries.
NetworkAdapterList Adapters()
{
    NetworkAdapter first;
    first.Name = QStringLiteral("eth0");
    first.Index = 0;
    first.IPAddress = QStringLiteral("127.0.14.200");
    first.SubnetMask = QStringLiteral("255.255.255.0");
    NetworkAdapter second = first;
    second.Name = QStringLiteral("eth1");
    second.Index = 1;
    second.IPAddress = QStringLiteral("127.0.14.1");
    return { first, second };
}

// Records what the sheet asks of the wall, in order.
class FakeWall final : public WallHost
{
public:
    // The window is shown at once so the sheet always has a visible parent to open within.
    FakeWall()
        : m_window(std::make_unique<QWidget>())
    {
        m_window->resize(900, 700);
        m_window->show();
    }

    QWidget* HostWindow() override { return m_window.get(); }
    int DeviceColumns() const override { return m_columns; }
    // Keeps the value so DeviceColumns reports it back, and logs it as "SetDeviceColumns N".
    void SetDeviceColumns(int columns) override
    {
        m_columns = columns;
        Calls << QStringLiteral("SetDeviceColumns %1").arg(columns);
    }
    bool AllOnScreen() const override { return m_allOnScreen; }
    // arg takes the bool as an integer, so the entry reads "SetAllOnScreen 0" or "SetAllOnScreen
    // 1".
    void SetAllOnScreen(bool allOnScreen) override
    {
        m_allOnScreen = allOnScreen;
        Calls << QStringLiteral("SetAllOnScreen %1").arg(allOnScreen);
    }
    void CloseAllDevices() override { Calls << QStringLiteral("CloseAllDevices"); }
    bool LoadData() override
    {
        Calls << QStringLiteral("LoadData");
        return true;
    }
    void DoResize(bool create) override { Calls << QStringLiteral("DoResize %1").arg(create); }
    void CheckWindowSize(bool create) override { Calls << QStringLiteral("CheckWindowSize %1").arg(create); }
    // Destroys only the host window while the wall object lives on, for the test where the sheet
    // outlives its caller.
    void DestroyWindow() { m_window.reset(); }

    // The expected lists in the tests compare whole sequences, so both order and count matter.
    QStringList Calls;

private:
    std::unique_ptr<QWidget> m_window;
    int m_columns = 0;
    bool m_allOnScreen = false;
};

// Appends to whatever the field holds. Focus comes first, so the field gains focus as it would for
// a user.
void Type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Clears the field with select-all and Backspace, types the new text, and commits it with Return.
// The field keeps the focus afterwards, so whatever the sheet does on focus loss has not run yet.
void Enter(NumericTextField* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

class TestSetupWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void SheetStaysOnItsScreen_data();
    void SheetStaysOnItsScreen();
    void OpensEmptyWithoutSettingsFile();
    void OpensFilledFromSettingsFile();
    void AllOnScreenFileShowsComputedColumns();
    void FileReadInPartOpensWithOneMessage();
    void UnreadableFileOpensEmptyWithOneMessage();
    void DeviceCountDrivesRowsAndHeight_data();
    void DeviceCountDrivesRowsAndHeight();
    void LoweredCountKeepsTextsUntilFocusLeaves();
    void ColumnCountIsClamped_data();
    void ColumnCountIsClamped();
    void AllOnScreenSetsColumns();
    void DeviceCountIsBoundedAndSheetFitsScreen();
    void CaptionLabelsToggleTheirBoxes();
    void OkWritesFileAndRebuildsWallInOrder();
    void OkWithNothingWritesHeaderAndColour();
    void CancelWritesNothing();
    void WriteFailureKeepsSheetOpen_data();
    void WriteFailureKeepsSheetOpen();
    void CallingWindowGoneIsReported();
    void IncompleteAddressIsRefused();
    void CommaInNameRoundTrips();
    void ColourCancelKeepsColourUntilSheetCancel();
    void AdapterPickIsStoredAtOnce();
    void ImportFillsRows();
    void ImportThroughChooserAndFileDialog();
    void ImportThatCannotBeUsedLeavesSheet_data();
    void ImportThatCannotBeUsedLeavesSheet();
    void ChangeProfileReopensFreshSheet();
    void ChangeProfileCancelLeavesNoSheet();
    void FileCountKeepsToTheSheetsBound_data();
    void FileCountKeepsToTheSheetsBound();
    void FileColumnsAndNamesKeepToTheirBounds_data();
    void FileColumnsAndNamesKeepToTheirBounds();
    void ImportKeepsToTheSheetsBound_data();
    void ImportKeepsToTheSheetsBound();
    void OversizedSettingsFileIsNeverSavedOver();

private:
    SetupWindow* Open();
    QString DefaultPath() const;
    void WriteSettings(const QByteArray& bytes) const;
    // Always looks under the current sheet. A missing name stops the whole run with qFatal instead
    // of failing later on a null pointer.
    template <typename T> T* Child(const char* name) const
    {
        T* child = SetupWindow::Current()->findChild<T*>(QLatin1String(name));
        if (child == nullptr)
            qFatal("no child %s", name);
        return child;
    }

    std::unique_ptr<TestDataHome> m_home;
    std::unique_ptr<FakeWall> m_wall;
    // Filled by the Collector presenter installed in init; most tests check its size and contents.
    QStringList m_messages;
};

void TestSetupWindow::init()
{
    m_home = std::make_unique<TestDataHome>();
    VantrelModule::Reset();
    QVERIFY(QDir().mkpath(m_home->SettingsFolder()));
    VantrelModule::SettingsFolder = m_home->SettingsFolder();
    m_messages.clear();
    // From here on, every message the sheet gives lands in m_messages instead of a box.
    MessageService::SetPresenter(MessageService::Collector(&m_messages));
    SetupWindow::SetAdapterListProvider(&Adapters);
    // Crash logs of failed saves go here, not beside the test program.
    const QString programFolder = QDir(m_home->Path()).filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(programFolder));
    CrashReporter::SetProgramFolder(programFolder);
    m_wall = std::make_unique<FakeWall>();
}

// Both the sheet and a profile chooser left open by the ChangeProfile tests are rejected. Deferred
// deletes are flushed before the wall goes, then every hook is cleared and the module reset, and
// only then is the test home deleted.
void TestSetupWindow::cleanup()
{
    if (SetupWindow* sheet = SetupWindow::Current())
        sheet->reject();
    if (ProfileWindow* chooser = ProfileWindow::Instance())
        chooser->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_wall.reset();
    SetupWindow::SetAdapterListProvider({});
    SetupWindow::SetColorChooser({});
    SetupWindow::SetReportFileChooser({});
    MessageService::SetPresenter({});
    CrashReporter::SetProgramFolder(QString());
    VantrelModule::Reset();
    m_home.reset();
}

// Waits for the sheet to become active, not just exposed, because the key clicks that follow need
// it to take input.
SetupWindow* TestSetupWindow::Open()
{
    SetupWindow* sheet = SetupWindow::Instance();
    sheet->ShowWithin(m_wall.get(), -1);
    sheet->activateWindow();
    if (!QTest::qWaitForWindowActive(sheet))
        qWarning("the sheet did not become active");
    return sheet;
}

QString TestSetupWindow::DefaultPath() const
{
    return QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelSettings"));
}

void TestSetupWindow::WriteSettings(const QByteArray& bytes) const
{
    QVERIFY(TestFiles::Write(DefaultPath(), bytes));
}

// An empty sheet of 440 by 313 with no device rows. The NIC popup stays unselected even after the
// adapters arrive, and SelectedNic stays unset.
void TestSetupWindow::OpensEmptyWithoutSettingsFile()
{
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(SetupWindow::Instance(), sheet);
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Device Setup"));
    QCOMPARE(sheet->size(), QSize(440, 313));
    QCOMPARE(sheet->parentWidget(), m_wall->HostWindow());
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QString());
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), QString());
    QVERIFY(!Child<QCheckBox>("AllOnScreen")->isChecked());
    QVERIFY(!Child<QCheckBox>("LabelsVisible")->isChecked());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 0);
    QCOMPARE(Child<NICPopUpSubclass>("NICS")->currentIndex(), -1);
    QCOMPARE(Child<QLabel>("Label1")->text(), QStringLiteral("Make All Devices Visible On Screen"));
    QCOMPARE(Child<QPushButton>("LoadZRQButton")->text(), QStringLiteral("Load ZRQConfig File"));
    QVERIFY(m_messages.isEmpty());
    // The adapters come in later, and choose nothing.
    QTRY_COMPARE(Child<NICPopUpSubclass>("NICS")->count(), 3);
    QCOMPARE(Child<NICPopUpSubclass>("NICS")->currentIndex(), -1);
    QVERIFY(!VantrelModule::SelectedNic);
}

// The colour line stores 00RRGGBB, so &h00FF0000 reads as red. Rows are laid out 30 apart from y
// 12, so row 1 sits at 42 and row 2 at 72. Three rows give a sheet of 313 + 2 * 30 = 373.
void TestSetupWindow::OpensFilledFromSettingsFile()
{
    WriteSettings(
        "NIC,1\nNumber of Devices,3\nNumber of Columns,2\nAll On Screen,False\nLabels Visible,True\n"
        "Lobby,10.0.0.1\nStage,10.0.0.2\nBar,10.0.0.3\n&h00FF0000");
    SetupWindow* sheet = Open();
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QStringLiteral("3"));
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), QStringLiteral("2"));
    QVERIFY(Child<NumericTextField>("NumColumns")->isEnabled());
    QVERIFY(!Child<QCheckBox>("AllOnScreen")->isChecked());
    QVERIFY(Child<QCheckBox>("LabelsVisible")->isChecked());
    QCOMPARE(VantrelModule::TextColors, QColor(255, 0, 0));
    DeviceSetupCC* rows = sheet->DeviceCC();
    QCOMPARE(rows->NumberControls(), 3);
    QCOMPARE(rows->DeviceName[2]->text(), QStringLiteral("Bar"));
    QCOMPARE(rows->DeviceIPAddy[1]->text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(rows->DeviceName[1]->geometry(), QRect(32, 42, 143, 22));
    QCOMPARE(rows->DeviceIPAddy[2]->geometry(), QRect(252, 72, 143, 22));
    QCOMPARE(sheet->height(), 373);
    QVERIFY(m_messages.isEmpty());
}

// With All On Screen true, the stored 2 columns are replaced by the computed 4 for 10 devices, and
// the columns field and its label are disabled.
void TestSetupWindow::AllOnScreenFileShowsComputedColumns()
{
    QByteArray bytes = "NIC,0\nNumber of Devices,10\nNumber of Columns,2\nAll On Screen,True\n";
    for (int i = 0; i < 10; ++i)
        bytes += "D" + QByteArray::number(i) + ",10.0.0." + QByteArray::number(i + 1) + "\n";
    bytes += "&h00FFFFFF";
    WriteSettings(bytes);
    SetupWindow* sheet = Open();
    QVERIFY(Child<QCheckBox>("AllOnScreen")->isChecked());
    QVERIFY(!Child<NumericTextField>("NumColumns")->isEnabled());
    QVERIFY(!Child<QLabel>("ColumnsLabel")->isEnabled());
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), QStringLiteral("4"));
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 10);
    // No labels line: the box stays unticked.
    QVERIFY(!Child<QCheckBox>("LabelsVisible")->isChecked());
}

void TestSetupWindow::FileReadInPartOpensWithOneMessage()
{
    WriteSettings(
        "NIC,0\nNumber of Devices,2\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n"
        "Lobby,10.0.0.1\nno comma here\nStage,10.0.0.2\n&h00FFFFFF");
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 2);
    QCOMPARE(sheet->DeviceCC()->DeviceName[1]->text(), QStringLiteral("Stage"));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("line 7")), qPrintable(m_messages[0]));
}

void TestSetupWindow::UnreadableFileOpensEmptyWithOneMessage()
{
    // Something that is no file stands where the settings file should be.
    QVERIFY(QDir().mkpath(DefaultPath()));
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 0);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(DefaultPath()), qPrintable(m_messages[0]));
}

// Entered directly, n rows give a canvas of 45 + 30 * (n - 1) and a sheet of 313 + 30 * (n - 1).
// For example, three rows give 105 and 373.
void TestSetupWindow::DeviceCountDrivesRowsAndHeight_data()
{
    QTest::addColumn<QStringList>("counts");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("canvasHeight");
    QTest::addColumn<int>("sheetHeight");

    QTest::newRow("one row") << QStringList { "1" } << 1 << 45 << 313;
    QTest::newRow("three rows") << QStringList { "3" } << 3 << 105 << 373;
    QTest::newRow("three, then one") << QStringList { "3", "1" } << 1 << 75 << 343;
    QTest::newRow("three, then 0") << QStringList { "3", "0" } << 0 << 45 << 313;
    QTest::newRow("five, then three") << QStringList { "5", "3" } << 3 << 135 << 403;
}

void TestSetupWindow::DeviceCountDrivesRowsAndHeight()
{
    QFETCH(QStringList, counts);
    QFETCH(int, rows);
    QFETCH(int, canvasHeight);
    QFETCH(int, sheetHeight);
    SetupWindow* sheet = Open();
    for (const QString& count : counts)
        Enter(Child<NumericTextField>("NumberDevices"), count);
    QCOMPARE(sheet->DeviceCC()->NumberControls(), rows);
    QCOMPARE(sheet->DeviceCC()->Canvas1()->height(), canvasHeight);
    QCOMPARE(sheet->height(), sheetHeight);
    // The row area fills the sheet below a fixed top part of 268, and the OK/Cancel control sits
    // 54 above the bottom, so both follow the sheet's height.
    QCOMPARE(sheet->DeviceCC()->height(), sheetHeight - 268);
    QCOMPARE(Child<OKCancelControl>("OKCancelControl1")->y(), sheetHeight - 54);
}

// The first two rows use a count large enough to reach the height cap; the third puts a short
// sheet near the bottom of the screen.
void TestSetupWindow::SheetStaysOnItsScreen_data()
{
    QTest::addColumn<int>("hostTop"); // below the available top
    QTest::addColumn<QString>("count");
    QTest::newRow("at the top, rows up to the cap") << 0 << "30";
    QTest::newRow("lower down, rows up to the cap") << 200 << "30";
    QTest::newRow("near the bottom, three rows") << 450 << "3";
}

void TestSetupWindow::SheetStaysOnItsScreen()
{
    QFETCH(int, hostTop);
    QFETCH(QString, count);
    QWidget* host = m_wall->HostWindow();
    const QRect available = host->screen()->availableGeometry();
    host->move(available.left(), available.top() + hostTop);
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), count);
    // Polled, because the sheet's final geometry may only settle after the Return key has been
    // handled.
    QTRY_VERIFY2(available.contains(sheet->frameGeometry()),
        qPrintable(QStringLiteral("sheet %1,%2 %3x%4 on %5,%6 %7x%8")
                       .arg(sheet->frameGeometry().x())
                       .arg(sheet->frameGeometry().y())
                       .arg(sheet->frameGeometry().width())
                       .arg(sheet->frameGeometry().height())
                       .arg(available.x())
                       .arg(available.y())
                       .arg(available.width())
                       .arg(available.height())));
}

// Committing a count does not mark the contents changed, but typing a name does. Lowering the
// count keeps the third name field while the count field has focus, so raising it again brings
// back "Kept". Only once the focus leaves is the surplus row dropped, and a later third row starts
// empty.
void TestSetupWindow::LoweredCountKeepsTextsUntilFocusLeaves()
{
    SetupWindow* sheet = Open();
    NumericTextField* count = Child<NumericTextField>("NumberDevices");
    Enter(count, QStringLiteral("3"));
    DeviceSetupCC* rows = sheet->DeviceCC();
    QVERIFY(!sheet->ContentsChanged());
    Type(rows->DeviceName[2], QStringLiteral("Kept"));
    QVERIFY(sheet->ContentsChanged());
    Enter(count, QStringLiteral("2"));
    QCOMPARE(rows->DeviceName.size(), 3);
    Enter(count, QStringLiteral("3"));
    QCOMPARE(rows->DeviceName[2]->text(), QStringLiteral("Kept"));
    Enter(count, QStringLiteral("2"));
    rows->DeviceName[0]->setFocus(); // the count field loses the focus
    QCOMPARE(rows->DeviceName.size(), 2);
    Enter(count, QStringLiteral("3"));
    QCOMPARE(rows->DeviceName[2]->text(), QString());
}

// The sheet applies the same clamp as SetupRules::ClampColumns. The last row clamps 500 to the 50
// devices, below MaxColumns, and gives no message.
void TestSetupWindow::ColumnCountIsClamped_data()
{
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("expected");
    QTest::newRow("7 columns, 4 devices") << "4"
                                          << "7"
                                          << "4";
    QTest::newRow("7 columns, no device") << "0"
                                          << "7"
                                          << "1";
    QTest::newRow("0 columns") << "4"
                               << "0"
                               << "1";
    QTest::newRow("1 column, no device") << "0"
                                         << "1"
                                         << "1";
    QTest::newRow("3 columns, 5 devices") << "5"
                                          << "3"
                                          << "3";
    const QString bound = QString::number(SetupRules::MaxColumns);
    QTest::newRow("columns at the bound") << "150" << bound << bound;
    QTest::newRow("columns past the bound") << "150"
                                            << "500" << bound;
    QTest::newRow("columns past the bound, fewer devices") << "50"
                                                           << "500"
                                                           << "50";
}

void TestSetupWindow::ColumnCountIsClamped()
{
    QFETCH(QString, devices);
    QFETCH(QString, columns);
    QFETCH(QString, expected);
    Open();
    Enter(Child<NumericTextField>("NumberDevices"), devices);
    Enter(Child<NumericTextField>("NumColumns"), columns);
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), expected);
    // Only the bound is said; a count past the devices follows them silently.
    if (columns.toInt() > SetupRules::MaxColumns && expected.toInt() == SetupRules::MaxColumns)
        QCOMPARE(m_messages, QStringList { SetupRules::TooManyColumnsMessage() });
    else
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
}

// Ticking the box sets the columns to the square-grid value, 1 for no device, 4 for 10 and 5 for
// 17, and disables the field. Unticking keeps that value and enables the field and its label
// again.
void TestSetupWindow::AllOnScreenSetsColumns()
{
    Open();
    QCheckBox* box = Child<QCheckBox>("AllOnScreen");
    NumericTextField* columns = Child<NumericTextField>("NumColumns");
    box->setChecked(true);
    QCOMPARE(columns->text(), QStringLiteral("1")); // no device
    box->setChecked(false);
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("10"));
    box->setChecked(true);
    QCOMPARE(columns->text(), QStringLiteral("4"));
    QVERIFY(!columns->isEnabled());
    box->setChecked(false);
    QCOMPARE(columns->text(), QStringLiteral("4"));
    QVERIFY(columns->isEnabled());
    QVERIFY(Child<QLabel>("ColumnsLabel")->isEnabled());
    // A later smaller count takes the columns down with it: 3 columns of 2
    // devices would only leave a gap.
    Enter(columns, QStringLiteral("3"));
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("2"));
    QCOMPARE(columns->text(), QStringLiteral("2"));
    // And a larger one leaves them.
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("9"));
    QCOMPARE(columns->text(), QStringLiteral("2"));
    // Ticked, they follow the count both ways.
    box->setChecked(true);
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("2"));
    QCOMPARE(columns->text(), QStringLiteral("2"));
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("17"));
    QCOMPARE(columns->text(), QStringLiteral("5"));
}

// A count of 99999 is cut to MaxSheetDevices with one message naming the bound. The canvas is then
// taller than its visible area, so the rows scroll rather than push the sheet off the screen.
void TestSetupWindow::DeviceCountIsBoundedAndSheetFitsScreen()
{
    // A main window well down the screen: the sheet opens below its top.
    const QRect screen = m_wall->HostWindow()->screen()->availableGeometry();
    m_wall->HostWindow()->move(screen.left(), screen.top() + screen.height() / 3);
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("99999"));
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QString::number(SetupRules::MaxSheetDevices));
    QCOMPARE(sheet->DeviceCC()->NumberControls(), SetupRules::MaxSheetDevices);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains(QString::number(SetupRules::MaxSheetDevices)));
    // The rows scroll inside a sheet that stays on its screen.
    const QRect available = sheet->screen()->availableGeometry();
    QVERIFY2(sheet->frameGeometry().bottom() <= available.bottom(),
        qPrintable(QStringLiteral("%1 > %2").arg(sheet->frameGeometry().bottom()).arg(available.bottom())));
    QVERIFY(sheet->DeviceCC()->Canvas1()->height() > sheet->DeviceCC()->height());
}

// A press alone changes nothing; the box toggles on release, as a button would. Label1 toggles
// AllOnScreen and Label2 toggles LabelsVisible, each leaving the other box alone.
void TestSetupWindow::CaptionLabelsToggleTheirBoxes()
{
    Open();
    QLabel* label1 = Child<QLabel>("Label1");
    QTest::mousePress(label1, Qt::LeftButton);
    QVERIFY(!Child<QCheckBox>("AllOnScreen")->isChecked());
    QTest::mouseRelease(label1, Qt::LeftButton);
    QVERIFY(Child<QCheckBox>("AllOnScreen")->isChecked());
    QVERIFY(!Child<NumericTextField>("NumColumns")->isEnabled());
    QTest::mouseClick(Child<QLabel>("Label2"), Qt::LeftButton);
    QVERIFY(Child<QCheckBox>("LabelsVisible")->isChecked());
    QVERIFY(Child<QCheckBox>("AllOnScreen")->isChecked());
    QTest::mouseClick(Child<QLabel>("Label2"), Qt::LeftButton);
    QVERIFY(!Child<QCheckBox>("LabelsVisible")->isChecked());
}

// SelectedNic set to the adapter with index 1 is written as "NIC,1", and the colour 0x123456 is
// written as &h00123456. The wall is rebuilt in a fixed order: close devices, set columns and All
// On Screen, load data, then resize and check the size with true.
void TestSetupWindow::OkWritesFileAndRebuildsWallInOrder()
{
    VantrelModule::SelectedNic = Adapters()[1];
    VantrelModule::TextColors = QColor(0x12, 0x34, 0x56);
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("2"));
    Enter(Child<NumericTextField>("NumColumns"), QStringLiteral("2"));
    DeviceSetupCC* rows = sheet->DeviceCC();
    Type(rows->DeviceName[0], QStringLiteral("Lobby"));
    Type(rows->DeviceIPAddy[0], QStringLiteral("127.0.14.2"));
    Type(rows->DeviceName[1], QStringLiteral("Stage Left"));
    Type(rows->DeviceIPAddy[1], QStringLiteral("10.1.2.3"));
    QTest::mouseClick(Child<QCheckBox>("LabelsVisible"), Qt::LeftButton);
    QPointer<SetupWindow> guard(sheet);
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();

    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('\n')));
    QCOMPARE(TestFiles::Read(DefaultPath()),
        QByteArray(
            "NIC,1\nNumber of Devices,2\nNumber of Columns,2\nAll On Screen,False\nLabels Visible,True\n"
            "Lobby,127.0.14.2\nStage Left,10.1.2.3\n&h00123456"));
    QCOMPARE(m_wall->Calls,
        (QStringList { "CloseAllDevices", "SetDeviceColumns 2", "SetAllOnScreen 0", "LoadData", "DoResize 1",
            "CheckWindowSize 1" }));
    // Current is already null when the click returns, while the object itself is only deleted
    // later, so the guard is polled.
    QCOMPARE(SetupWindow::Current(), nullptr);
    QTRY_VERIFY(!guard);
}

// OK with nothing entered still writes a file: NIC -1 for no adapter, 0 devices, 1 column from the
// clamp, and white. The wall still receives all six calls.
void TestSetupWindow::OkWithNothingWritesHeaderAndColour()
{
    Open();
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    QCOMPARE(TestFiles::Read(DefaultPath()),
        QByteArray(
            "NIC,-1\nNumber of Devices,0\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n"
            "&h00FFFFFF"));
    QCOMPARE(m_wall->Calls.size(), 6);
}

// Cancel leaves the file byte for byte as it was, makes no wall call, and leaves no other file in
// the folder.
void TestSetupWindow::CancelWritesNothing()
{
    const QByteArray before = "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\n"
                              "Labels Visible,False\nLobby,10.0.0.1\n&h00FFFFFF";
    WriteSettings(before);
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("4"));
    sheet->DeviceCC()->DeviceName[0]->setText(QStringLiteral("Changed"));
    Child<OKCancelControl>("OKCancelControl1")->RightButton()->click();
    QCOMPARE(SetupWindow::Current(), nullptr);
    QCOMPARE(TestFiles::Read(DefaultPath()), before);
    QVERIFY(m_wall->Calls.isEmpty());
    QStringList files = TestFiles::FilesIn(m_home->SettingsFolder());
    QCOMPARE(files, QStringList { "VantrelSettings" });
}

void TestSetupWindow::WriteFailureKeepsSheetOpen_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome"); // what the message says of the file
    QTest::addColumn<bool>("crashLog"); // whether one is written
    const QString none = QStringLiteral("No settings file was written.");
    const QString kept = QStringLiteral("The previous file was kept.");
    // The active profile's folder does not exist: the file cannot be created.
    QTest::newRow("no previous file") << "profile folder gone" << none << true;
    // Every file this process writes is capped below the new settings: the
    // write fails part-way, even for root, and so does the crash log.
    QTest::newRow("previous file kept") << "write cut short" << kept << false;
    QTest::newRow("folder in the file's place")
        << "folder"
        << "a folder of that name stands where the file belongs" << true;
    // Read-only even for root (a read-only mount of its own): neither the file
    // nor the crash log can be written.
    QTest::newRow("settings folder read-only") << "read-only folder" << kept << false;
}

// Sets up one kind of failure, presses OK, and checks the single critical box and the program's
// log. It then checks that the sheet, its entries and the old file are all still there, and that
// the crash log was written to the settings folder or, where no log can be written, named as not
// written.
void TestSetupWindow::WriteFailureKeepsSheetOpen()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    QFETCH(bool, crashLog);
    const QByteArray previous = "NIC,-1\nNumber of Devices,0\nNumber of Columns,1\nAll On Screen,False\n"
                                "Labels Visible,False\n&h00FFFFFF";
    // path is the file the message must name. For the folder-gone row it is moved to a profile
    // path under a folder that does not exist.
    QString path = DefaultPath();
    if (fault == QLatin1String("profile folder gone")) {
        path = QDir(m_home->Path()).filePath(QStringLiteral("gone/Studio"));
        VantrelModule::SettingsFile = path;
    } else if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        WriteSettings(previous);
    }
    const QString programFolder = CrashReporter::ProgramFolder();
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("1"));
    Type(sheet->DeviceCC()->DeviceName[0], QStringLiteral("Lobby"));
    Type(sheet->DeviceCC()->DeviceIPAddy[0], QStringLiteral("10.0.0.1"));

    // The failure goes to the program's log too, and shows in a box of its own kind.
    const QString logFolder = QDir(m_home->Path()).filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(logFolder));
    // The test's own message handler is taken off and MessageLog installed, so the failure is
    // written to a log file in logFolder. The presenter is cleared so that a real message box
    // appears.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    MessageLog::Install([](const QString&) {});
    MessageLog::SetFolder(logFolder);
    MessageService::SetPresenter({});
    {
        // Both limits are destroyed at the end of this block, before the log, the box and the
        // files are read back.
        std::optional<FileSizeLimit> limit;
        std::optional<ReadOnlyFolder> readOnly;
        if (fault == QLatin1String("write cut short")) {
            // Half the previous file's size is a cap the new settings must pass, so the write
            // stops part-way.
            limit.emplace(previous.size() / 2);
            QVERIFY(limit->IsActive());
        } else if (fault == QLatin1String("read-only folder")) {
            readOnly.emplace(m_home->SettingsFolder());
            QVERIFY2(readOnly->IsActive(), qPrintable(readOnly->Failure()));
        }
        Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    }
    MessageLog::Uninstall();
    qInstallMessageHandler(testHandler);
    // Only visible top-level message boxes are counted: there must be exactly one, and it must be
    // critical.
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->icon(), QMessageBox::Critical);
    const QString message = boxes[0]->text();
    boxes[0]->close();

    QCOMPARE(SetupWindow::Current(), sheet);
    QVERIFY(sheet->isVisible());
    QVERIFY2(message.startsWith(QStringLiteral("There was an error of type ")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("occured")), qPrintable(message));
    // It says what the sheet really offers: the entries stay for another OK.
    QVERIFY(message.contains(QStringLiteral("Your entries are still in the window")));
    QVERIFY(m_wall->Calls.isEmpty());
    // Only a file that was there is said to be kept, and it is; a folder is called one.
    QVERIFY2(message.contains(outcome), qPrintable(message));
    if (outcome.contains(QStringLiteral("kept")))
        QCOMPARE(TestFiles::Read(path), previous);
    else if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(path).isDir());
    else
        QVERIFY(!QFileInfo::exists(path));
    // The crash log goes to the settings folder, beside the program's log,
    // never beside the program; the message says where it is, or where it
    // could not be written and why.
    QVERIFY(TestFiles::FilesIn(programFolder).isEmpty());
    // Crash logs are recognised by the VantrelCrashLog_ prefix and the .txt ending.
    const QStringList logs = TestFiles::FilesIn(m_home->SettingsFolder()).filter(QStringLiteral("CrashLog"));
    QString logLine;
    if (!crashLog) {
        QVERIFY2(logs.isEmpty(), qPrintable(logs.join(' ')));
        // The expected text stops right after the prefix, so whatever follows in the file name
        // does not matter.
        logLine = QStringLiteral("No crash log could be written to \"%1")
                      .arg(QDir::toNativeSeparators(
                          QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelCrashLog_"))));
    } else {
        QCOMPARE(logs.size(), 1);
        QVERIFY2(logs[0].startsWith(QStringLiteral("VantrelCrashLog_"))
                && logs[0].endsWith(QStringLiteral(".txt")),
            qPrintable(logs[0]));
        const QString log = QDir(m_home->SettingsFolder()).filePath(logs[0]);
        QVERIFY(!TestFiles::Read(log).isEmpty());
        logLine = QStringLiteral("A crash log was written to \"%1\"").arg(QDir::toNativeSeparators(log));
    }
    QVERIFY2(message.contains(logLine), qPrintable(message));
    const QString written
        = QString::fromUtf8(TestFiles::Read(QDir(logFolder).filePath(MessageLog::FileName())));
    QVERIFY2(written.contains(QStringLiteral("the settings were not saved")), qPrintable(written));
    QVERIFY2(written.contains(QDir::toNativeSeparators(path)), qPrintable(written));
    QVERIFY2(written.contains(logLine), qPrintable(written));

    // Everything typed is still there; Cancel then closes it.
    QCOMPARE(sheet->DeviceCC()->DeviceName[0]->text(), QStringLiteral("Lobby"));
    Child<OKCancelControl>("OKCancelControl1")->RightButton()->click();
    QCOMPARE(SetupWindow::Current(), nullptr);
}

// setParent with nullptr detaches the sheet, so destroying the host window cannot delete it as
// well. CallingWindow then reports null, and OK gives one message, makes no wall call and leaves
// the sheet open.
void TestSetupWindow::CallingWindowGoneIsReported()
{
    SetupWindow* sheet = SetupWindow::Instance();
    FakeWall wall;
    sheet->ShowWithin(&wall, -1);
    sheet->setParent(nullptr, sheet->windowFlags());
    wall.DestroyWindow();
    QCOMPARE(sheet->CallingWindow(), nullptr);
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains(QStringLiteral("main window is gone")));
    QVERIFY(wall.Calls.isEmpty());
    QCOMPARE(SetupWindow::Current(), sheet);
}

// The message counts rows from 1 and quotes the row's name. Nothing is written, and the sheet
// stays open.
void TestSetupWindow::IncompleteAddressIsRefused()
{
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("2"));
    DeviceSetupCC* rows = sheet->DeviceCC();
    Type(rows->DeviceName[0], QStringLiteral("Lobby"));
    Type(rows->DeviceIPAddy[0], QStringLiteral("10.0.0.1"));
    Type(rows->DeviceName[1], QStringLiteral("Stage"));
    Type(rows->DeviceIPAddy[1], QStringLiteral("10.0.0"));
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].startsWith(QStringLiteral("Device row 2 (\"Stage\")")), qPrintable(m_messages[0]));
    QVERIFY(!QFileInfo::exists(DefaultPath()));
    QVERIFY(m_wall->Calls.isEmpty());
    QCOMPARE(SetupWindow::Current(), sheet);
    // Letters never get into an address field.
    Type(rows->DeviceIPAddy[1], QStringLiteral("x"));
    QCOMPARE(rows->DeviceIPAddy[1]->text().contains(QLatin1Char('x')), false);
}

// After the round trip the file holds one device with the right address, so the comma did not
// split the line. The closed sheet is deleted before Open, so the second Open builds a new sheet
// that reads the file again.
void TestSetupWindow::CommaInNameRoundTrips()
{
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("1"));
    Type(sheet->DeviceCC()->DeviceName[0], QStringLiteral("Office, east"));
    Type(sheet->DeviceCC()->DeviceIPAddy[0], QStringLiteral("10.0.0.9"));
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    QVERIFY(m_messages.isEmpty());
    const SettingsFile::ReadResult read = SettingsFile::Read(DefaultPath());
    QCOMPARE(read.Data.Devices.size(), 1);
    QCOMPARE(read.Data.Devices[0].IPAddress, QStringLiteral("10.0.0.9"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    SetupWindow* again = Open();
    QCOMPARE(again->DeviceCC()->DeviceName[0]->text(), QStringLiteral("Office, east"));
    QCOMPARE(again->DeviceCC()->DeviceIPAddy[0]->text(), QStringLiteral("10.0.0.9"));
}

// The chooser hook receives the parent, the starting colour and the prompt, and answers through
// done. nullopt stands for a cancelled chooser. A chosen colour applies to TextColors at once, a
// cancelled chooser leaves it as it is, and the sheet's Cancel restores the colour from before the
// sheet opened.
void TestSetupWindow::ColourCancelKeepsColourUntilSheetCancel()
{
    QColor offered;
    QString prompt;
    std::optional<QColor> answer = QColor(255, 0, 0);
    SetupWindow::SetColorChooser([&](QWidget*, const QColor& initial, const QString& text,
                                     std::function<void(std::optional<QColor>)> done) {
        offered = initial;
        prompt = text;
        done(answer);
    });
    VantrelModule::TextColors = QColor(0, 0, 255);
    Open();
    Child<QPushButton>("SetTextColor")->click();
    // The chooser starts at the colour in use.
    QCOMPARE(offered, QColor(0, 0, 255));
    QCOMPARE(prompt, QStringLiteral("Please select a color for the text and overlays"));
    QCOMPARE(VantrelModule::TextColors, QColor(255, 0, 0));
    answer.reset();
    Child<QPushButton>("SetTextColor")->click();
    QCOMPARE(offered, QColor(255, 0, 0));
    QCOMPARE(VantrelModule::TextColors, QColor(255, 0, 0));
    // The sheet's Cancel puts back the colour the wall had.
    Child<OKCancelControl>("OKCancelControl1")->RightButton()->click();
    QCOMPARE(VantrelModule::TextColors, QColor(0, 0, 255));
}

// The adapter row is found by its address. Picking it sets SelectedNic at once, and the sheet's
// Cancel does not undo that.
void TestSetupWindow::AdapterPickIsStoredAtOnce()
{
    Open();
    NICPopUpSubclass* nics = Child<NICPopUpSubclass>("NICS");
    QTRY_COMPARE(nics->count(), 3);
    const int row = nics->findText(QStringLiteral("127.0.14.1"));
    nics->setCurrentIndex(row);
    emit nics->activated(row);
    QCOMPARE(VantrelModule::SelectedNic->Name, QStringLiteral("eth1"));
    Child<OKCancelControl>("OKCancelControl1")->RightButton()->click();
    QCOMPARE(VantrelModule::SelectedNic->Name, QStringLiteral("eth1"));
}

// The import takes name,address entries whose name starts with transmitter or receiver in any
// case, across CRLF line ends. An address may sit on the next line, and its leading zeros are
// kept. The five entries replace the one row and put transmitters first. All On Screen is ticked,
// which gives 3 columns for 5 devices and a height of 313 + 4 * 30 = 433.
void TestSetupWindow::ImportFillsRows()
{
    const QString report = QDir(m_home->Path()).filePath(QStringLiteral("report.txt"));
    QVERIFY(TestFiles::Write(report,
        "Site report\r\nreceiver 7, 10.0.0.70\r\nTransmitter 1,\n010.0.0.1\r\n"
        "Transmitter 2, 10.0.0.2\r\nReceiver 8, 10.0.0.80\r\nReceiver 9, 10.0.0.90\r\n"));
    SetupWindow* sheet = Open();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("1"));
    sheet->LoadZRQFile(QStringLiteral("Both"), report);
    QVERIFY(m_messages.isEmpty());
    DeviceSetupCC* rows = sheet->DeviceCC();
    QCOMPARE(rows->NumberControls(), 5);
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QStringLiteral("5"));
    QCOMPARE(rows->DeviceName[0]->text(), QStringLiteral("Transmitter 1"));
    QCOMPARE(rows->DeviceIPAddy[0]->text(), QStringLiteral("010.0.0.1"));
    QCOMPARE(rows->DeviceName[2]->text(), QStringLiteral("receiver 7"));
    QCOMPARE(rows->DeviceIPAddy[4]->text(), QStringLiteral("10.0.0.90"));
    QVERIFY(Child<QCheckBox>("AllOnScreen")->isChecked());
    // The columns follow the imported devices, not the count before.
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), QStringLiteral("3"));
    QCOMPARE(sheet->height(), 313 + 4 * 30);
}

// Row 1 of the kind chooser means Receivers. The file chooser hook is asked once and its path
// read, so only the one receiver replaces the rows.
void TestSetupWindow::ImportThroughChooserAndFileDialog()
{
    const QString report = QDir(m_home->Path()).filePath(QStringLiteral("report.txt"));
    QVERIFY(TestFiles::Write(report, "Transmitter 1, 10.0.0.1\nReceiver 2, 10.0.0.2\n"));
    int asked = 0;
    SetupWindow::SetReportFileChooser([&](QWidget*, std::function<void(const QString&)> done) {
        ++asked;
        done(report);
    });
    SetupWindow* sheet = Open();
    Child<QPushButton>("LoadZRQButton")->click();
    auto* chooser = sheet->findChild<ZRQLoadWindow*>();
    QVERIFY(chooser != nullptr);
    auto* popup = chooser->findChild<QComboBox*>(QStringLiteral("PopupMenu1"));
    popup->setCurrentIndex(1);
    emit popup->activated(1); // "Receivers"
    QCOMPARE(asked, 1);
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 1);
    QCOMPARE(sheet->DeviceCC()->DeviceName[0]->text(), QStringLiteral("Receiver 2"));
}

// Each failed import must leave the sheet's rows, counts, box and height exactly as the settings
// file set them. The large file is padded with newlines to exactly MaxFileBytes + 1 bytes.
void TestSetupWindow::ImportThatCannotBeUsedLeavesSheet_data()
{
    QTest::addColumn<QByteArray>("report"); // empty: no file at all
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("unreadable") << QByteArray() << "Both"
                                << "could not be read";
    QTest::newRow("no entry of the kind") << QByteArray("Transmitter 1, 10.0.0.1\n") << "Receivers"
                                          << "holds no receiver entry";
    QTest::newRow("no entry at all") << QByteArray("nothing here\n") << "Both"
                                     << "holds no transmitter or receiver entry";
    // Entries it would take, in a file past the settings files' bound: refused unread.
    QByteArray large = "Transmitter 1, 10.0.0.1\n";
    large += QByteArray(SetupFileText::MaxFileBytes + 1 - large.size(), '\n');
    QTest::newRow("larger than the bound")
        << large << "Both"
        << QStringLiteral("holds %1 bytes (the limit is 4 MiB)").arg(SetupFileText::MaxFileBytes + 1);
}

void TestSetupWindow::ImportThatCannotBeUsedLeavesSheet()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString path = QDir(m_home->Path()).filePath(QStringLiteral("report.txt"));
    if (!report.isEmpty())
        QVERIFY(TestFiles::Write(path, report));
    WriteSettings(
        "NIC,0\nNumber of Devices,2\nNumber of Columns,2\nAll On Screen,False\nLabels Visible,True\n"
        "Lobby,10.0.0.1\nStage,10.0.0.2\n&h00FFFFFF");
    SetupWindow* sheet = Open();
    sheet->LoadZRQFile(kind, path);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(message), qPrintable(m_messages[0]));
    QVERIFY2(m_messages[0].contains(QStringLiteral("report.txt\"")), qPrintable(m_messages[0]));
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 2);
    QCOMPARE(sheet->DeviceCC()->DeviceName[1]->text(), QStringLiteral("Stage"));
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QStringLiteral("2"));
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), QStringLiteral("2"));
    QVERIFY(!Child<QCheckBox>("AllOnScreen")->isChecked());
    QCOMPARE(sheet->height(), 343);
}

// ChangeProfile closes the sheet without saving and opens the profile chooser at the position
// PositionFor derives from the sheet's frame. The old sheet is deleted at once, and the chooser's
// OK opens a fresh, empty sheet for the same wall.
void TestSetupWindow::ChangeProfileReopensFreshSheet()
{
    SetupWindow* sheet = Open();
    sheet->move(300, 200);
    const QRect frame = sheet->frameGeometry();
    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("2"));
    QPointer<SetupWindow> old(sheet);
    Child<QPushButton>("ChangeProfile")->click();
    QCOMPARE(SetupWindow::Current(), nullptr);
    ProfileWindow* chooser = ProfileWindow::Instance();
    QVERIFY(chooser->isVisible());
    QCOMPARE(chooser->pos(),
        ProfileWindow::PositionFor(frame.left(), frame.width(), frame.top(), chooser->width()));
    // The old sheet is gone before the chooser's OK: it must not be touched.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(!old);
    QVERIFY(!QFileInfo::exists(DefaultPath())); // nothing saved

    auto* ok = chooser->findChild<QPushButton*>(QStringLiteral("OKButton"));
    ok->click();
    SetupWindow* fresh = SetupWindow::Current();
    QVERIFY(fresh != nullptr);
    QVERIFY(fresh->isVisible());
    QCOMPARE(fresh->CallingWindow(), m_wall.get());
    QCOMPARE(fresh->DeviceCC()->NumberControls(), 0);
}

// Cancelling the chooser leaves no sheet open and makes no wall call.
void TestSetupWindow::ChangeProfileCancelLeavesNoSheet()
{
    Open();
    Child<QPushButton>("ChangeProfile")->click();
    ProfileWindow* chooser = ProfileWindow::Instance();
    chooser->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click();
    QCOMPARE(SetupWindow::Current(), nullptr);
    QVERIFY(m_wall->Calls.isEmpty());
}

// The stated count drives the number of rows, not the number of device lines: "1000" with two
// lines gives rows up to the bound. A negative count falls back to the two lines, and text that is
// not a number gives none. More lines than the bound are cut to the bound, with a message giving
// how many the file lists.
void TestSetupWindow::FileCountKeepsToTheSheetsBound_data()
{
    QTest::addColumn<QByteArray>("count"); // the text after "Number of Devices,"
    QTest::addColumn<int>("deviceLines");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message"); // part of the one message; empty: none

    const int bound = SetupRules::MaxSheetDevices;
    const QString cut = SetupRules::TooManyDevicesMessage();
    QTest::newRow("normal") << QByteArray("3") << 3 << 3 << QString();
    QTest::newRow("at the bound") << QByteArray("1000") << 2 << bound << QString();
    QTest::newRow("one over the bound") << QByteArray("1001") << 2 << bound << cut;
    QTest::newRow("absurd") << QByteArray("99999999999") << 2 << bound << cut;
    QTest::newRow("negative") << QByteArray("-5") << 2 << 2 << QString();
    QTest::newRow("no number") << QByteArray("lots") << 0 << 0 << QString();
    QTest::newRow("more device lines than the bound")
        << QByteArray("3") << bound + 1 << bound << QStringLiteral("lists %1 devices").arg(bound + 1);
}

void TestSetupWindow::FileCountKeepsToTheSheetsBound()
{
    QFETCH(QByteArray, count);
    QFETCH(int, deviceLines);
    QFETCH(int, rows);
    QFETCH(QString, message);
    QByteArray bytes = "NIC,0\nNumber of Devices," + count
        + "\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n";
    for (int i = 0; i < deviceLines; ++i)
        bytes += "D" + QByteArray::number(i) + ",10.0." + QByteArray::number(i / 256) + "."
            + QByteArray::number(i % 256) + "\n";
    WriteSettings(bytes + "&h00FFFFFF");
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), rows);
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QString::number(rows));
    // Rows beyond the device lines stay empty, so the last row to check is the last one that had a
    // line.
    if (deviceLines > 0)
        QCOMPARE(sheet->DeviceCC()->DeviceName[std::min(rows, deviceLines) - 1]->text(),
            QStringLiteral("D%1").arg(std::min(rows, deviceLines) - 1));
    if (message.isEmpty()) {
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(message), qPrintable(m_messages[0]));
    QVERIFY2(m_messages[0].contains(DefaultPath()) || m_messages[0].contains(QStringLiteral("settings file")),
        qPrintable(m_messages[0]));
}

// Columns past MaxColumns are clamped with a message, and the sheet still follows its devices. A
// name longer than MaxNameLength is cut to that length with a message giving its full size.
void TestSetupWindow::FileColumnsAndNamesKeepToTheirBounds_data()
{
    QTest::addColumn<QByteArray>("columns"); // the text after "Number of Columns,"
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("nameLength"); // of the last device
    QTest::addColumn<QString>("expectedColumns");
    QTest::addColumn<QString>("message"); // part of the one message; empty: none

    const int bound = SetupRules::MaxColumns;
    const int name = SetupRules::MaxNameLength;
    const QString cut = SetupRules::TooManyColumnsMessage();
    QTest::newRow("columns at the bound")
        << QByteArray::number(bound) << 150 << 5 << QString::number(bound) << QString();
    QTest::newRow("columns absurd, many devices")
        << QByteArray("99999999999") << 150 << 5 << QString::number(bound) << cut;
    // The sheet then follows its devices, as for any count past them.
    QTest::newRow("columns absurd, three devices") << QByteArray("99999999999") << 3 << 5 << "3" << cut;
    QTest::newRow("name at the bound") << QByteArray("2") << 3 << name << "2" << QString();
    QTest::newRow("name of 1 MB") << QByteArray("2") << 3 << 1024 * 1024 << "2"
                                  << QStringLiteral("has a name of %1 characters").arg(1024 * 1024);
}

void TestSetupWindow::FileColumnsAndNamesKeepToTheirBounds()
{
    QFETCH(QByteArray, columns);
    QFETCH(int, devices);
    QFETCH(int, nameLength);
    QFETCH(QString, expectedColumns);
    QFETCH(QString, message);
    QByteArray bytes = "NIC,0\nNumber of Devices," + QByteArray::number(devices) + "\nNumber of Columns,"
        + columns + "\nAll On Screen,False\nLabels Visible,False\n";
    for (int i = 0; i < devices - 1; ++i)
        bytes += "D" + QByteArray::number(i) + ",10.0.0." + QByteArray::number(i % 256) + "\n";
    bytes += QByteArray(nameLength, 'n') + ",10.0.1.1\n";
    WriteSettings(bytes + "&h00FFFFFF");
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), devices);
    QCOMPARE(Child<NumericTextField>("NumColumns")->text(), expectedColumns);
    QCOMPARE(sheet->DeviceCC()->DeviceName[devices - 1]->text(),
        QString(std::min(nameLength, SetupRules::MaxNameLength), QLatin1Char('n')));
    if (message.isEmpty()) {
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].contains(message), qPrintable(m_messages[0].left(400)));
        QVERIFY2(m_messages[0].contains(DefaultPath()), qPrintable(m_messages[0].left(400)));
        m_messages.clear();
    }

    // The sheet takes no longer name than the file does: OK writes what reads back whole.
    QLineEdit* last = sheet->DeviceCC()->DeviceName[devices - 1];
    last->setText(QString(SetupRules::MaxNameLength + 10, QLatin1Char('m')));
    QCOMPARE(last->text().size(), SetupRules::MaxNameLength);
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    QCOMPARE(SetupWindow::Current(), nullptr);
    const SettingsFile::ReadResult saved = SettingsFile::Read(DefaultPath());
    QCOMPARE(saved.Problem, QString());
    QCOMPARE(saved.Data.NumberOfColumns, expectedColumns.toInt());
    QCOMPARE(saved.Data.Devices.last().Name, QString(SetupRules::MaxNameLength, QLatin1Char('m')));
}

// Entries past MaxSheetDevices are dropped, and one message names the bound and the report.
void TestSetupWindow::ImportKeepsToTheSheetsBound_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("said");

    const int bound = SetupRules::MaxSheetDevices;
    QTest::newRow("normal") << 3 << 3 << false;
    QTest::newRow("at the bound") << bound << bound << false;
    QTest::newRow("one over the bound") << bound + 1 << bound << true;
    QTest::newRow("absurd") << 30000 << bound << true;
}

void TestSetupWindow::ImportKeepsToTheSheetsBound()
{
    QFETCH(int, entries);
    QFETCH(int, rows);
    QFETCH(bool, said);
    const QString report = QDir(m_home->Path()).filePath(QStringLiteral("report.txt"));
    QByteArray bytes = "Site report\r\n";
    for (int i = 0; i < entries; ++i)
        bytes += "Receiver " + QByteArray::number(i) + ", 10.0." + QByteArray::number(i / 256 % 256) + "."
            + QByteArray::number(i % 256) + "\r\n";
    QVERIFY(TestFiles::Write(report, bytes));
    SetupWindow* sheet = Open();
    sheet->LoadZRQFile(QStringLiteral("Receivers"), report);
    QCOMPARE(sheet->DeviceCC()->NumberControls(), rows);
    QCOMPARE(Child<NumericTextField>("NumberDevices")->text(), QString::number(rows));
    QCOMPARE(sheet->DeviceCC()->DeviceName[rows - 1]->text(), QStringLiteral("Receiver %1").arg(rows - 1));
    if (!said) {
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(SetupRules::TooManyDevicesMessage()), qPrintable(m_messages[0]));
    QVERIFY2(m_messages[0].contains(QStringLiteral("report.txt")), qPrintable(m_messages[0]));
}

// A settings file one byte past MaxFileBytes is not read: the sheet opens empty with one message.
// OK then refuses to save over it, as it would for any failed save, and the file's bytes stay
// unchanged.
void TestSetupWindow::OversizedSettingsFileIsNeverSavedOver()
{
    QByteArray bytes = "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nA,10.0.0.1\n";
    bytes += QByteArray(SetupFileText::MaxFileBytes + 1 - bytes.size(), 'x');
    WriteSettings(bytes);
    SetupWindow* sheet = Open();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->DeviceCC()->NumberControls(), 0);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(DefaultPath()), qPrintable(m_messages[0]));
    m_messages.clear();

    Enter(Child<NumericTextField>("NumberDevices"), QStringLiteral("1"));
    Type(sheet->DeviceCC()->DeviceName[0], QStringLiteral("Lobby"));
    Type(sheet->DeviceCC()->DeviceIPAddy[0], QStringLiteral("10.0.0.1"));
    Child<OKCancelControl>("OKCancelControl1")->LeftButton()->click();
    // The save is refused like any failed save: the sheet stays, the wall is left alone.
    QCOMPARE(SetupWindow::Current(), sheet);
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(DefaultPath()), qPrintable(m_messages[0]));
    QVERIFY(m_wall->Calls.isEmpty());
    QCOMPARE(TestFiles::Read(DefaultPath()), bytes);
}

// AA_Use96Dpi fixes the logical DPI, so the pixel sizes and positions the tests compare do not
// depend on the display.
int main(int argc, char* argv[])
{
    // While the process is still alone: the read-only folder row needs it.
    ReadOnlyFolder::EnterOwnMountNamespace();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSetupWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestSetupWindow.moc"
