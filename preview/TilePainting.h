#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// Where and what a preview tile paints: the picture fitted to the tile and the
// status texts shown while it has no picture. Pure functions.
class TilePainting final
{
public:
    // The picture's whole area scaled into the tile, keeping its aspect ratio and
    // centred on the free axis.
    static QRect AspectFit(const QSize& picture, const QSize& tile);

    // "Connecting to <name>" while a connection is being attempted, "Disconnected
    // From <name>" while neither the session nor the grab channel is up, else empty.
    static QString StatusText(bool attemptingLogin, bool grabChannelUp, bool deviceConnected, const QString& name);
    // Start of the status text's baseline.
    static QPoint StatusTextOrigin(const QSize& tile);
    // Text size of the status text, in pixels.
    static double StatusTextSize(int tileWidth);

    // Text size (pixels) and baseline centre of the name label.
    static double NameLabelSize(int tileWidth);
    static QPointF NameLabelCentre(const QSize& tile);
    // Start of the name label's baseline: centred on NameLabelCentre, but never
    // starting left of the tile, where its first letters would be cut off.
    static QPointF NameLabelOrigin(const QSize& tile, qreal textWidth);
};
