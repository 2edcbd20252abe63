#pragma once

// How far one wheel event moves the wall's tiles. Pure function.
class WallScrolling final
{
public:
    static constexpr int PixelsPerStep = 6;

    // Distance the tiles move up (negative: down) for deltaY wheel steps, in a
    // window windowHeight high whose last tile ends at lastBottom and whose first
    // tile's top is firstTop. The grid stops exactly at either end.
    static int Distance(int windowHeight, int lastBottom, int firstTop, int deltaY);
};
