/*
 * Turns wheel steps into a move of the grid, cut short so the grid stops exactly at either end.
 */
#include "preview/WallScrolling.h"

int WallScrolling::Distance(int windowHeight, int lastBottom, int firstTop, int deltaY)
{
    if (deltaY == 0)
        return 0;
    if (windowHeight >= lastBottom && firstTop >= 0)
        return 0;
    const int d = PixelsPerStep * deltaY;
    if ((lastBottom == windowHeight && deltaY > 0) || (firstTop == 0 && deltaY < 0))
        return 0;
    // Window 600, lastBottom 610, deltaY 3: d is 18, which would overshoot, so the move is 10.
    if (lastBottom - d < windowHeight)
        return lastBottom - windowHeight;
    if (firstTop - d > 0)
        return firstTop;
    return d;
}
