/*
 * Checks the grab-width overlay's static calculations: the five option labels as parts of the
 * horizontal resolution, where the labels and their circles sit, which option a grab width fills
 * and which one a click hits, the overlay's place and hit box on a tile, and the steps of its
 * fade. Each data function feeds rows to the test slot of the same name through QTest's columns.
 * Nothing is drawn, so no application object is made.
 */
#include <QTest>

#include "preview/GrabWidthOverlay.h"

class TestGrabWidthOverlay : public QObject
{
    Q_OBJECT

private slots:
    void Labels_data();
    void Labels();
    void CircleCentres();
    void FilledOption_data();
    void FilledOption();
    void WidthFor_data();
    void WidthFor();
    void Placement_data();
    void Placement();
    void Contains_data();
    void Contains();
    void HitOption_data();
    void HitOption();
    void FadeRunsInAndOut();
};

void TestGrabWidthOverlay::Labels_data()
{
    QTest::addColumn<int>("hRes");
    QTest::addColumn<QStringList>("labels");
    // Labels are the resolution over 8, 6, 4, 2 and 1, cut to whole numbers: 1280 over 6 is
    // 213.33, shown as 213.
    QTest::newRow("1920") << 1920 << QStringList { "240", "320", "480", "960", "1920" };
    QTest::newRow("1280") << 1280 << QStringList { "160", "213", "320", "640", "1280" };
    QTest::newRow("3840") << 3840 << QStringList { "480", "640", "960", "1920", "3840" };
}

void TestGrabWidthOverlay::Labels()
{
    QFETCH(int, hRes);
    QTEST(GrabWidthOverlay::Labels(hRes), "labels");
}

void TestGrabWidthOverlay::CircleCentres()
{
    const QStringList labels = GrabWidthOverlay::Labels(1920);
    // Labels stand at 55 + 100 k. The first four centres sit 29 to the left of their labels, and
    // the fifth, under the four-digit 1920, sits 37 to the left (455 - 37 = 418).
    const double expected[] = { 26, 126, 226, 326, 418 };
    for (int k = 0; k < GrabWidthOverlay::Options; ++k) {
        QCOMPARE(GrabWidthOverlay::LabelX(k), 55 + 100 * k);
        QCOMPARE(GrabWidthOverlay::CircleX(k, labels[k]), expected[k]);
    }
}

void TestGrabWidthOverlay::FilledOption_data()
{
    QTest::addColumn<int>("hRes");
    QTest::addColumn<int>("grab");
    QTest::addColumn<int>("filled");
    // The filled option is the index of the label that equals the grab width: 320 is the second
    // label at 1920 but the third at 1280.
    QTest::newRow("1920 at 320: option 2") << 1920 << 320 << 1;
    QTest::newRow("1280 at 320: option 3") << 1280 << 320 << 2;
    // No label at 1920 equals 300, so no circle is filled and the result is -1.
    QTest::newRow("no label equals 300") << 1920 << 300 << -1;
    QTest::newRow("full width") << 1920 << 1920 << 4;
}

void TestGrabWidthOverlay::FilledOption()
{
    QFETCH(int, hRes);
    QFETCH(int, grab);
    QTEST(GrabWidthOverlay::FilledOption(hRes, grab), "filled");
}

void TestGrabWidthOverlay::WidthFor_data()
{
    QTest::addColumn<int>("hRes");
    QTest::addColumn<QList<int>>("widths");
    // These are the labels as numbers: at 1280 the second option takes 213, the same cut value its
    // label shows.
    QTest::newRow("1920") << 1920 << QList<int> { 240, 320, 480, 960, 1920 };
    QTest::newRow("1280") << 1280 << QList<int> { 160, 213, 320, 640, 1280 };
}

void TestGrabWidthOverlay::WidthFor()
{
    QFETCH(int, hRes);
    QFETCH(QList<int>, widths);
    const QStringList labels = GrabWidthOverlay::Labels(hRes);
    for (int k = 0; k < GrabWidthOverlay::Options; ++k) {
        QCOMPARE(GrabWidthOverlay::WidthFor(k, hRes), widths[k]);
        // The chosen width fills its own circle at the next build.
        QCOMPARE(GrabWidthOverlay::FilledOption(hRes, widths[k]), k);
        QCOMPARE(labels[k], QString::number(widths[k]));
    }
}

void TestGrabWidthOverlay::Placement_data()
{
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<QSize>("drawn");
    // At natural size the overlay is 510 x 90, centred on a 640 wide tile: (640 - 510) / 2 = 65. A
    // narrower tile draws it at the tile's width with the height scaled: 90 x 480 / 510 = 84.7,
    // drawn as 84.
    QTest::newRow("640x360 natural") << QSize(640, 360) << QPoint(65, 252) << QSize(510, 90);
    QTest::newRow("480x270 scaled") << QSize(480, 270) << QPoint(0, 162) << QSize(480, 84);
    QTest::newRow("exactly 510 wide") << QSize(510, 287) << QPoint(0, 200) << QSize(510, 90);
}

void TestGrabWidthOverlay::Placement()
{
    QFETCH(QSize, tile);
    const GrabWidthOverlay::Placement placement = GrabWidthOverlay::Place(tile);
    QTEST(placement.topLeft, "topLeft");
    QTEST(placement.drawn, "drawn");
}

