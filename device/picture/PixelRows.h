#pragma once

#include <QRgb>

// Conversion of one row of 24-bit pixels in BMP byte order (blue, green, red)
// to opaque 32-bit pixels. Pure functions, callable from any thread.
class PixelRows final
{
public:
    PixelRows() = delete;

    // Whether this processor has the vector instructions the fast paths use.
    static bool VectorAvailable();
    // width pixels from src to dst; vector only when VectorAvailable(). Reads
    // no byte past the row's 3 * width.
    static void Bgr24ToRgb32(const uchar* src, QRgb* dst, int width, bool vector);
};
