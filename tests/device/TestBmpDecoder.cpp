/*
 * Tests BmpDecoder by building BMP files byte by byte from a BmpSpec layout and comparing what
 * Decode and Examine return against the picture the file was built from. Expected gives the pixels
 * for a layout, and Build writes those pixels with headers, masks, palette and padded rows, so the
 * two must agree on every colour. FetchSpec turns a row of a data table into a BmpSpec. The test
 * slots cover each pixel format, truncation at every byte, malformed headers, size limits,
 * trailing bytes, agreement with Qt's own BMP reader, the vector and scalar row paths, and reuse
 * of a handed-in QImage. VectorAndScalarRowsAgree switches the decoder's static vector-row setting
 * off and back on around its decodes.
 */
#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QtEndian>

#include <array>
#include <cstring>
#include <memory>

#include "device/picture/BmpDecoder.h"

namespace {

// Layout of a test BMP. The defaults give a 5 x 3, 24-bit, bottom-up file with a 40-byte header
// and no compression, which several tests use as their base file.
struct BmpSpec
{
    int width = 5;
    int height = 3;
    int bpp = 24;
    bool topDown = false;
    int header = 40; // DIB header size: 12, 40, 108 or 124
    // Written unchanged into the compression field; only 0, 3 and 6 get special handling in
    // Expected and Build.
    quint32 compression = 0;
    // Order is red, green, blue, alpha, matching Pack and the order in which Build writes the
    // masks.
    std::array<quint32, 4> masks {}; // for compression 3 / 6
    // Zero means a full palette of 2^bpp entries, as PaletteSize computes.
    int colorsUsed = 0;
};

// Palette colours. Every channel is 0 or 255, so Pack maps each one to an empty or a full mask
// field, and the colours stay exact at any mask width.
const std::array<QRgb, 8> Eight = { qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
    qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 255) };

// Number of palette entries Build writes: none above 8 bpp, otherwise colorsUsed, or 2^bpp when
// that is zero. For example, 4 bpp with colorsUsed 3 gives 3, and 1 bpp gives 2.
int PaletteSize(const BmpSpec& s)
{
    if (s.bpp > 8)
        return 0;
    return s.colorsUsed ? s.colorsUsed : (1 << s.bpp);
}

// Index into the palette for a pixel; every palette has at least two entries.
int IndexAt(const BmpSpec& s, int x, int y)
{
    // Cycles through the palette by x + 2y, capped at eight colours. For 4 bpp with 3 colours at
    // x=2, y=1 this gives 4 % 3 = 1; for 8 bpp at x=7, y=1 it gives 9 % 8 = 1.
    return (x + 2 * y) % std::min(PaletteSize(s), 8);
}

// The picture the file is expected to decode to.
QImage Expected(const BmpSpec& s)
{
    // 24-bit rows are kept as they come, in BMP byte order.
    const QImage::Format format = s.bpp == 24 ? QImage::Format_BGR888
        : s.compression == 6                  ? QImage::Format_ARGB32
                                              : QImage::Format_RGB32;
    QImage image(s.width, s.height, format);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            QRgb c = 0;
            // Palette, 16-bit and bit-field pictures take their colours from Eight. Above 8 bpp a
            // plain 8 bpp layout (colorsUsed 0) stands in, so the index runs over all eight
            // colours. Only 24 bpp and uncompressed 32 bpp use the gradient, which spreads
            // distinct values over every channel.
            if (s.bpp <= 8 || s.bpp == 16 || s.compression != 0)
                c = Eight[IndexAt(s.bpp <= 8 ? s : BmpSpec { s.width, s.height, 8 }, x, y)];
            else
                c = qRgb((x * 37 + 11) & 255, (y * 53 + 7) & 255, (x * y * 11 + 3) & 255);
            // With alpha fields, even columns are fully transparent and odd columns opaque, so
            // both ends of the alpha range get checked.
            if (s.compression == 6)
                c = qRgba(qRed(c), qGreen(c), qBlue(c), (x % 2) ? 255 : 0);
            image.setPixel(x, y, c);
        }
    }
    return image;
}

// Scales each 8-bit channel into its mask. The mask's lowest set bit gives the shift, and the mask
// shifted down gives the field's maximum. For 0x07E0 the shift is 5 and the maximum 63, so green
// 255 becomes 63 << 5 = 0x07E0. A zero mask contributes nothing.
quint32 Pack(QRgb c, const std::array<quint32, 4>& masks)
{
    quint32 v = 0;
    const int parts[4] = { qRed(c), qGreen(c), qBlue(c), qAlpha(c) };
    for (int i = 0; i < 4; ++i) {
        if (masks[i] == 0)
            continue;
        const int shift = std::countr_zero(masks[i]);
        const quint32 max = masks[i] >> shift;
        v |= (quint32(parts[i]) * max / 255) << shift;
    }
    return v;
}

