#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Random pixels, the same for the same seed: any change of a filter, a copy or
// a compression shows in some pixel.
QImage NoisePicture(const QSize& size, quint32 seed = 7, bool alpha = false);
// The picture as a BMP file, as an extender sends it.
QByteArray BmpBytes(const QImage& image);
// How a tile has always scaled its picture: one smooth draw into the fitted size.
QImage OneSmoothDraw(const QImage& picture, const QSize& fitted);
