#include <QImage>
#include <QTest>

#include "device/PicturePreparer.h"
#include "device/SmoothScaler.h"
#include "tests/support/TestPictures.h"

namespace {

QImage Fitted(const QImage& picture, const QSize& tile)
{
    return OneSmoothDraw(picture, SmoothScaler::AspectFit(picture.size(), tile).size());
}

} // namespace

class TestPicturePreparer : public QObject
{
    Q_OBJECT

private slots:
    void FittedIsTheTilesSmoothScale_data();
    void FittedIsTheTilesSmoothScale();
    void SteadyStreamReusesItsImages();
};

void TestPicturePreparer::FittedIsTheTilesSmoothScale_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("1920 into 240x135") << QSize(1920, 1080) << QSize(240, 135) << true;
    QTest::newRow("480 into 480x270, as it is") << QSize(480, 270) << QSize(480, 270) << false;
    QTest::newRow("320 into 241x135") << QSize(320, 180) << QSize(241, 135) << true;
    QTest::newRow("4:3 into 480x270") << QSize(640, 480) << QSize(480, 270) << true;
    QTest::newRow("16:9 into a tall tile") << QSize(960, 540) << QSize(200, 500) << true;
    QTest::newRow("scaled up") << QSize(320, 180) << QSize(960, 540) << true;
    QTest::newRow("no tile size known") << QSize(320, 180) << QSize() << false;
}

void TestPicturePreparer::FittedIsTheTilesSmoothScale()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QFETCH(bool, scaled);
    const QImage original = NoisePicture(picture, 5);
    PicturePreparer preparer;
    const PicturePreparer::Prepared prepared = preparer.Prepare(BmpBytes(original), tile);
    QCOMPARE(prepared.status, BmpDecoder::Status::Complete);
    QCOMPARE(prepared.picture, original);
    QCOMPARE(!prepared.fitted.isNull(), scaled);
    if (scaled)
        QCOMPARE(prepared.fitted, Fitted(original, tile));
}

void TestPicturePreparer::SteadyStreamReusesItsImages()
{
    // Each picture is let go once the next one is there, as a tile and its
    // picture server do.
    PicturePreparer preparer;
    PicturePreparer::Prepared shown;
    for (quint32 i = 0; i < 20; ++i) {
        const QImage original = NoisePicture(QSize(640, 360), i);
        PicturePreparer::Prepared next = preparer.Prepare(BmpBytes(original), QSize(240, 135));
        QCOMPARE(next.picture, original);
        QCOMPARE(next.fitted, Fitted(original, QSize(240, 135)));
        // The one shown before is untouched until it is let go.
        if (i > 0)
            QCOMPARE(shown.picture, NoisePicture(QSize(640, 360), i - 1));
        shown = std::move(next);
    }
    QCOMPARE(preparer.Pictures().Allocations(), quint64(2));
    QCOMPARE(preparer.Fitted().Allocations(), quint64(2));
}

QTEST_GUILESS_MAIN(TestPicturePreparer)
#include "TestPicturePreparer.moc"
