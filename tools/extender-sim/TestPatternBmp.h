#pragma once

#include <optional>

#include <QByteArray>

class QImage;

// The pictures the simulator pushes: 24-bit bottom-up BMP files, 16:9, whose
// top-left pixel carries the frame number (red = bits 16..23, green = 8..15,
// blue = 0..7). The top-left block of up to 16 x 16 pixels has that colour, so
// the number survives a decoder that is off by a pixel; the rest are colour
// bars that move with the frame number.
class TestPatternBmp final
{
public:
    static int HeightFor(int width); // width * 9 / 16, at least 1
    static QByteArray Make(int width, quint32 frame);
    // Frame number read back from a decoded picture; nullopt for a null image.
    static std::optional<quint32> FrameNumber(const QImage& picture);
};