// Appends the low 16 bits of v in little-endian order, which is how BMP stores every field.
void Put16(QByteArray& b, int v)
{
    char d[2];
    qToLittleEndian<quint16>(quint16(v), d);
    b.append(d, 2);
}

// Appends v as four little-endian bytes.
void Put32(QByteArray& b, quint32 v)
{
    char d[4];
    qToLittleEndian<quint32>(v, d);
    b.append(d, 4);
}

// Writes a BMP file of the given layout whose pixels are Expected(layout).
QByteArray Build(const BmpSpec& s)
{
    // Direct-colour pixels are read back from this picture. Palette pixels call IndexAt, which
    // Expected also used, so the file carries exactly the pixels the tests compare against.
    const QImage picture = Expected(s);
    std::array<quint32, 4> masks = s.masks;
    // Uncompressed 16 bpp is written as 5-5-5, so these masks apply whatever s.masks holds.
    if (s.compression == 0 && s.bpp == 16)
        masks = { 0x7C00, 0x03E0, 0x001F, 0 };
    const int paletteEntries = PaletteSize(s);
    // Core 12-byte headers use 3-byte palette entries; the other headers use 4 bytes, with a zero
    // fourth byte.
    const int entryBytes = s.header == 12 ? 3 : 4;
    // Only a 40-byte header keeps its masks outside the header: 12 bytes (red, green, blue) for
    // compression 3, or 16 bytes including alpha for compression 6. Larger headers hold the masks
    // inside.
    const int maskBytes = (s.header == 40 && s.compression == 3) ? 12
        : (s.header == 40 && s.compression == 6)                 ? 16
                                                                 : 0;
    // Pixel offset after the file header, DIB header, masks and palette. For example, 8 bpp with a
    // 40-byte header gives 14 + 40 + 256 * 4 = 1078.
    const int offset = 14 + s.header + maskBytes + paletteEntries * entryBytes;
    // Row bytes rounded up to a multiple of 4. Five pixels at 24 bpp take 15 bytes, and (120 + 31)
    // / 32 * 4 = 16; thirteen pixels at 1 bpp take 4 bytes.
    const int stride = ((s.width * s.bpp + 31) / 32) * 4;

    QByteArray b;
    b.append("BM");
    // File header: total size, four reserved zero bytes, then the pixel offset.
    Put32(b, quint32(offset + stride * s.height));
    Put32(b, 0);
    Put32(b, quint32(offset));
    Put32(b, quint32(s.header));
    // The core header has 16-bit width and height and no compression or colour-count fields.
    if (s.header == 12) {
        Put16(b, s.width);
        Put16(b, s.height);
        Put16(b, 1);
        Put16(b, s.bpp);
    } else {
        Put32(b, quint32(s.width));
        // A negative height marks rows stored top-down.
        Put32(b, quint32(s.topDown ? -s.height : s.height));
        Put16(b, 1);
        Put16(b, s.bpp);
        Put32(b, s.compression);
        Put32(b, quint32(stride * s.height));
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, quint32(s.colorsUsed));
        Put32(b, 0);
        // The four masks follow the 40 basic bytes and reach byte 56. The rest of a 108- or
        // 124-byte header is zero-filled (52 or 68 bytes), and a 56-byte header gets no fill.
        if (s.header > 40) {
            for (quint32 m : s.masks)
                Put32(b, m);
            b.append(QByteArray(s.header - 56, '\0'));
        }
    }
    if (maskBytes) {
        for (int i = 0; i < maskBytes / 4; ++i)
            Put32(b, s.masks[i]);
    }
    // Entries are stored blue, green, red. Entries past the eighth repeat Eight, and IndexAt never
    // selects them.
    for (int i = 0; i < paletteEntries; ++i) {
        const QRgb c = Eight[i % 8];
        b.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
        if (entryBytes == 4)
            b.append('\0');
    }
    for (int row = 0; row < s.height; ++row) {
        // Bottom-up files store the last picture row first.
        const int y = s.topDown ? row : s.height - 1 - row;
        // The row starts zeroed, so padding bytes and the top byte of uncompressed 32-bit pixels
        // stay 0, and the 1- and 4-bit cases can OR their bits into it.
        QByteArray line(stride, '\0');
        auto* d = reinterpret_cast<uchar*>(line.data());
        for (int x = 0; x < s.width; ++x) {
            const QRgb c = picture.pixel(x, y);
            switch (s.bpp) {
            case 1:
                // The first pixel goes in the byte's top bit.
                d[x / 8] |= uchar(IndexAt(s, x, y) << (7 - x % 8));
                break;
            case 4:
                // Even pixels go in the high nibble, odd pixels in the low nibble.
                d[x / 2] |= uchar(IndexAt(s, x, y) << ((x % 2) ? 0 : 4));
                break;
            case 8:
                d[x] = uchar(IndexAt(s, x, y));
                break;
            case 16:
                qToLittleEndian<quint16>(quint16(Pack(c, masks)), d + 2 * x);
                break;
            case 24:
                d[3 * x] = uchar(qBlue(c));
                d[3 * x + 1] = uchar(qGreen(c));
                d[3 * x + 2] = uchar(qRed(c));
                break;
            case 32:
                // Uncompressed 32 bpp keeps blue, green and red in the low three bytes and a zero
                // top byte; bit-field files go through Pack.
                qToLittleEndian<quint32>(s.compression ? Pack(c, masks) : (c & 0xFFFFFF), d + 4 * x);
                break;
            }
        }
        b.append(line);
    }
    return b;
}

