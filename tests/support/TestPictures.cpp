/*
 * Makes test pictures and BMP bytes: seeded noise images, Qt-encoded BMPs, and hand-built BMP
 * files whose header, depth, masks, palette and gap a BmpForm sets. Seeded generators make the
 * same seed give the same bytes every run. SameBytes compares pixels ignoring row padding;
 * OneSmoothDraw scales with one smooth draw.
 */
#include "tests/support/TestPictures.h"

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

QImage NoisePicture(const QSize& size, quint32 seed, bool alpha)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = alpha ? random.generate() : (random.generate() | 0xFF000000u);
    }
    return image;
}

QByteArray BmpBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP"))
        return {};
    return bytes;
}

bool SameBytes(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    // Only pixel bytes count, not padding: width 5 at depth 1 gives (5 + 7) / 8 = 1 byte, width 3
    // at depth 32 gives 12.
    const qsizetype used = (qsizetype(a.width()) * a.depth() + 7) / 8;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(used)) != 0)
            return false;
    return true;
}

QImage OneSmoothDraw(const QImage& picture, const QSize& fitted)
{
    const bool alpha = picture.hasAlphaChannel();
    QImage scaled(fitted, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (alpha)
        scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    // Source copies the drawn pixels, alpha included, instead of blending them over the fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), fitted), picture);
    return scaled;
}

QByteArray FormedBmp(const BmpForm& form, quint32 seed)
{
    // A 12-byte header takes the OS/2 layout: 16-bit width and height, 3-byte palette entries.
    const bool os2 = form.header == 12;
    const bool alpha = form.bitFields && form.bits == 32;
    // For example, a 40-byte header with 16-bit masks puts the palette at max(54, 54 + 12) = 66.
    const int maskCount = alpha ? 4 : 3;
    // The masks follow the header's first 40 bytes, behind a header too short to hold them.
    const qsizetype afterHeaders
        = std::max<qsizetype>(14 + form.header, form.bitFields ? 54 + 4 * maskCount : 0);
    const int paletteEntry = os2 ? 3 : 4;
    // Only depths up to 8 have a palette: 8 bits gives 256 entries, 1024 bytes at 4 each.
    const int paletteCount = form.bits <= 8 ? 1 << form.bits : 0;
    const qsizetype pixels = afterHeaders + qsizetype(paletteCount) * paletteEntry + form.gap;
    // Rows are padded to 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16.
    const qsizetype stride = ((qsizetype(form.size.width()) * form.bits + 31) / 32) * 4;
    const qsizetype total = pixels + stride * form.size.height();

    QByteArray bytes(total, '\0');
    uchar* p = reinterpret_cast<uchar*>(bytes.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(quint32(total), p + 2);
    qToLittleEndian<quint32>(quint32(pixels), p + 10);
    uchar* dib = p + 14;
    qToLittleEndian<quint32>(quint32(form.header), dib);
    if (os2) {
        qToLittleEndian<quint16>(quint16(form.size.width()), dib + 4);
        qToLittleEndian<quint16>(quint16(form.size.height()), dib + 6);
        qToLittleEndian<quint16>(1, dib + 8);
        qToLittleEndian<quint16>(quint16(form.bits), dib + 10);
    } else {
        qToLittleEndian<qint32>(form.size.width(), dib + 4);
        qToLittleEndian<qint32>(form.topDown ? -form.size.height() : form.size.height(), dib + 8);
        qToLittleEndian<quint16>(1, dib + 12);
        qToLittleEndian<quint16>(quint16(form.bits), dib + 14);
        // An alpha mask behind the header needs its own kind of compression.
        const quint32 compression = !form.bitFields ? 0 : alpha && form.header < 56 ? 6 : 3;
        qToLittleEndian<quint32>(compression, dib + 16);
    }
    if (form.bitFields) {
        // Masks sit at header offset 40: inside a longer header, right after a 40-byte one.
        const quint32 masks[4]
            = { form.bits == 16 ? 0xF800u : 0x00FF0000u, form.bits == 16 ? 0x07E0u : 0x0000FF00u,
                  form.bits == 16 ? 0x001Fu : 0x000000FFu, alpha ? 0xFF000000u : 0u };
        for (int i = 0; i < maskCount; ++i)
            qToLittleEndian<quint32>(masks[i], dib + 40 + 4 * i);
    }
    QRandomGenerator random(seed);
    uchar* palette = p + afterHeaders;
    for (qsizetype i = 0; i < qsizetype(paletteCount) * paletteEntry; ++i)
        palette[i] = uchar(random.generate());
    // The gap holds what a writer might leave there: anything.
    std::fill(p + pixels - form.gap, p + pixels, uchar(0xA5));
    const qsizetype used = (qsizetype(form.size.width()) * form.bits + 7) / 8;
    // Only each row's used bytes get noise; padding stays zero, e.g. width 5 at 4 bits fills 3 of
    // 4 bytes.
    for (int row = 0; row < form.size.height(); ++row)
        for (qsizetype i = 0; i < used; ++i)
            p[pixels + row * stride + i] = uchar(random.generate());
    return bytes;
}
