/*
 * Checks the layout and input rules in SetupRules with no window shown, hence QTEST_GUILESS_MAIN.
 * Each data function pairs inputs with the result the rule must give, so the rows double as worked
 * examples. They cover column clamping, the columns used when all devices must fit on screen, and
 * the sheet height as rows are added or removed under a limit. They also cover where the sheet is
 * placed on its screen, which texts count as complete IPv4 addresses, and how a stored name is
 * shown.
 */
#include <QTest>

#include "setup/SetupRules.h"

class TestSetupRules : public QObject
{
    Q_OBJECT

private slots:
    void ClampColumns_data();
    void ClampColumns();
    void AllOnScreenColumns_data();
    void AllOnScreenColumns();
    void SheetHeight_data();
    void SheetHeight();
    void SheetHeightStopsAtTheLimitAndShrinksAgain();
    void SheetStaysOnItsScreen_data();
    void SheetStaysOnItsScreen();
    void CompleteIPv4_data();
    void CompleteIPv4();
    void CommaInNameShowsAsComma();
};

// Columns are kept at least 1 and at most both the device count and MaxColumns. So 7 columns with
// 4 devices give 4, 2 columns with 10 devices stay 2, and 0 devices still give 1 column rather
// than 0.
void TestSetupRules::ClampColumns_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("expected");
    QTest::newRow("7 columns, 4 devices") << 7 << 4 << 4;
    QTest::newRow("7 columns, no device") << 7 << 0 << 1;
    QTest::newRow("0 columns") << 0 << 5 << 1;
    QTest::newRow("1 column, no device") << 1 << 0 << 1;
    QTest::newRow("3 columns, 3 devices") << 3 << 3 << 3;
    QTest::newRow("2 columns, 10 devices") << 2 << 10 << 2;
    QTest::newRow("at the column bound")
        << SetupRules::MaxColumns << SetupRules::MaxSheetDevices << SetupRules::MaxColumns;
    QTest::newRow("past the column bound")
        << SetupRules::MaxColumns + 1 << SetupRules::MaxSheetDevices << SetupRules::MaxColumns;
}

void TestSetupRules::ClampColumns()
{
    QFETCH(int, columns);
    QFETCH(int, devices);
    QFETCH(int, expected);
    QCOMPARE(SetupRules::ClampColumns(columns, devices), expected);
}

// The expected columns are the side of the smallest square grid that holds every device, with a
// minimum of 1. For example, 5 devices need 3 columns because 2 by 2 holds only 4, 16 fit in 4 by
// 4, and 17 need 5.
void TestSetupRules::AllOnScreenColumns_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("expected");
    for (const auto& [devices, columns] : std::initializer_list<std::pair<int, int>> {
             { 0, 1 }, { 1, 1 }, { 2, 2 }, { 4, 2 }, { 5, 3 }, { 9, 3 }, { 10, 4 }, { 16, 4 }, { 17, 5 } })
        QTest::addRow("%d devices", devices) << devices << columns;
}

void TestSetupRules::AllOnScreenColumns()
{
    QFETCH(int, devices);
    QFETCH(int, expected);
    QCOMPARE(SetupRules::AllOnScreenColumns(devices), expected);
}

// The table implies height = 313 + 30 * index whatever the current height, so index 2 gives 373
// both when a third row is added and after rows are removed. The one exception is when the current
// height is already past the limit and the new height would be larger; then no value comes back.
// So 583 at index 10 still grows to 613, because 583 is within 600. At 613, index 11 gives
// nothing, but index 9 shrinks to 583.
void TestSetupRules::SheetHeight_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected"); // -1: unchanged

    QTest::newRow("first row added") << 313 << 0 << 600 << 313;
    QTest::newRow("second row added") << 313 << 1 << 600 << 343;
    QTest::newRow("third row added") << 343 << 2 << 600 << 373;
    QTest::newRow("row removed below the limit") << 373 << 2 << 600 << 373;
    QTest::newRow("last step passes the limit") << 583 << 10 << 600 << 613;
    QTest::newRow("at the limit, growing") << 613 << 11 << 600 << -1;
    QTest::newRow("at the limit, shrinking") << 613 << 9 << 600 << 583;
}

void TestSetupRules::SheetHeight()
{
    QFETCH(int, current);
    QFETCH(int, index);
    QFETCH(int, limit);
    QFETCH(int, expected);
    const std::optional<int> height = SetupRules::SheetHeightAfterRowChange(current, index, limit);
    QCOMPARE(height.value_or(-1), expected);
}

