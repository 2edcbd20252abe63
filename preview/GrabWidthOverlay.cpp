/*
 * Lays out the grab-width overlay in natural 510 by 90 coordinates and maps them onto a tile.
 * Labels gives the five widths, and LabelX and CircleX place them. HitOption scales those same
 * positions by the drawn width to turn a click into an option index. Place chooses the drawn size
 * that HitOption assumes, so both must shrink the overlay the same way on a tile narrower than
 * 510. StepFade moves the fill by 10 toward 50 or 0 and reports when its timer can stop.
 */
#include "preview/GrabWidthOverlay.h"

#include <cmath>

namespace {

constexpr int OptionOffsets[GrabWidthOverlay::Options] = { -200, -100, 0, 100, 200 };
constexpr int Divisors[GrabWidthOverlay::Options] = { 8, 6, 4, 2, 1 };
constexpr double BandFactor = 0.61111111111111;

} // namespace

QString GrabWidthOverlay::Title()
{
    return QStringLiteral("Select the Desired Capture Resolution");
}

QStringList GrabWidthOverlay::Labels(int hRes)
{
    QStringList labels;
    // Integer division, so hRes 1920 gives 240, 320, 480, 960 and 1920; a small hRes can give
    // repeated labels.
    for (const int divisor : Divisors)
        labels.append(QString::number(hRes / divisor));
    return labels;
}

int GrabWidthOverlay::LabelX(int option)
{
    return TitleX + OptionOffsets[option];
}

double GrabWidthOverlay::CircleX(int option, const QString& label)
{
    // Half the label's character count times the text size estimates half its width; for hRes
    // 1920, option 0 ("240") gives 55 - 24 - 5 = 26.
    return LabelX(option) - LabelTextSize * double(label.size()) * 0.5 - 5;
}

int GrabWidthOverlay::FilledOption(int hRes, int grabResolution)
{
    const QStringList labels = Labels(hRes);
    // indexOf returns the first match, so when labels repeat, the lowest such option is the one
    // filled.
    return int(labels.indexOf(QString::number(grabResolution)));
}

int GrabWidthOverlay::WidthFor(int option, int hRes)
{
    // For non-negative hRes these truncated quotients equal the integer divisions in Labels, so
    // WidthFor and FilledOption agree on each option.
    switch (option) {
    case 0:
        return int(std::trunc(hRes * 0.125));
    case 1:
        return int(std::trunc(hRes / 6.0));
    case 2:
        return int(std::trunc(hRes * 0.25));
    case 3:
        return int(std::trunc(hRes * 0.5));
    default:
        return hRes;
    }
}

GrabWidthOverlay::Fade GrabWidthOverlay::StepFade(int fill, bool moused)
{
    if (moused)
        return fill < FadeMax ? Fade { fill + FadeStep, false } : Fade { fill, true };
    return fill > 0 ? Fade { fill - FadeStep, false } : Fade { fill, true };
}

GrabWidthOverlay::Placement GrabWidthOverlay::Place(const QSize& tile)
{
    const int w = tile.width();
    const double h = tile.height();
    if (Width <= w)
        return { QPoint(int(std::trunc((w - Width) * 0.5)), int(std::trunc(h - h * 0.3))),
            QSize(Width, Height) };
    // A narrower tile gets the overlay scaled to its width at the 510:90 ratio and placed higher:
    // a 400 by 300 tile draws it 400 by 70 with its top at 180.
    return { QPoint(0, int(std::trunc(h - h * 0.4))),
        QSize(w, int(std::trunc(w / (double(Width) / Height)))) };
}

bool GrabWidthOverlay::Contains(const QPoint& overlayTopLeft, int x, int y)
{
    return overlayTopLeft.x() < x && x < overlayTopLeft.x() + Width && overlayTopLeft.y() < y
        && y < overlayTopLeft.y() + Height;
}

int GrabWidthOverlay::HitOption(int dx, int dy, int tileWidth, int hRes)
{
    const double ow = Width;
    const double oh = Height;
    double sw = ow;
    double sh = oh;
    // Same scaling as Place, so the zones line up with what was drawn.
    if (Width > tileWidth) {
        sw = tileWidth;
        sh = tileWidth / (ow / oh);
    }
    // At natural height 90 the accepted band runs from 46.75 to 66 below the overlay's top, and it
    // scales with the drawn height.
    if (!(sh * BandFactor - sh * 0.15 * BandFactor < dy && dy < sh * BandFactor + sh * 0.2 * BandFactor))
        return -1;
    const QStringList labels = Labels(hRes);
    // Every zone's right edge is measured with the last label's length.
    const double lastLength = double(labels.last().size());
    for (int k = 0; k < Options; ++k) {
        // Natural x positions are scaled by sw/ow; for hRes 1920 at natural size, option 0 spans
        // 21 to 87.
        const double left = ((CircleX(k, labels[k]) - 5) / ow) * sw;
        const double right = ((LabelTextSize * lastLength * 0.5 + LabelX(k)) / ow) * sw;
        if (left < dx && dx < right)
            return k;
    }
    return -1;
}
