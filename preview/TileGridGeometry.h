#pragma once

#include <QRect>

// The wall's arithmetic: columns, rows and tile cells for a device count and a
// window width, and how the main window is fitted to its screen. Pure functions.
class TileGridGeometry final
{
public:
    struct Layout
    {
        int columns = 0;
        int rows = 0;
        int tileWidth = 0;
        int tileHeight = 0;

        // Cell of the tile at a grid position (row by row, left to right).
        QRect TileRect(int position) const;
        int GridHeight() const;
    };

    // Columns for n devices: all on screen derives them from n (up to four share a
    // row); otherwise the configured count, where anything below 1 counts as 1.
    static int Columns(int deviceCount, bool allOnScreen, int deviceColumns);
    // 16:9 cells as wide as the window's width allows; left-over pixels stay empty.
    static Layout Compute(int deviceCount, int windowWidth, bool allOnScreen, int deviceColumns);

    // Height the window may use on a screen whose work area is given.
    static int AvailableHeight(const QRect& available);
    // New outer bounds of the main window. create: keep a new window on its screen;
    // otherwise fit its height to a grid of gridHeight pixels.
    static QRect CheckWindowSize(bool create, const QRect& bounds, const QRect& screenAvailable,
        const QRect& screen0Available, int gridHeight);

    // Room allowed for a title bar when the window is placed.
    static constexpr int TitleBarHeight = 50;
};
