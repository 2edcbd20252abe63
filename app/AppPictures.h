#pragma once

#include <QImage>

// The pictures that ship with the program, loaded from its resources on first
// use and cached. A null picture means the resource could not be loaded; the
// next call tries again. Main thread.
QImage QRLTransparent();
QImage x512WhiteQRLWhiteVantrelNoButton();