// Overwrites a field in place at byte offset at, using Build's layout; for example 18 is the width
// and 22 the height.
void SetU16(QByteArray& b, int at, int v)
{
    qToLittleEndian<quint16>(quint16(v), b.data() + at);
}

void SetU32(QByteArray& b, int at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}

// The picture the current row of a DecodesFormats_data table describes.
BmpSpec FetchSpec()
{
    // The fetch order and the brace order below must follow BmpSpec's members, with r, g, b and a
    // filling masks.
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bpp);
    QFETCH(bool, topDown);
    QFETCH(int, header);
    QFETCH(quint32, compression);
    QFETCH(quint32, r);
    QFETCH(quint32, g);
    QFETCH(quint32, b);
    QFETCH(quint32, a);
    QFETCH(int, colorsUsed);
    return { width, height, bpp, topDown, header, compression, { r, g, b, a }, colorsUsed };
}

} // namespace

// Each slot that has a _data partner runs once per row of its table.
class TestBmpDecoder : public QObject
{
    Q_OBJECT

private slots:
    void DecodesFormats_data();
    void DecodesFormats();
    void EveryCutPointNeedsMore_data();
    void EveryCutPointNeedsMore();
    void RejectsBadHeaders_data();
    void RejectsBadHeaders();
    void RejectsAbsurdSizeFromHeadersAlone();
    void RefusesPicturesLargerThanAnExtenderSends_data();
    void RefusesPicturesLargerThanAnExtenderSends();
    void TrailingBytesAreNotPartOfThePicture();
    void AlphaMaskBehindA52ByteHeader();
    void MatchesQtReaderOnItsOwnFile();
    void VectorAndScalarRowsAgree_data();
    void VectorAndScalarRowsAgree();
    void RecyclesAPictureNobodyElseHolds();
};

