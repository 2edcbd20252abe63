#include <memory>
#include <vector>

#include <QImage>
#include <QTest>

#include "device/picture/BmpDecoder.h"
#include "device/picture/ImageRing.h"
#include "device/picture/PictureMemory.h"
#include "device/picture/PicturePreparer.h"
#include "device/picture/SmoothScaler.h"
#include "tests/support/TestPictures.h"

namespace {

QImage Fitted(const QImage& picture, const QSize& tile)
{
    return OneSmoothDraw(picture, SmoothScaler::AspectFit(picture.size(), tile).size());
}

// A 24-bit BMP's picture keeps its 24 bits; its pixels are the original's.
QImage Wide(const QImage& picture)
{
    return picture.format() == QImage::Format_BGR888 ? picture.convertToFormat(QImage::Format_RGB32)
                                                     : QImage();
}

} // namespace

class TestPicturePreparer : public QObject
{
    Q_OBJECT

private slots:
    void FittedIsTheTilesSmoothScale_data();
    void FittedIsTheTilesSmoothScale();
    void SteadyStreamReusesItsImages();
    void DevicesOnOneThreadShareTheirPictures();
    void LargeByteBufferGoesOnceNormalPicturesCome();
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
    QCOMPARE(Wide(prepared.picture), original);
    QCOMPARE(!prepared.fitted.isNull(), scaled);
    if (scaled)
        QCOMPARE(prepared.fitted, Fitted(original, tile));

    // Rows read straight into a picture come out as the decoded file does.
    const QByteArray bytes = BmpBytes(original);
    const PicturePreparer::Prepared direct = preparer.PrepareDecoded(BmpDecoder::Decode(bytes).image, tile);
    QCOMPARE(direct.status, BmpDecoder::Status::Complete);
    QCOMPARE(direct.picture, preparer.Prepare(bytes, tile).picture);
    QCOMPARE(direct.fitted.isNull(), prepared.fitted.isNull());
    QCOMPARE(direct.fitted, prepared.fitted);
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
        QCOMPARE(Wide(next.picture), original);
        QCOMPARE(next.fitted, Fitted(original, QSize(240, 135)));
        // The one shown before is untouched until it is let go.
        if (i > 0)
            QCOMPARE(Wide(shown.picture), NoisePicture(QSize(640, 360), i - 1));
        shown = std::move(next);
    }
    QCOMPARE(preparer.Pictures().Allocations(), quint64(2));
    QCOMPARE(preparer.Fitted().Allocations(), quint64(2));
}

void TestPicturePreparer::DevicesOnOneThreadShareTheirPictures()
{
    // Each device's tile holds its newest picture; the next one of any device
    // goes into a buffer nobody holds.
    constexpr int Devices = 3;
    std::vector<std::unique_ptr<PicturePreparer>> devices;
    std::vector<QImage> shown(Devices);
    std::vector<quint32> seeds(Devices);
    for (int d = 0; d < Devices; ++d)
        devices.push_back(std::make_unique<PicturePreparer>());
    const ImageRing& shared = devices[0]->Pictures();
    for (const auto& device : devices)
        QCOMPARE(&device->Pictures(), &shared);
    QCOMPARE(shared.Capacity(), PictureMemory::PicturesFor(Devices));
    for (quint32 i = 0; i < 30; ++i) {
        const int d = int(i % Devices);
        const QImage original = NoisePicture(QSize(320, 180), i);
        const PicturePreparer::Prepared next
            = devices[size_t(d)]->Prepare(BmpBytes(original), QSize(160, 90));
        QCOMPARE(Wide(next.picture), original);
        for (int other = 0; other < Devices; ++other)
            if (!shown[size_t(other)].isNull())
                QCOMPARE(Wide(shown[size_t(other)]), NoisePicture(QSize(320, 180), seeds[size_t(other)]));
        shown[size_t(d)] = next.picture;
        seeds[size_t(d)] = i;
    }
    // One buffer per tile and one for the picture being decoded.
    QCOMPARE(shared.Allocations(), quint64(Devices + 1));
    QCOMPARE(shared.InUse(), Devices);

    // The buffers a picture's bytes are read into go round too.
    QByteArray buffer = devices[0]->TakeBuffer(1000);
    buffer.resize(1000);
    const char* bytes = buffer.constData();
    devices[0]->GiveBuffer(std::move(buffer));
    QCOMPARE(devices[1]->TakeBuffer(1000).constData(), bytes);

    // A device that leaves takes its share of buffers with it.
    devices.pop_back();
    QCOMPARE(shared.Capacity(), PictureMemory::PicturesFor(Devices - 1));
}

void TestPicturePreparer::LargeByteBufferGoesOnceNormalPicturesCome()
{
    constexpr qsizetype Large = 16 * 1024 * 1024;
    constexpr qsizetype Normal = 100 * 1024;
    PictureMemory memory;
    memory.Join();
    const auto read = [&memory](qsizetype bytes) {
        QByteArray buffer = memory.TakeBuffer(bytes);
        const qsizetype capacity = buffer.capacity();
        buffer.resize(bytes);
        memory.GiveBuffer(std::move(buffer));
        return capacity;
    };
    read(Large);
    // Right after, a normal picture still uses it: another may follow.
    QVERIFY(read(Normal) >= Large);
    for (int i = 0; i < 2 * ImageRing::ShrinkSpan; ++i)
        read(Normal);
    QCOMPARE(memory.SpareBuffers(), 1);
    QVERIFY(read(Normal) < Large / 4);
}

QTEST_GUILESS_MAIN(TestPicturePreparer)
#include "TestPicturePreparer.moc"
