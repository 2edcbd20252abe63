/*
 * Computes the wall's grid: Columns picks the column count, Compute turns it into rows and 16:9
 * cells for a window width, and TileRect places each position. CheckWindowSize fits the window's
 * outer bounds to the screen's work area, taking the grid height from the layout.
 */
#include "preview/TileGridGeometry.h"

#include <cmath>

QRect TileGridGeometry::Layout::TileRect(int position) const
{
    if (columns < 1 || position < 0)
        return {};
    // With 3 columns, position 5 lands in column 2 of row 1.
    return QRect((position % columns) * tileWidth, (position / columns) * tileHeight, tileWidth, tileHeight);
}

int TileGridGeometry::Layout::GridHeight() const
{
    return rows * tileHeight;
}

int TileGridGeometry::Columns(int deviceCount, bool allOnScreen, int deviceColumns)
{
    if (allOnScreen) {
        const int root = int(std::ceil(std::sqrt(double(std::max(deviceCount, 0)))));
        // Up to four devices share one row (a root below 3); 5 devices give ceil(2.24) = 3
        // columns, and 10 give 4. No devices give 0 columns.
        return root < 3 ? std::max(deviceCount, 0) : root;
    }
    return std::max(deviceColumns, 1);
}

TileGridGeometry::Layout TileGridGeometry::Compute(
    int deviceCount, int windowWidth, bool allOnScreen, int deviceColumns)
{
    Layout layout;
    layout.columns = Columns(deviceCount, allOnScreen, deviceColumns);
    // Zero columns leave rows and tileWidth at 0 instead of dividing by zero.
    if (layout.columns > 0) {
        layout.rows = int(std::ceil(double(std::max(deviceCount, 0)) / layout.columns));
        layout.tileWidth = std::max(windowWidth, 0) / layout.columns;
    }
    // 9 × 0.0625 is 9/16: a 960-pixel cell is 540 high.
    layout.tileHeight = int(layout.tileWidth * 9 * 0.0625);
    return layout;
}

int TileGridGeometry::AvailableHeight(const QRect& available)
{
    // The work area's height less its top, as the window has always measured it.
    return available.height() - available.top();
}

QRect TileGridGeometry::CheckWindowSize(bool create, const QRect& bounds, const QRect& screenAvailable,
    const QRect& screen0Available, int gridHeight)
{
    QRect result = bounds;
    const int available = AvailableHeight(screenAvailable);
    if (!create) {
        // A grid shorter than the usable height sets the window to the grid's height; otherwise
        // only a window taller than that height is cut down to it.
        if (gridHeight < available)
            result.setHeight(gridHeight);
        else if (result.height() > available)
            result.setHeight(available);
        return result;
    }
    if (available < result.height())
        result.moveTop(screenAvailable.top() + TitleBarHeight);
    if (result.height() > screen0Available.height()) {
        result.moveTop(screenAvailable.top());
        result.setHeight(available);
    }
    if (result.width() > screen0Available.width()) {
        result.moveLeft(screenAvailable.left());
        result.setWidth(screenAvailable.width() - screenAvailable.left());
    }
    return result;
}
