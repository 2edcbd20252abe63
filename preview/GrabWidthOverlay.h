#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// The grab-width overlay of a preview tile: its layout at natural size, the five
// widths offered for a source width, the fade, where it sits on the tile and the
// hit test of a click. Pure functions; the tile draws and wires them.
class GrabWidthOverlay final
{
public:
    static constexpr int Width = 510;
    static constexpr int Height = 90;
    static constexpr int PanelWidth = 500;
    static constexpr int PanelHeight = 80;
    static constexpr int Options = 5;
    static constexpr int TitleX = 255;
    static constexpr int TitleY = 25;
    static constexpr int TitleTextSize = 20;
    static constexpr int LabelY = 60;
    static constexpr int LabelTextSize = 16;
    static constexpr int CircleY = 55;
    static constexpr int CircleSize = 10;
    static constexpr int FadeStep = 10;
    static constexpr int FadeMax = 50;
    static constexpr int FadeIntervalMs = 250;
    static constexpr int MouseIdleMs = 3000;

    static QString Title();
    // Labels of the five options: 1/8, 1/6, 1/4, 1/2 and all of hRes.
    static QStringList Labels(int hRes);
    // Centre of option k's label (0-based), on its baseline.
    static int LabelX(int option);
    // Centre of option k's circle: just left of the label's estimated left edge.
    static double CircleX(int option, const QString& label);
    // The option whose label equals the grab width, or -1.
    static int FilledOption(int hRes, int grabResolution);
    // The grab width option k stands for.
    static int WidthFor(int option, int hRes);

    struct Fade
    {
        int fill = 0;
        bool stopTimer = false;
    };
    // One step of the fade toward 50 (pointer over the tile) or 0.
    static Fade StepFade(int fill, bool moused);

    struct Placement
    {
        QPoint topLeft;
        QSize drawn;
    };
    // Where a paint puts the overlay on a tile of the given size.
    static Placement Place(const QSize& tile);
    // A click at (x, y) lies inside the overlay's natural-size box (edges excluded).
    static bool Contains(const QPoint& overlayTopLeft, int x, int y);
    // The option hit by a click at (dx, dy) from the overlay's corner on a tile
    // tileWidth wide, or -1.
    static int HitOption(int dx, int dy, int tileWidth, int hRes);
};
