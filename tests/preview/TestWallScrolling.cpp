/*
 * Table-drives WallScrolling::Distance from a window height, the grid's bottom and top and a wheel
 * delta. By the rows, each step moves 6, a positive delta is limited by how far the bottom lies
 * below the height, a negative one by how far the top lies above zero, and a grid no taller than
 * the window stays put.
 */
#include <QTest>

#include "preview/WallScrolling.h"

class TestWallScrolling : public QObject
{
    Q_OBJECT

private slots:
    void Distance_data();
    void Distance();
};

void TestWallScrolling::Distance_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("deltaY");
    QTest::addColumn<int>("distance");
    QTest::newRow("deltaY 0") << 1000 << 5400 << 0 << 0 << 0;
    QTest::newRow("grid fits") << 1000 << 900 << 0 << 3 << 0;
    QTest::newRow("grid fits exactly") << 1000 << 1000 << 0 << -3 << 0;
    QTest::newRow("three steps up") << 1000 << 5400 << 0 << 3 << 18;
    // Only 10 lies below the window, less than 3 × 6 = 18, so the move stops at 10.
    QTest::newRow("stops at the bottom") << 1000 << 1010 << -4390 << 3 << 10;
    QTest::newRow("at the bottom, further down") << 1000 << 1000 << -4400 << 3 << 0;
    QTest::newRow("at the bottom, back up") << 1000 << 1000 << -4400 << -3 << -18;
    QTest::newRow("stops at the top") << 1000 << 5395 << -5 << -3 << -5;
    QTest::newRow("at the top, further up") << 1000 << 5400 << 0 << -3 << 0;
    QTest::newRow("one step") << 1000 << 5400 << -100 << 1 << 6;
    QTest::newRow("zoomed tile is as tall as the window") << 1000 << 2160 << 0 << 2 << 12;
}

void TestWallScrolling::Distance()
{
    QFETCH(int, height);
    QFETCH(int, bottom);
    QFETCH(int, top);
    QFETCH(int, deltaY);
    QTEST(WallScrolling::Distance(height, bottom, top, deltaY), "distance");
}

QTEST_APPLESS_MAIN(TestWallScrolling)
#include "TestWallScrolling.moc"