// The columns mirror BmpSpec and are read back by FetchSpec. VectorAndScalarRowsAgree_data also
// calls this function to start its own table.
void TestBmpDecoder::DecodesFormats_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bpp");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("header");
    QTest::addColumn<quint32>("compression");
    QTest::addColumn<quint32>("r");
    QTest::addColumn<quint32>("g");
    QTest::addColumn<quint32>("b");
    QTest::addColumn<quint32>("a");
    QTest::addColumn<int>("colorsUsed");

    // Thirteen pixels at 1 bpp fill one byte and part of a second, followed by two padding bytes.
    QTest::newRow("1 bpp bottom-up, 13 wide")
        << 13 << 4 << 1 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("1 bpp top-down") << 9 << 3 << 1 << true << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("4 bpp") << 7 << 5 << 4 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    // With 3 colours the indexes wrap at 3 rather than 8, and the palette has only 3 entries.
    QTest::newRow("4 bpp, 3 colours used") << 6 << 2 << 4 << false << 40 << 0u << 0u << 0u << 0u << 0u << 3;
    QTest::newRow("8 bpp") << 5 << 3 << 8 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("8 bpp top-down, 8 colours")
        << 10 << 6 << 8 << true << 40 << 0u << 0u << 0u << 0u << 0u << 8;
    QTest::newRow("16 bpp 5-5-5") << 5 << 3 << 16 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("16 bpp 5-6-5 bit fields")
        << 7 << 3 << 16 << false << 40 << 3u << 0xF800u << 0x07E0u << 0x001Fu << 0u << 0;
    // Alpha fields at 16 bpp: Expected wants ARGB32 with alternating transparent and opaque
    // columns.
    QTest::newRow("16 bpp 4-4-4-4 alpha bit fields")
        << 3 << 3 << 16 << true << 40 << 6u << 0x0F00u << 0x00F0u << 0x000Fu << 0xF000u << 0;
    QTest::newRow("24 bpp bottom-up, padded rows")
        << 5 << 3 << 24 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("24 bpp top-down") << 6 << 4 << 24 << true << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    // Four pixels make 12 bytes, already a multiple of 4.
    QTest::newRow("24 bpp, rows without padding")
        << 4 << 2 << 24 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    // Core headers exercise the 16-bit size fields and, in the 8 bpp row, the 3-byte palette
    // entries.
    QTest::newRow("24 bpp core header") << 3 << 2 << 24 << false << 12 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("8 bpp core header") << 3 << 2 << 8 << false << 12 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("32 bpp") << 4 << 3 << 32 << false << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    QTest::newRow("32 bpp top-down") << 4 << 3 << 32 << true << 40 << 0u << 0u << 0u << 0u << 0u << 0;
    // The masks occupy the upper three bytes, leaving the low byte unused.
    QTest::newRow("32 bpp bit fields, blue high")
        << 4 << 2 << 32 << false << 40 << 3u << 0x0000FF00u << 0x00FF0000u << 0xFF000000u << 0u << 0;
    // The masks sit inside the 124-byte header instead of following it.
    QTest::newRow("32 bpp v5 header with alpha") << 4 << 2 << 32 << false << 124 << 6u << 0x00FF0000u
                                                 << 0x0000FF00u << 0x000000FFu << 0xFF000000u << 0;
    QTest::newRow("32 bpp v4 header bit fields")
        << 4 << 2 << 32 << true << 108 << 3u << 0x00FF0000u << 0x0000FF00u << 0x000000FFu << 0u << 0;
}

void TestBmpDecoder::DecodesFormats()
{
    const BmpSpec s = FetchSpec();

    const QByteArray file = Build(s);
    const BmpDecoder::Result result = BmpDecoder::Decode(file);
    QCOMPARE(result.status, BmpDecoder::Status::Complete);
    // The decoder must report consuming exactly the built file.
    QCOMPARE(result.bytesUsed, file.size());
    QCOMPARE(result.image.size(), QSize(s.width, s.height));
    const QImage expected = Expected(s);
    // Compares pixel by pixel so that a failure names the first differing pixel, with both values
    // in hex.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            QVERIFY2(result.image.pixel(x, y) == expected.pixel(x, y),
                qPrintable(QStringLiteral("pixel %1,%2: %3 != %4")
                               .arg(x)
                               .arg(y)
                               .arg(result.image.pixel(x, y), 8, 16)
                               .arg(expected.pixel(x, y), 8, 16)));

    // Again from a buffer that ends with the picture, so that the sanitizer
    // build sees any read behind it (a QByteArray keeps a terminator there).
    const auto exact = std::make_unique<char[]>(size_t(file.size()));
    // A heap copy of exactly the file's size.
    std::memcpy(exact.get(), file.constData(), size_t(file.size()));
    // Decoding from the exact buffer must give the same image.
    QCOMPARE(BmpDecoder::Decode(QByteArrayView(exact.get(), file.size())).image, result.image);
}

void TestBmpDecoder::EveryCutPointNeedsMore_data()
{
    QTest::addColumn<int>("bpp");
    QTest::addColumn<quint32>("compression");
    QTest::newRow("24 bpp") << 24 << 0u;
    QTest::newRow("8 bpp with palette") << 8 << 0u;
    QTest::newRow("16 bpp bit fields") << 16 << 3u;
}

void TestBmpDecoder::EveryCutPointNeedsMore()
{
    QFETCH(int, bpp);
    QFETCH(quint32, compression);
    BmpSpec s;
    s.bpp = bpp;
    s.compression = compression;
    // Only the compression 3 row writes these masks; the other rows ignore them.
    s.masks = { 0xF800, 0x07E0, 0x001F, 0 };
    const QByteArray file = Build(s);
    // Every proper prefix, from empty to one byte short, must be reported as incomplete rather
    // than invalid, and must yield no image.
    for (qsizetype cut = 0; cut < file.size(); ++cut) {
        const BmpDecoder::Result result = BmpDecoder::Decode(QByteArrayView(file).first(cut));
        if (result.status != BmpDecoder::Status::NeedMore)
            QFAIL(qPrintable(
                QStringLiteral("cut at %1 of %2: %3").arg(cut).arg(file.size()).arg(result.error)));
        QVERIFY(result.image.isNull());
        const BmpDecoder::Probe probe = BmpDecoder::Examine(QByteArrayView(file).first(cut));
        QCOMPARE(probe.status, BmpDecoder::Status::NeedMore);
        // The probe may not know the total yet (0), but once it does, the total must be the whole
        // file's size.
        QVERIFY(probe.totalBytes == 0 || probe.totalBytes == file.size());
    }
    QCOMPARE(BmpDecoder::Examine(file).status, BmpDecoder::Status::Complete);
    QCOMPARE(BmpDecoder::Examine(file).totalBytes, file.size());
}

