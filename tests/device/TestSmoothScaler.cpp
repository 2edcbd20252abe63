/*
 * Checks that SmoothScaler, which scales a picture into a caller-made image, gives exactly the
 * pixels OneSmoothDraw gives for the same picture and size. AspectFit gives the size the picture
 * takes inside a tile, and ScaledFormat picks the destination's format before ScaleInto fills it.
 * The rows cover downscaling and upscaling, other aspect ratios, odd sizes, alpha, and 24-bit
 * BGR888 sources, which must scale as their 32-bit form does. A last case runs the scaling while a
 * PoolBlocker keeps the pool's workers busy, so it only finishes if ScaleInto can run without
 * them.
 */
#include <atomic>
#include <thread>

#include <QImage>
#include <QScopeGuard>
#include <QTest>

#include "device/picture/SmoothScaler.h"
#include "tests/support/PoolBlocker.h"
#include "tests/support/TestPictures.h"

namespace {

// ScaleInto returns nothing and writes into an image the caller made. That image must have the
// fitted size and the format ScaledFormat gives for this source.
QImage Banded(const QImage& picture, const QSize& fitted)
{
    QImage scaled(fitted, SmoothScaler::ScaledFormat(picture));
    SmoothScaler::ScaleInto(picture, scaled);
    return scaled;
}

} // namespace

class TestSmoothScaler : public QObject
{
    Q_OBJECT

private slots:
    void SamePixelsAsOneSmoothDraw_data();
    void SamePixelsAsOneSmoothDraw();
    void TwentyFourBitPictureLooksAsIn32Bits_data();
    void TwentyFourBitPictureLooksAsIn32Bits();
    void ScalesWhileEveryPoolWorkerIsBusy();
};

void TestSmoothScaler::SamePixelsAsOneSmoothDraw_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("1920 into 240x135") << QSize(1920, 1080) << QSize(240, 135) << false;
    QTest::newRow("1920 into 480x270") << QSize(1920, 1080) << QSize(480, 270) << false;
    QTest::newRow("320 into 240x135, one band") << QSize(320, 180) << QSize(240, 135) << false;
    QTest::newRow("960 into 1919x1080") << QSize(960, 540) << QSize(1919, 1080) << false;
    QTest::newRow("4:3 into 16:9") << QSize(640, 480) << QSize(480, 270) << false;
    QTest::newRow("16:9 into a tall tile") << QSize(1280, 720) << QSize(300, 700) << false;
    QTest::newRow("wide into 16:9") << QSize(1920, 400) << QSize(640, 360) << false;
    QTest::newRow("rows a band and one") << QSize(1920, 1080) << QSize(115, 65) << false;
    QTest::newRow("scaled up") << QSize(160, 90) << QSize(481, 270) << false;
    QTest::newRow("with alpha") << QSize(1280, 720) << QSize(480, 270) << true;
}

void TestSmoothScaler::SamePixelsAsOneSmoothDraw()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QFETCH(bool, alpha);
    // The seed comes from the size, so each row gets its own repeatable noise. For 1920x1080 it is
    // 1920·7919 + 1080 = 15205560.
    const QImage image = NoisePicture(picture, quint32(picture.width() * 7919 + picture.height()), alpha);
    // Only the size of AspectFit's result is used. An empty size would make the compare below
    // prove nothing, so it is checked first.
    const QSize fitted = SmoothScaler::AspectFit(picture, tile).size();
    QVERIFY(!fitted.isEmpty());
    // QImage comparison is exact, pixel for pixel and format for format, with no tolerance.
    QCOMPARE(Banded(image, fitted), OneSmoothDraw(image, fitted));
}

void TestSmoothScaler::TwentyFourBitPictureLooksAsIn32Bits_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::newRow("1920 into 240x135") << QSize(1920, 1080) << QSize(240, 135);
    QTest::newRow("1920 into 480x270") << QSize(1920, 1080) << QSize(480, 270);
    QTest::newRow("less than half") << QSize(1280, 720) << QSize(300, 700);
    QTest::newRow("more than half") << QSize(320, 180) << QSize(240, 135);
    QTest::newRow("rows a band and one") << QSize(1920, 1080) << QSize(115, 65);
    QTest::newRow("odd sizes") << QSize(1921, 1081) << QSize(241, 135);
    QTest::newRow("odd small") << QSize(333, 187) << QSize(101, 57);
    QTest::newRow("wide into 16:9") << QSize(1919, 401) << QSize(640, 360);
    QTest::newRow("one column") << QSize(7, 600) << QSize(2, 150);
    QTest::newRow("scaled up") << QSize(161, 91) << QSize(481, 270);
}

void TestSmoothScaler::TwentyFourBitPictureLooksAsIn32Bits()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    // Called without the alpha argument, unlike the case above.
    const QImage image = NoisePicture(picture, quint32(picture.width() * 31 + picture.height()));
    const QSize fitted = SmoothScaler::AspectFit(picture, tile).size();
    QVERIFY(!fitted.isEmpty());
    const QImage expected = OneSmoothDraw(image, fitted);
    // A 24-bit copy of the same pixels. The expected image is still drawn from the 32-bit
    // original.
    const QImage narrow = image.convertToFormat(QImage::Format_BGR888);
    // A 24-bit source scales into a 32-bit RGB image, so it can be compared directly with
    // OneSmoothDraw's output.
    QCOMPARE(SmoothScaler::ScaledFormat(narrow), QImage::Format_RGB32);
    QCOMPARE(Banded(narrow, fitted), expected);
    // Again with the thread's widened rows left from another picture.
    QCOMPARE(Banded(NoisePicture(picture, 99).convertToFormat(QImage::Format_BGR888), fitted).size(), fitted);
    // The same narrow picture again after another picture of the same size went through this
    // thread. Whatever that picture left behind must not change the result.
    QCOMPARE(Banded(narrow, fitted), expected);
}

void TestSmoothScaler::ScalesWhileEveryPoolWorkerIsBusy()
{
    // Scaling that fanned out to the pool would wait for a worker here.
    const QImage picture = NoisePicture(QSize(1920, 1080));
    // The expected image is drawn before the pool is blocked.
    const QImage expected = OneSmoothDraw(picture, QSize(480, 270));
    PoolBlocker pool;
    // Atomic because the scaler thread writes it and the test thread polls it.
    std::atomic<bool> done { false };
    QImage scaled;
    // The scaling runs on a thread of its own, so the test thread can still time out and release
    // the pool if ScaleInto waits for a worker.
    std::thread scaler([&] {
        scaled = Banded(picture, QSize(480, 270));
        done = true;
    });
    // A failed wait frees the pool too, so the scaler can end.
    const auto finish = qScopeGuard([&] {
        // The pool is released before join: joining first would wait for a scaler that may itself
        // be waiting on the pool.
        pool.Release();
        scaler.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    // done is stored after scaled is assigned, so once the test thread sees it true the image is
    // complete.
    QCOMPARE(scaled, expected);
}

QTEST_GUILESS_MAIN(TestSmoothScaler)
#include "TestSmoothScaler.moc"
