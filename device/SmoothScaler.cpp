/*
 * Fits and scales pictures into tiles. AspectFit computes the letterboxed rectangle with 64-bit
 * integer arithmetic, so large products cannot overflow int. ScaledFormat picks a 32-bit format
 * that keeps alpha only when the picture has it. ScaleInto paints the whole picture over the
 * target in row bands with smooth filtering.
 */
#include "device/SmoothScaler.h"

#include <algorithm>

#include <QPainter>

QRect SmoothScaler::AspectFit(const QSize& picture, const QSize& tile)
{
    const qint64 pw = picture.width();
    const qint64 ph = picture.height();
    const qint64 w = tile.width();
    const qint64 h = tile.height();
    const double tileRatio = double(w) / double(h);
    const double pictureRatio = double(pw) / double(ph);
    if (pictureRatio > tileRatio) {
        // With 1920x1080 into 400x400: 1.78 > 1, so dh = 1080*400/1920 = 225 and y = (400-225)/2 =
        // 87, giving QRect(0, 87, 400, 225).
        const qint64 dh = pw == 0 ? 0 : (ph * w) / pw;
        return QRect(0, int((h - dh) / 2), int(w), int(dh));
    }
    if (tileRatio > pictureRatio) {
        const qint64 dw = ph == 0 ? 0 : (pw * h) / ph;
        return QRect(int((w - dw) / 2), 0, int(dw), int(h));
    }
    // Equal ratios fill the whole tile.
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
    const QRect whole = target.rect();
    QPainter painter(&target);
    // Source mode copies the picture's pixels, alpha included, instead of blending them over what
    // the target already holds.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Each band maps the whole picture onto the whole target and is clipped to
    // its rows, so every pixel is computed as in one draw.
    for (int top = 0; top < whole.height(); top += BandRows) {
        // The min trims the last band to the rows that remain.
        painter.setClipRect(QRect(0, top, whole.width(), std::min(BandRows, whole.height() - top)));
        painter.drawImage(whole, picture);
    }
}