void TestBmpDecoder::RejectsBadHeaders_data()
{
    QTest::addColumn<QByteArray>("file");
    const BmpSpec base;
    const QByteArray good = Build(base);
    BmpSpec pal;
    pal.bpp = 8;
    const QByteArray good8 = Build(pal);
    BmpSpec fields;
    fields.bpp = 16;
    fields.compression = 3;
    fields.masks = { 0xF800, 0x07E0, 0x001F, 0 };
    const QByteArray good16 = Build(fields);

    // Copies the file, applies one change and returns the copy, so each row starts from an
    // unchanged file.
    auto with = [](QByteArray b, auto change) {
        change(b);
        return b;
    };
    // Offsets follow Build's layout for a 40-byte header: 10 pixel offset, 14 header size, 18
    // width, 22 height, 26 planes, 28 bits per pixel, 30 compression, 46 colours used, 54 first
    // mask.
    QTest::newRow("first byte not B") << with(good, [](QByteArray& b) { b[0] = 'X'; });
    QTest::newRow("second byte not M") << with(good, [](QByteArray& b) { b[1] = 'A'; });
    // A single byte that cannot begin "BM" must be rejected at once, not wait for more data.
    QTest::newRow("only a wrong first byte") << QByteArray("P");
    QTest::newRow("header size 41") << with(good, [](QByteArray& b) { SetU32(b, 14, 41); });
    QTest::newRow("header size 0") << with(good, [](QByteArray& b) { SetU32(b, 14, 0); });
    QTest::newRow("two planes") << with(good, [](QByteArray& b) { SetU16(b, 26, 2); });
    QTest::newRow("7 bits per pixel") << with(good, [](QByteArray& b) { SetU16(b, 28, 7); });
    QTest::newRow("width 0") << with(good, [](QByteArray& b) { SetU32(b, 18, 0); });
    QTest::newRow("negative width") << with(good, [](QByteArray& b) { SetU32(b, 18, quint32(-5)); });
    QTest::newRow("height 0") << with(good, [](QByteArray& b) { SetU32(b, 22, 0); });
    // Read as a signed height, 0x80000000 is INT_MIN, whose top-down magnitude has no int value.
    QTest::newRow("height INT_MIN") << with(good, [](QByteArray& b) { SetU32(b, 22, 0x80000000u); });
    QTest::newRow("run-length compressed") << with(good8, [](QByteArray& b) { SetU32(b, 30, 1); });
    QTest::newRow("unknown compression") << with(good, [](QByteArray& b) { SetU32(b, 30, 99); });
    QTest::newRow("bit fields at 24 bpp") << with(good, [](QByteArray& b) { SetU32(b, 30, 3); });
    // good8's palette is 256 * 4 = 1024 bytes long, so pixels starting at byte 154 would overlap
    // it.
    QTest::newRow("pixels inside the palette")
        << with(good8, [](QByteArray& b) { SetU32(b, 10, 14 + 40 + 100); });
    // Byte 20 lies inside the 54 header bytes.
    QTest::newRow("pixels inside the header") << with(good, [](QByteArray& b) { SetU32(b, 10, 20); });
    QTest::newRow("pixel offset far away") << with(good, [](QByteArray& b) { SetU32(b, 10, 0x7FFFFFF0u); });
    QTest::newRow("300 colours at 8 bpp") << with(good8, [](QByteArray& b) { SetU32(b, 46, 300); });
    // good16 holds its red mask at byte 54. 0xF0F0 has non-contiguous bits, and 0x1F0000 reaches
    // beyond a 16-bit pixel.
    QTest::newRow("mask with a hole") << with(good16, [](QByteArray& b) { SetU32(b, 54, 0xF0F0); });
    QTest::newRow("mask wider than 16 bits") << with(good16, [](QByteArray& b) { SetU32(b, 54, 0x1F0000); });
}

void TestBmpDecoder::RejectsBadHeaders()
{
    QFETCH(QByteArray, file);
    const BmpDecoder::Result result = BmpDecoder::Decode(file);
    QCOMPARE(result.status, BmpDecoder::Status::Invalid);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(result.image.isNull());
}

