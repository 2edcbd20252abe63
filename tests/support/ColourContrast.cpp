/*
 * Computes the WCAG contrast ratio: it linearises each sRGB channel, weights the channels into
 * relative luminance, and divides the lighter luminance plus 0.05 by the darker luminance plus
 * 0.05.
 */
#include "tests/support/ColourContrast.h"

#include <algorithm>
#include <cmath>

namespace {

double Luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        // Below the threshold the sRGB curve is linear, and above it the curve follows the 2.4
        // power.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

} // namespace

double ContrastRatio(QRgb a, QRgb b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The order of the arguments does not matter. Black on white gives (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
