/*
 * Builds the simulator's test pictures as complete in-memory BMP files and reads the frame number
 * back from a decoded one. Make fills in the 54 bytes of file and info header and builds one row
 * of colour bars. It also builds a copy of that row whose first pixels carry the frame colour,
 * then copies those two rows into the pixel area bottom-up. FrameNumber undoes the colour packing
 * from the decoded top-left pixel.
 */
#include "tools/extender-sim/TestPatternBmp.h"

#include <algorithm>
#include <cstring>

#include <QImage>
#include <QtEndian>

namespace {

void PutLe16(char* at, quint16 value)
{
    qToLittleEndian(value, at);
}

void PutLe32(char* at, quint32 value)
{
    qToLittleEndian(value, at);
}

constexpr int kBlock = 16;
// The 14-byte file header plus the 40-byte info header; the pixels start right after them, which
// is the offset written at byte 10.
constexpr int kHeaderSize = 14 + 40;

} // namespace

int TestPatternBmp::HeightFor(int width)
{
    // For example, width 320 gives 180, while width 1 gives 0 and is raised to 1.
    return std::max(1, width * 9 / 16);
}

QByteArray TestPatternBmp::Make(int width, quint32 frame)
{
    width = std::max(1, width);
    const int height = HeightFor(width);
    // BMP rows hold 3 bytes per pixel, padded up to a multiple of 4 bytes; width 5 gives 15 bytes,
    // rounded to 16.
    const int stride = (width * 3 + 3) & ~3;
    const quint32 imageSize = quint32(stride) * quint32(height);
    QByteArray file(kHeaderSize + qsizetype(imageSize), '\0');
    char* d = file.data();
    d[0] = 'B';
    d[1] = 'M';
    PutLe32(d + 2, quint32(file.size()));
    PutLe32(d + 10, kHeaderSize);
    PutLe32(d + 14, 40);
    PutLe32(d + 18, quint32(width));
    PutLe32(d + 22, quint32(height)); // positive: bottom-up rows
    PutLe16(d + 26, 1);
    PutLe16(d + 28, 24);
    PutLe32(d + 30, 0); // no compression
    PutLe32(d + 34, imageSize);
    PutLe32(d + 38, 2835);
    PutLe32(d + 42, 2835);

    static const quint8 bars[8][3] = { { 255, 255, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 0, 255, 0 },
        { 255, 0, 255 }, { 255, 0, 0 }, { 0, 0, 255 }, { 32, 32, 32 } };
    // One row of moving bars (BGR), reused for every row.
    QByteArray barRow(stride, '\0');
    const int barWidth = std::max(1, width / 8);
    // The bars slide 4 pixels per frame and the pattern repeats every width frames; the % 8 keeps
    // the bar index in the table for any shift.
    const int shift = int(frame % quint32(width)) * 4;
    for (int x = 0; x < width; ++x) {
        const quint8* c = bars[((x + shift) / barWidth) % 8];
        // The table is written as RGB, and the bytes go out blue, green, red because BMP stores
        // pixels that way.
        barRow[x * 3] = char(c[2]);
        barRow[x * 3 + 1] = char(c[1]);
        barRow[x * 3 + 2] = char(c[0]);
    }
    QByteArray blockRow = barRow;
    const int blockWidth = std::min(width, kBlock);
    for (int x = 0; x < blockWidth; ++x) {
        // Only the low 24 bits of the frame are stored, so frame 0x01020304 reads back as
        // 0x020304.
        blockRow[x * 3] = char(frame & 0xFF);
        blockRow[x * 3 + 1] = char((frame >> 8) & 0xFF);
        blockRow[x * 3 + 2] = char((frame >> 16) & 0xFF);
    }
    const int blockHeight = std::min(height, kBlock);
    char* pixels = d + kHeaderSize;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // With a positive height, file row 0 is the bottom of the picture, so the block rows are
        // the last ones in the file.
        const int imageRow = height - 1 - fileRow;
        const QByteArray& row = imageRow < blockHeight ? blockRow : barRow;
        std::memcpy(pixels + qsizetype(fileRow) * stride, row.constData(), size_t(stride));
    }
    return file;
}

std::optional<quint32> TestPatternBmp::FrameNumber(const QImage& picture)
{
    if (picture.isNull()) {
        return std::nullopt;
    }
    // Pixel (0,0) of a decoded image is the top-left one, which is where the block sits.
    const QRgb p = picture.pixel(0, 0);
    return (quint32(qRed(p)) << 16) | (quint32(qGreen(p)) << 8) | quint32(qBlue(p));
}