void TestBmpDecoder::RejectsAbsurdSizeFromHeadersAlone()
{
    // Only the 54 header bytes exist; the answer must come without waiting for
    // (or allocating) the pixels.
    const QByteArray headers = Build(BmpSpec {}).first(54);
    struct Size
    {
        quint32 w, h;
    };
    // Each of these sizes has a side above 4096.
    for (const Size size :
        { Size { 100000, 10 }, Size { 10, 100000 }, Size { 10000, 10000 }, Size { 16384, 16384 } }) {
        QByteArray b = headers;
        SetU32(b, 18, size.w);
        SetU32(b, 22, size.h);
        QCOMPARE(BmpDecoder::Examine(b).status, BmpDecoder::Status::Invalid);
    }
    QByteArray big = headers;
    SetU32(big, 18, 1920);
    SetU32(big, 22, 1080);
    const BmpDecoder::Probe probe = BmpDecoder::Examine(big);
    QCOMPARE(probe.status, BmpDecoder::Status::NeedMore);
    // 1920 * 3 = 5760 bytes per row is already a multiple of 4, so there is no padding: 54 +
    // 6220800 = 6220854 bytes.
    QCOMPARE(probe.totalBytes, qsizetype(54 + 1920 * 3 * 1080));
}

void TestBmpDecoder::RefusesPicturesLargerThanAnExtenderSends_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("refused");
    // Sizes up to 4096 x 2400 pass; one more row or column fails.
    QTest::newRow("1920 x 1080") << 1920 << 1080 << false;
    QTest::newRow("DCI 4K") << 4096 << 2160 << false;
    QTest::newRow("3840 x 2400") << 3840 << 2400 << false;
    QTest::newRow("4096 x 2400, the largest") << 4096 << 2400 << false;
    // 2400 x 4096 has the same pixel count, and neither side exceeds 4096.
    QTest::newRow("on its side") << 2400 << 4096 << false;
    QTest::newRow("one row too many") << 4096 << 2401 << true;
    QTest::newRow("one column too wide") << 4097 << 10 << true;
    QTest::newRow("one row too tall") << 10 << 4097 << true;
    QTest::newRow("a hostile sender's") << 16384 << 2441 << true;
}

void TestBmpDecoder::RefusesPicturesLargerThanAnExtenderSends()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, refused);
    // The default 24 bpp headers with only the width and height changed.
    QByteArray headers = Build(BmpSpec {}).first(54);
    SetU32(headers, 18, quint32(width));
    SetU32(headers, 22, quint32(height));
    const BmpDecoder::Probe probe = BmpDecoder::Examine(headers);
    if (!refused) {
        QCOMPARE(probe.status, BmpDecoder::Status::NeedMore);
        // Only headers are given, so even an accepted size gives NeedMore, with the size already
        // known.
        QCOMPARE(probe.size, QSize(width, height));
        return;
    }
    QCOMPARE(probe.status, BmpDecoder::Status::Invalid);
    // The reason names the picture's size and the limit.
    QCOMPARE(probe.error,
        QStringLiteral("picture of %1 x %2 pixels is larger than an extender sends "
                       "(at most 4096 a side and 4096 x 2400 in all)")
            .arg(width)
            .arg(height));
}

void TestBmpDecoder::TrailingBytesAreNotPartOfThePicture()
{
    const BmpSpec s;
    const QByteArray file = Build(s);
    // The appended text also begins with "BM", and it must not be taken as part of this picture.
    const BmpDecoder::Result result = BmpDecoder::Decode(file + QByteArray("BM garbage behind the picture"));
    QCOMPARE(result.status, BmpDecoder::Status::Complete);
    QCOMPARE(result.bytesUsed, file.size());
    QCOMPARE(result.image, Expected(s));
}

void TestBmpDecoder::AlphaMaskBehindA52ByteHeader()
{
    // A 56-byte header holds all four masks; relabelled as 52 bytes, the alpha
    // mask lies just behind the header, where the pixels begin anyway.
    BmpSpec s;
    s.width = 4;
    s.height = 2;
    s.bpp = 32;
    // With a 56-byte header, Build writes 40 bytes plus the four masks and no fill, so the pixel
    // offset is 14 + 56 = 70.
    s.header = 56;
    s.compression = 6;
    s.masks = { 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u };
    QByteArray file = Build(s);
    // The header now ends at byte 66, and the alpha mask in bytes 66 to 69 lies just before the
    // pixel offset of 70.
    SetU32(file, 14, 52);
    const BmpDecoder::Result whole = BmpDecoder::Decode(file);
    QCOMPARE(whole.status, BmpDecoder::Status::Complete);
    QCOMPARE(whole.image, Expected(s));

    // Cut right after the header: the decoder must wait for the mask, never
    // read it from beyond the data it was given.
    QByteArray memory = file;
    // Puts a mask with holes into the copy, then shows only the first 66 bytes. A read past the
    // view would find that mask instead of waiting for more data.
    SetU32(memory, 66, 0xF0F0F0F0u);
    const BmpDecoder::Probe cut = BmpDecoder::Examine(QByteArrayView(memory).first(66));
    QCOMPARE(cut.status, BmpDecoder::Status::NeedMore);
    // Without the mask, the total is not yet known.
    QCOMPARE(cut.totalBytes, qsizetype(0));
}

