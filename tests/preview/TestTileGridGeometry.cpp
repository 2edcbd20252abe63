/*
 * Checks TileGridGeometry's calculations with table-driven rows. Compute turns a device count, an
 * available width, the all-on-screen flag and a fixed column count into columns, rows and a tile
 * size, and GridHeight and TileRect are derived from those. CheckWindowSize turns a window's
 * bounds, the work area and a grid height into the rectangle the window should take. No widgets
 * are created, so the test runs without a GUI.
 */
#include <QTest>

#include "preview/TileGridGeometry.h"

class TestTileGridGeometry : public QObject
{
    Q_OBJECT

private slots:
    void Layout_data();
    void Layout();
    void TilesFillRowsLeftToRight();
    void CheckWindowSize_data();
    void CheckWindowSize();
};

void TestTileGridGeometry::Layout_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("allOnScreen");
    QTest::addColumn<int>("deviceColumns");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<int>("gridHeight");

    // Expected tiles are the width divided by the columns, with a height of width × 9 / 16. One
    // device gets the whole 1920 × 1080, and three share a row at 1920 / 3 = 640 by 360.
    QTest::newRow("1 on screen") << 1 << true << 0 << 1920 << 1 << 1 << QSize(1920, 1080) << 1080;
    QTest::newRow("3 on screen share a row") << 3 << true << 0 << 1920 << 3 << 1 << QSize(640, 360) << 360;
    QTest::newRow("4 on screen") << 4 << true << 0 << 1920 << 4 << 1 << QSize(480, 270) << 270;
    // Five devices on screen take 3 columns and 2 rows. The second row is partly empty, and the
    // grid height is 2 × 360 = 720.
    QTest::newRow("5 on screen") << 5 << true << 0 << 1920 << 3 << 2 << QSize(640, 360) << 720;
    // Ten devices on screen take 4 columns. Ten divided by 4 rounds up to 3 rows, so the height is
    // 3 × 270 = 810.
    QTest::newRow("10 on screen") << 10 << true << 0 << 1920 << 4 << 3 << QSize(480, 270) << 810;
    // Heights round down: 1366 / 4 = 341, and 341 × 9 / 16 = 191.8 becomes 191. Four rows then
    // make 764 rather than 766.
    QTest::newRow("16 on screen, 1366 wide") << 16 << true << 0 << 1366 << 4 << 4 << QSize(341, 191) << 764;
    QTest::newRow("16 on screen, 1920 wide") << 16 << true << 0 << 1920 << 4 << 4 << QSize(480, 270) << 1080;
    // With no devices every count and size is zero.
    QTest::newRow("none on screen") << 0 << true << 0 << 1920 << 0 << 0 << QSize(0, 0) << 0;
    // When not all on screen, a column count of zero or below counts as one column. Five devices
    // then stack as full-size rows 5 × 1080 = 5400 high.
    QTest::newRow("5, columns 0 counts as 1")
        << 5 << false << 0 << 1920 << 1 << 5 << QSize(1920, 1080) << 5400;
    QTest::newRow("5, negative columns count as 1")
        << 5 << false << -3 << 1920 << 1 << 5 << QSize(1920, 1080) << 5400;
    // A fixed column count is kept even when it exceeds the device count. Three devices in 5
    // columns use tiles 1920 / 5 = 384 wide and leave two cells empty.
    QTest::newRow("3, 5 fixed columns") << 3 << false << 5 << 1920 << 5 << 1 << QSize(384, 216) << 216;
    // Rows round up: 7 devices in 2 columns need 4 rows of 1000 / 2 = 500 by 281 tiles, giving 4 ×
    // 281 = 1124.
    QTest::newRow("7, 2 fixed columns") << 7 << false << 2 << 1000 << 2 << 4 << QSize(500, 281) << 1124;
    // With fixed columns and no devices, the tile size is still reported but there are no rows and
    // no height.
    QTest::newRow("none, 2 fixed columns") << 0 << false << 2 << 1000 << 2 << 0 << QSize(500, 281) << 0;
}

