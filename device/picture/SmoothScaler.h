#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

// Smooth scaling of a picture to a tile, on the calling thread alone. Qt's
// raster engine hands a smooth draw of many rows to its global thread pool and
// waits for it; drawing in bands of fewer rows keeps the work on the caller and
// gives the same pixels. Callable from any thread; a 24-bit picture is widened
// to 32 bits first, row by row as the bands need them, in memory each thread
// keeps for it.
class SmoothScaler final
{
public:
    // Rows drawn at once: below the height at which the raster engine splits a draw.
    static constexpr int BandRows = 64;

    // The picture's whole area scaled into the tile, keeping its aspect ratio and
    // centred on the free axis.
    static QRect AspectFit(const QSize& picture, const QSize& tile);
    // The format a scaled copy of picture is made in.
    static QImage::Format ScaledFormat(const QImage& picture);
    // Scales picture over the whole of target, which has ScaledFormat(picture);
    // the same filter as a smooth drawImage of picture into target's rectangle.
    static void ScaleInto(const QImage& picture, QImage& target);
};