void TestBmpDecoder::MatchesQtReaderOnItsOwnFile()
{
    QImage source(33, 17, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x * 7, y * 13, (x ^ y) * 5));
    QByteArray file;
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    // The 33-pixel rows are padded by Qt's writer, whatever bit depth it picks.
    QVERIFY(source.save(&buffer, "BMP"));
    const BmpDecoder::Result result = BmpDecoder::Decode(file);
    QCOMPARE(result.status, BmpDecoder::Status::Complete);
    QCOMPARE(result.image.convertToFormat(QImage::Format_RGB32),
        QImage::fromData(file, "BMP").convertToFormat(QImage::Format_RGB32));
    // The decoder must return BGR888 here, the format it uses for 24-bit files.
    QCOMPARE(result.image.format(), QImage::Format_BGR888);
    QCOMPARE(result.image.convertToFormat(QImage::Format_RGB32), source);
}

void TestBmpDecoder::VectorAndScalarRowsAgree_data()
{
    // Starts with every DecodesFormats row, then adds width sweeps.
    DecodesFormats_data();
    // Widths around the vector loops' steps of 4 and 16 pixels, with and
    // without row padding, in both row orders.
    for (const int bpp : { 24, 32 }) {
        for (const int width :
            { 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 19, 20, 21, 31, 32, 33, 47, 48, 49, 321 }) {
            for (const bool topDown : { false, true }) {
                // Three rows each, at 24 and 32 bpp, with no compression.
                QTest::addRow("%d bpp, %d wide%s", bpp, width, topDown ? ", top-down" : "")
                    << width << 3 << bpp << topDown << 40 << 0u << 0u << 0u << 0u << 0u << 0;
            }
        }
    }
    QTest::newRow("32 bpp bit fields, blue high, 37 wide")
        << 37 << 3 << 32 << true << 40 << 3u << 0x0000FF00u << 0x00FF0000u << 0xFF000000u << 0u << 0;
    QTest::newRow("32 bpp alpha bit fields, 23 wide") << 23 << 2 << 32 << false << 124 << 6u << 0x00FF0000u
                                                      << 0x0000FF00u << 0x000000FFu << 0xFF000000u << 0;
    // Alpha sits in the high byte in the row above and in the low byte here, with the colours
    // above it.
    QTest::newRow("32 bpp alpha low, 18 wide") << 18 << 2 << 32 << true << 124 << 6u << 0xFF000000u
                                               << 0x00FF0000u << 0x0000FF00u << 0x000000FFu << 0;
}

void TestBmpDecoder::VectorAndScalarRowsAgree()
{
    const BmpSpec s = FetchSpec();

    // The last row read ends where the buffer ends: nothing behind it.
    const QByteArray file = Build(s);
    // Heap copy of exact size, as in DecodesFormats.
    const auto exact = std::make_unique<char[]>(size_t(file.size()));
    std::memcpy(exact.get(), file.constData(), size_t(file.size()));
    const QByteArrayView bytes(exact.get(), file.size());

    // Re-enables vector rows when the function returns, including an early return through QSKIP or
    // a failed check, so later tests are not left on the scalar path.
    struct Restore
    {
        ~Restore() { BmpDecoder::SetVectorRowsAllowed(true); }
    } restore;
    // Decodes on the scalar path first; VectorRows reporting false confirms that path is in use.
    BmpDecoder::SetVectorRowsAllowed(false);
    QVERIFY(!BmpDecoder::VectorRows());
    const BmpDecoder::Result scalar = BmpDecoder::Decode(bytes);
    BmpDecoder::SetVectorRowsAllowed(true);
    // Allowing vector rows is only a permission; VectorRows stays false where the processor lacks
    // support.
    if (!BmpDecoder::VectorRows())
        QSKIP("this processor has no vector row conversion");
    const BmpDecoder::Result vector = BmpDecoder::Decode(bytes);

    QCOMPARE(scalar.status, BmpDecoder::Status::Complete);
    QCOMPARE(vector.status, BmpDecoder::Status::Complete);
    QCOMPARE(vector.bytesUsed, scalar.bytesUsed);
    QCOMPARE(vector.image.format(), scalar.image.format());
    // The scalar result is checked against Expected, and the byte comparison then holds the vector
    // result to the same pixels.
    QCOMPARE(scalar.image, Expected(s));
    // Every byte of every pixel, alpha included.
    const int pixelBytes = scalar.image.depth() / 8;
    for (int y = 0; y < s.height; ++y) {
        const uchar* v = vector.image.constScanLine(y);
        const uchar* c = scalar.image.constScanLine(y);
        // Compares raw bytes rather than pixel() values, so the fourth byte of 32-bit pixels
        // counts too.
        for (int x = 0; x < s.width; ++x)
            QVERIFY2(std::memcmp(v + x * pixelBytes, c + x * pixelBytes, size_t(pixelBytes)) == 0,
                qPrintable(
                    QStringLiteral("pixel %1,%2: vector %3, scalar %4")
                        .arg(x)
                        .arg(y)
                        .arg(
                            QByteArray(reinterpret_cast<const char*>(v + x * pixelBytes), pixelBytes).toHex())
                        .arg(QByteArray(reinterpret_cast<const char*>(c + x * pixelBytes), pixelBytes)
                                 .toHex())));
    }
}