// Index 1 gives 343, and each step adds 30 until index 10 gives 613. From index 11 on the rule
// returns nothing, so value_or keeps 613 to the end of the loop.
void TestSetupRules::SheetHeightStopsAtTheLimitAndShrinksAgain()
{
    // A screen 700 high: the limit is 600. Rows added one by one from one row.
    int height = 313;
    QList<int> heights;
    for (int index = 1; index < 20; ++index) {
        height = SetupRules::SheetHeightAfterRowChange(height, index, 600).value_or(height);
        heights << height;
    }
    QCOMPARE(heights.mid(0, 3), (QList<int> { 343, 373, 403 }));
    QCOMPARE(heights[9], 613); // eleven rows
    QCOMPARE(heights.last(), 613);
    // Removing rows shrinks it again.
    QCOMPARE(SetupRules::SheetHeightAfterRowChange(613, 15, 600).value_or(-1), -1);
    QCOMPARE(SetupRules::SheetHeightAfterRowChange(613, 5, 600).value_or(-1), 463);
}

// The expected points follow one rule. x centres the sheet on the host and y starts 45 below the
// host's top. The point is then pulled inside the available area, with the top edge winning over
// the bottom. For a 440 by 626 sheet on the host at (0,50) with width 1280: x = (1280 - 440) / 2 =
// 420, y = 95, but 95 + 626 passes 720, so y = 720 - 626 = 94. On the second screen: y = 645 and
// 645 + 670 passes 1024, so y = 354. An empty available rect skips the pull.
void TestSetupRules::SheetStaysOnItsScreen_data()
{
    QTest::addColumn<QRect>("host"); // the main window's frame
    QTest::addColumn<QSize>("sheet"); // the sheet's frame
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");
    const QRect screen720(0, 0, 1280, 720);
    // The main window sits 50 below the screen's top, as it opens.
    const QRect wall(0, 50, 1280, 320);
    QTest::newRow("short sheet below the host's top")
        << wall << QSize(440, 363) << screen720 << QPoint(420, 95);
    QTest::newRow("at the height cap on a 720 screen")
        << wall << QSize(440, 620 + 50) << screen720 << QPoint(420, 50);
    QTest::newRow("one pixel too tall for the host's top")
        << wall << QSize(440, 626) << screen720 << QPoint(420, 94);
    QTest::newRow("exactly fits") << wall << QSize(440, 625) << screen720 << QPoint(420, 95);
    QTest::newRow("taller than the screen keeps its top")
        << wall << QSize(440, 900) << screen720 << QPoint(420, 0);
    QTest::newRow("panel at the top")
        << QRect(0, 82, 1280, 320) << QSize(440, 700) << QRect(0, 32, 1280, 688) << QPoint(420, 32);
    QTest::newRow("host hanging off the right")
        << QRect(1100, 50, 400, 300) << QSize(440, 363) << screen720 << QPoint(840, 95);
    QTest::newRow("host hanging off the left")
        << QRect(-300, 50, 400, 300) << QSize(440, 363) << screen720 << QPoint(0, 95);
    // Here x = 1920 + (1280 - 440) / 2 = 2340.
    QTest::newRow("second screen to the right")
        << QRect(1920, 600, 1280, 320) << QSize(440, 670) << QRect(1920, 0, 1280, 1024) << QPoint(2340, 354);
    QTest::newRow("no screen known") << wall << QSize(440, 900) << QRect() << QPoint(420, 95);
}

void TestSetupRules::SheetStaysOnItsScreen()
{
    QFETCH(QRect, host);
    QFETCH(QSize, sheet);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    QCOMPARE(SetupRules::SheetTopLeft(host, sheet, available), topLeft);
}

// Only four dot-separated groups of one to three digits, each at most 255, count as complete.
// Leading zeros pass.
void TestSetupRules::CompleteIPv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");
    QTest::newRow("plain") << "192.168.1.20" << true;
    QTest::newRow("leading zeros") << "010.001.000.255" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("three numbers") << "192.168.1" << false;
    QTest::newRow("trailing dot") << "192.168.1." << false;
    QTest::newRow("above 255") << "192.168.1.256" << false;
    QTest::newRow("four digits") << "1921.168.1.2" << false;
    QTest::newRow("letter") << "192.168.1.a" << false;
    QTest::newRow("five numbers") << "1.2.3.4.5" << false;
}

void TestSetupRules::CompleteIPv4()
{
    QFETCH(QString, text);
    QFETCH(bool, complete);
    QCOMPARE(SetupRules::IsCompleteIPv4(text), complete);
}

// NameForDisplay turns U+201A, the single low quotation mark, into a plain comma and leaves other
// names alone.
void TestSetupRules::CommaInNameShowsAsComma()
{
    QCOMPARE(SetupRules::NameForDisplay(QStringLiteral("Office\u201A east")), QStringLiteral("Office, east"));
    QCOMPARE(SetupRules::NameForDisplay(QStringLiteral("Lobby")), QStringLiteral("Lobby"));
}

QTEST_GUILESS_MAIN(TestSetupRules)
#include "TestSetupRules.moc"
