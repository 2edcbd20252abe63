#include <cstring>
#include <memory>
#include <vector>

#include <QImage>
#include <QTest>

#include "device/picture/PixelRows.h"

class TestPixelRows : public QObject
{
    Q_OBJECT

private slots:
    void WidensAsQtDoes_data();
    void WidensAsQtDoes();
};

void TestPixelRows::WidensAsQtDoes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("vector");
    // Widths around the vector loops' steps of 4 and 16 pixels.
    for (const int width :
        { 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 19, 20, 21, 31, 32, 33, 47, 48, 49, 321, 1921 }) {
        QTest::addRow("%d wide, scalar", width) << width << false;
        QTest::addRow("%d wide, vector", width) << width << true;
    }
}

void TestPixelRows::WidensAsQtDoes()
{
    QFETCH(int, width);
    QFETCH(bool, vector);
    if (vector && !PixelRows::VectorAvailable())
        QSKIP("this processor has no vector row conversion");
    QImage row(width, 1, QImage::Format_BGR888);
    for (int x = 0; x < width * 3; ++x)
        row.scanLine(0)[x] = uchar(x * 67 + 13);
    const QImage expected = row.convertToFormat(QImage::Format_RGB32);

    // The source ends where its pixels end, so the sanitizer build sees any read
    // behind them; the target has a guard behind its pixels.
    const auto source = std::make_unique<uchar[]>(size_t(width) * 3);
    std::memcpy(source.get(), row.constScanLine(0), size_t(width) * 3);
    std::vector<QRgb> target(size_t(width) + 1, 0x12345678u);
    PixelRows::Bgr24ToRgb32(source.get(), target.data(), width, vector);
    for (int x = 0; x < width; ++x)
        QCOMPARE(target[size_t(x)], reinterpret_cast<const QRgb*>(expected.constScanLine(0))[x]);
    QCOMPARE(target.back(), 0x12345678u);
}

QTEST_GUILESS_MAIN(TestPixelRows)
#include "TestPixelRows.moc"