void TestBmpDecoder::RecyclesAPictureNobodyElseHolds()
{
    BmpSpec s;
    s.width = 21;
    s.height = 5;
    const QByteArray file = Build(s);
    BmpSpec other = s;
    other.topDown = true;
    // Same size and format but the other row order, so reuse shows in the pixel address while the
    // contents change.
    const QByteArray second = Build(other);

    BmpDecoder::Result first = BmpDecoder::Decode(file);
    // first.image is the only owner of its data, the condition for reuse.
    QVERIFY(first.image.isDetached());
    const uchar* pixels = first.image.constBits();
    // Handed back alone: the same pixels are written again.
    BmpDecoder::Result again = BmpDecoder::Decode(second, std::move(first.image));
    QCOMPARE(again.status, BmpDecoder::Status::Complete);
    QCOMPARE(again.image.constBits(), pixels);
    QCOMPARE(again.image, Expected(other));

    // Still held elsewhere (a tile shows it): that picture stays as it was.
    const QImage shown = again.image;
    // Passed by copy while shown shares the buffer, so the decoder has to allocate a new one.
    BmpDecoder::Result third = BmpDecoder::Decode(file, again.image);
    QVERIFY(third.image.constBits() != shown.constBits());
    QCOMPARE(third.image, Expected(s));
    QCOMPARE(shown, Expected(other));

    // Another size or format is not reused.
    BmpSpec smaller = s;
    smaller.width = 20;
    // Twenty pixels wide instead of 21 is a different size; only the pixels are checked here.
    const BmpDecoder::Result resized = BmpDecoder::Decode(Build(smaller), std::move(third.image));
    QCOMPARE(resized.image, Expected(smaller));
    BmpSpec wider = s;
    // Going from 24 to 32 bpp changes the format from BGR888 to RGB32, so the old buffer must not
    // be reused.
    wider.bpp = 32;
    BmpDecoder::Result narrow = BmpDecoder::Decode(file);
    const uchar* narrowPixels = narrow.image.constBits();
    const BmpDecoder::Result widened = BmpDecoder::Decode(Build(wider), std::move(narrow.image));
    QVERIFY(widened.image.constBits() != narrowPixels);
    QCOMPARE(widened.image, Expected(wider));
    BmpSpec alpha = s;
    alpha.bpp = 32;
    alpha.header = 124;
    alpha.compression = 6;
    alpha.masks = { 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u };
    BmpDecoder::Result opaque = BmpDecoder::Decode(file);
    // A BGR888 picture handed in for an alpha file must come back as ARGB32.
    const BmpDecoder::Result withAlpha = BmpDecoder::Decode(Build(alpha), std::move(opaque.image));
    QCOMPARE(withAlpha.image.format(), QImage::Format_ARGB32);
    QCOMPARE(withAlpha.image, Expected(alpha));

    // A broken file leaves no picture, whatever was handed in.
    BmpDecoder::Result spare = BmpDecoder::Decode(file);
    // Sixty bytes cover the 54 header bytes but not the pixels; the handed-in picture must not
    // come back in the result.
    const BmpDecoder::Result cut = BmpDecoder::Decode(QByteArrayView(file).first(60), std::move(spare.image));
    QCOMPARE(cut.status, BmpDecoder::Status::NeedMore);
    QVERIFY(cut.image.isNull());
}

// Runs the slots with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestBmpDecoder)
#include "TestBmpDecoder.moc"
