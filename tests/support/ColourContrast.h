#pragma once

#include <QRgb>

// WCAG contrast ratio of two colours, 1 (none) to 21 (black on white): 4.5 is
// the least for body text, 3 for large text.
double ContrastRatio(QRgb a, QRgb b);