void TestTileGridGeometry::Layout()
{
    QFETCH(int, devices);
    QFETCH(bool, allOnScreen);
    QFETCH(int, deviceColumns);
    QFETCH(int, width);
    const TileGridGeometry::Layout layout
        = TileGridGeometry::Compute(devices, width, allOnScreen, deviceColumns);
    QTEST(layout.columns, "columns");
    QTEST(layout.rows, "rows");
    QTEST(QSize(layout.tileWidth, layout.tileHeight), "tile");
    QTEST(layout.GridHeight(), "gridHeight");
}

void TestTileGridGeometry::TilesFillRowsLeftToRight()
{
    // Five on screen lay out as 3 columns of 640 × 360 tiles. Index 3 wraps to the start of the
    // second row at y = 360.
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(5, 1920, true, 0);
    QCOMPARE(layout.TileRect(0), QRect(0, 0, 640, 360));
    QCOMPARE(layout.TileRect(2), QRect(1280, 0, 640, 360));
    QCOMPARE(layout.TileRect(3), QRect(0, 360, 640, 360));
    QCOMPARE(layout.TileRect(4), QRect(640, 360, 640, 360));
}

void TestTileGridGeometry::CheckWindowSize_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<int>("gridHeight");
    QTest::addColumn<QRect>("expected");

    // Work area 1920 x 1050 below a 30-pixel panel: the usable height is 1020.
    const QRect work(0, 30, 1920, 1050);
    QTest::newRow("create, fits: unchanged")
        << true << QRect(0, 80, 1920, 720) << work << 0 << QRect(0, 80, 1920, 720);
    // The height of 1040 exceeds the usable 1020 but still fits the work area's 1050. The size is
    // kept, and only the top moves up from 200 to 80.
    QTest::newRow("create, taller than usable, within the screen: moved below the title bar")
        << true << QRect(0, 200, 1920, 1040) << work << 0 << QRect(0, 80, 1920, 1040);
    // A height beyond the work area is cut to the usable 1020, and the window is placed at the
    // work area's top of 30.
    QTest::newRow("create, taller than the screen: clipped to the work area")
        << true << QRect(0, 80, 1920, 5400) << work << 0 << QRect(0, 30, 1920, 1020);
    // A window that overflows sideways has its x and width clipped to the work area, and its
    // vertical placement is left alone.
    QTest::newRow("create, wider than the screen: clipped")
        << true << QRect(-20, 80, 2000, 720) << work << 0 << QRect(0, 80, 1920, 720);
    // When not creating, the height follows the grid height of 720 and replaces the current 300.
    QTest::newRow("fit, grid fits: height follows the grid")
        << false << QRect(0, 80, 1920, 300) << work << 720 << QRect(0, 80, 1920, 720);
    // A 5400-high grid would need more than the usable 1020, so the 1050-high window shrinks to
    // 1020.
    QTest::newRow("fit, grid taller: at most the usable height")
        << false << QRect(0, 80, 1920, 1050) << work << 5400 << QRect(0, 80, 1920, 1020);
    // A window already lower than the usable height keeps its 600 rather than growing toward the
    // taller grid.
    QTest::newRow("fit, grid taller, window lower: kept")
        << false << QRect(0, 80, 1920, 600) << work << 5400 << QRect(0, 80, 1920, 600);
}

void TestTileGridGeometry::CheckWindowSize()
{
    QFETCH(bool, create);
    QFETCH(QRect, bounds);
    QFETCH(QRect, available);
    QFETCH(int, gridHeight);
    // Every row passes the same work area for both area arguments.
    QTEST(TileGridGeometry::CheckWindowSize(create, bounds, available, available, gridHeight), "expected");
}

QTEST_GUILESS_MAIN(TestTileGridGeometry)
#include "TestTileGridGeometry.moc"