void TestGrabWidthOverlay::Contains_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("inside");
    // Overlay at (65, 252); natural size even when drawn smaller.
    QTest::newRow("inside") << 100 << 300 << true;
    // Every edge counts as outside: x runs from 66 to 574 and y from 253 to 341, where 575 = 65 +
    // 510 and 342 = 252 + 90.
    QTest::newRow("left edge") << 65 << 300 << false;
    QTest::newRow("top edge") << 100 << 252 << false;
    QTest::newRow("right edge") << 575 << 300 << false;
    QTest::newRow("bottom edge") << 100 << 342 << false;
    QTest::newRow("last inside") << 574 << 341 << true;
}

void TestGrabWidthOverlay::Contains()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QTEST(GrabWidthOverlay::Contains(QPoint(65, 252), x, y), "inside");
}

void TestGrabWidthOverlay::HitOption_data()
{
    QTest::addColumn<int>("tileWidth");
    QTest::addColumn<int>("hRes");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("option");
    // dx and dy are offsets inside the overlay. At natural width the option band runs from dy 47
    // to 65, option 1's zone from dx 22 to 86 and option 5's from 414 to 486. Points between zones
    // hit nothing.
    QTest::newRow("natural: option 1") << 640 << 1920 << 50 << 55 << 0;
    QTest::newRow("natural: between zones") << 640 << 1920 << 100 << 55 << -1;
    QTest::newRow("natural: below the band") << 640 << 1920 << 50 << 66 << -1;
    QTest::newRow("natural: band top 47") << 640 << 1920 << 50 << 47 << 0;
    QTest::newRow("natural: above the band 46") << 640 << 1920 << 50 << 46 << -1;
    QTest::newRow("natural: band bottom 65") << 640 << 1920 << 50 << 65 << 0;
    QTest::newRow("natural: zone 1 left edge 21") << 640 << 1920 << 21 << 55 << -1;
    QTest::newRow("natural: zone 1 first 22") << 640 << 1920 << 22 << 55 << 0;
    QTest::newRow("natural: zone 1 last 86") << 640 << 1920 << 86 << 55 << 0;
    QTest::newRow("natural: zone 1 right edge 87") << 640 << 1920 << 87 << 55 << -1;
    QTest::newRow("natural: option 2") << 640 << 1920 << 150 << 55 << 1;
    QTest::newRow("natural: option 3") << 640 << 1920 << 250 << 55 << 2;
    QTest::newRow("natural: option 4") << 640 << 1920 << 350 << 55 << 3;
    QTest::newRow("natural: option 5 first 414") << 640 << 1920 << 414 << 55 << 4;
    QTest::newRow("natural: option 5 last 486") << 640 << 1920 << 486 << 55 << 4;
    QTest::newRow("natural: option 5 edge 487") << 640 << 1920 << 487 << 55 << -1;
    // On a 480 wide tile the band and the zones shrink: the band runs from dy 44 to 62 and zone 1
    // from dx 20 to 81.
    QTest::newRow("480 wide: band top 44") << 480 << 1920 << 50 << 44 << 0;
    QTest::newRow("480 wide: above 43") << 480 << 1920 << 50 << 43 << -1;
    QTest::newRow("480 wide: band bottom 62") << 480 << 1920 << 50 << 62 << 0;
    QTest::newRow("480 wide: below 63") << 480 << 1920 << 50 << 63 << -1;
    QTest::newRow("480 wide: zone 1 first 20") << 480 << 1920 << 20 << 55 << 0;
    QTest::newRow("480 wide: zone 1 left 19") << 480 << 1920 << 19 << 55 << -1;
    QTest::newRow("480 wide: zone 1 last 81") << 480 << 1920 << 81 << 55 << 0;
    QTest::newRow("480 wide: zone 1 right 82") << 480 << 1920 << 82 << 55 << -1;
}

void TestGrabWidthOverlay::HitOption()
{
    QFETCH(int, tileWidth);
    QFETCH(int, hRes);
    QFETCH(int, dx);
    QFETCH(int, dy);
    QTEST(GrabWidthOverlay::HitOption(dx, dy, tileWidth, hRes), "option");
}

void TestGrabWidthOverlay::FadeRunsInAndOut()
{
    // Fading in, each build adds 10 up to 50, and the build that finds 50 already reached stops
    // the timer.
    int fill = 0;
    for (int build = 1; build <= 5; ++build) {
        const GrabWidthOverlay::Fade fade = GrabWidthOverlay::StepFade(fill, true);
        QVERIFY(!fade.stopTimer);
        QCOMPARE(fade.fill, fill + 10);
        fill = fade.fill;
    }
    QCOMPARE(fill, 50);
    GrabWidthOverlay::Fade sixth = GrabWidthOverlay::StepFade(fill, true);
    QVERIFY(sixth.stopTimer);
    QCOMPARE(sixth.fill, 50);
    // Leaving mid fade turns it around at the next build.
    QCOMPARE(GrabWidthOverlay::StepFade(30, false).fill, 20);
    // Fading out mirrors it: down by 10 to 0, then the next build stops the timer.
    for (int build = 1; build <= 5; ++build)
        fill = GrabWidthOverlay::StepFade(fill, false).fill;
    QCOMPARE(fill, 0);
    sixth = GrabWidthOverlay::StepFade(fill, false);
    QVERIFY(sixth.stopTimer);
    QCOMPARE(sixth.fill, 0);
}

QTEST_APPLESS_MAIN(TestGrabWidthOverlay)
#include "TestGrabWidthOverlay.moc"
