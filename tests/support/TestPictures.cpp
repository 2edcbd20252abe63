#include "tests/support/TestPictures.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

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

QImage OneSmoothDraw(const QImage& picture, const QSize& fitted)
{
    const bool alpha = picture.hasAlphaChannel();
    QImage scaled(fitted, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (alpha)
        scaled.fill(Qt::transparent);
    QPainter painter(&scaled);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), fitted), picture);
    return scaled;
}
