#include "device/picture/SmoothScaler.h"

#include <algorithm>
#include <utility>

#include <QPainter>

#include "device/picture/PixelRows.h"

namespace {

// Source rows a smooth draw of the whole picture onto target rows [top, bottom)
// reads, with a row to spare on each side for rounding.
std::pair<int, int> SourceRows(int top, int bottom, int pictureRows, int targetRows)
{
    const qint64 from = qint64(top) * pictureRows / targetRows - 2;
    const qint64 to = (qint64(bottom) * pictureRows + targetRows - 1) / targetRows + 2;
    return { int(std::clamp<qint64>(from, 0, pictureRows)), int(std::clamp<qint64>(to, 0, pictureRows)) };
}

// A 32-bit picture of the given size, one per thread and reused: the rows of
// a 24-bit picture are widened into it band by band, only those a band reads.
QImage& WideRows(const QSize& size)
{
    thread_local QImage wide;
    if (wide.size() != size)
        wide = QImage(size, QImage::Format_RGB32);
    return wide;
}

} // namespace

QRect SmoothScaler::AspectFit(const QSize& picture, const QSize& tile)
{
    const qint64 pw = picture.width();
    const qint64 ph = picture.height();
    const qint64 w = tile.width();
    const qint64 h = tile.height();
    const double tileRatio = double(w) / double(h);
    const double pictureRatio = double(pw) / double(ph);
    if (pictureRatio > tileRatio) {
        const qint64 dh = pw == 0 ? 0 : (ph * w) / pw;
        return QRect(0, int((h - dh) / 2), int(w), int(dh));
    }
    if (tileRatio > pictureRatio) {
        const qint64 dw = ph == 0 ? 0 : (pw * h) / ph;
        return QRect(int((w - dw) / 2), 0, int(dw), int(h));
    }
    return QRect(0, 0, int(w), int(h));
}

QImage::Format SmoothScaler::ScaledFormat(const QImage& picture)
{
    return picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

void SmoothScaler::ScaleInto(const QImage& picture, QImage& target)
{
    if (picture.isNull() || target.isNull())
        return;
    if (target.hasAlphaChannel())
        target.fill(Qt::transparent);
    // Qt's smooth draw from 24-bit pixels takes another, coarser path when it
    // shrinks by more than half; from 32-bit rows it gives the tile's look.
    const bool narrow = picture.format() == QImage::Format_BGR888;
    QImage* wide = narrow ? &WideRows(picture.size()) : nullptr;
    if (wide && wide->isNull())
        return;
    const QImage& source = wide ? *wide : picture;
    const QRect whole = target.rect();
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Each band maps the whole picture onto the whole target and is clipped to
    // its rows, so every pixel is computed as in one draw.
    int widened = 0;
    for (int top = 0; top < whole.height(); top += BandRows) {
        const int rows = std::min(BandRows, whole.height() - top);
        if (wide) {
            const auto [from, to] = SourceRows(top, top + rows, picture.height(), whole.height());
            uchar* bits = wide->bits();
            for (int y = std::max(from, widened); y < to; ++y)
                PixelRows::Bgr24ToRgb32(picture.constScanLine(y),
                    reinterpret_cast<QRgb*>(bits + qsizetype(y) * wide->bytesPerLine()), picture.width(),
                    PixelRows::VectorAvailable());
            widened = std::max(widened, to);
        }
        painter.setClipRect(QRect(0, top, whole.width(), rows));
        painter.drawImage(whole, source);
    }
}
