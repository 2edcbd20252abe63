#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

// Random pixels, the same for the same seed: any change of a filter, a copy or
// a compression shows in some pixel.
QImage NoisePicture(const QSize& size, quint32 seed = 7, bool alpha = false);
// The picture as a BMP file, as an extender sends it.
QByteArray BmpBytes(const QImage& image);
// Same size and format and the same bytes in every row's pixels: QImage's ==
// overlooks what a format leaves unused, such as the fourth byte of 32-bit RGB.
bool SameBytes(const QImage& a, const QImage& b);
// How a tile has always scaled its picture: one smooth draw into the fitted size.
QImage OneSmoothDraw(const QImage& picture, const QSize& fitted);

// A BMP file written field by field, in a form the picture decoder takes.
struct BmpForm
{
    int bits = 24; // 1, 4, 8, 16, 24 or 32
    int header = 40; // the size of the header after the file's: 12, 40, 52, 56, 108 or 124
    // Channel masks: 5-6-5 for 16 bits, 8-8-8 with alpha for 32 bits (masks
    // behind a 40-byte header, or in a longer one).
    bool bitFields = false;
    QSize size { 161, 90 };
    bool topDown = false; // not with a 12-byte header
    qsizetype gap = 0; // bytes between the palette and the pixels
};
// Random palette and pixels, the same for the same seed whatever the gap.
QByteArray FormedBmp(const BmpForm& form, quint32 seed = 7);
