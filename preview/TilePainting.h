#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

#include "device/DeviceStatus.h"

class QFontMetricsF;
class QPainter;
class QStaticText;

// Where and what a preview tile paints: the picture fitted to the tile and the
// status texts shown while it has no picture. Pure functions, callable from any
// thread.
class TilePainting final
{
public:
    // The picture's whole area scaled into the tile, keeping its aspect ratio and
    // centred on the free axis.
    static QRect AspectFit(const QSize& picture, const QSize& tile);
    // The picture smoothly scaled to the size AspectFit gives it in the tile, to
    // be drawn unscaled at the fitted rectangle's corner; the picture itself when
    // it already has that size, a null picture when nothing of it would show.
    static QImage ScaleToFit(const QImage& picture, const QSize& tile);
    // Pictures ScaleToFit has scaled since the program started.
    static quint64 PicturesScaled();

    // "Connecting to <name>" while a connection is being attempted, "Disconnected
    // From <name>" while neither the session nor the grab channel is up, else empty.
    static QString StatusText(
        bool attemptingLogin, bool grabChannelUp, bool deviceConnected, const QString& name);
    // The text a tile without a picture shows: never empty, so a tile is never
    // blank without saying why. One to three lines, separated by line feeds; a
    // vanished adapter is always the last. Depends on nothing but the status.
    static QString StatusText(const DeviceStatus& status);
    // The status text's lines about the connection, the adapter's left out.
    static QString ConnectionText(const DeviceStatus& status);
    // The status says something is wrong (failed attempts, no answer, pictures
    // that cannot be read, a listener that cannot listen, a vanished adapter),
    // not that the way to the first picture is under way.
    static bool StatusIsFault(const DeviceStatus& status);
    // The smallest text a tile draws, in pixels: a tile's texts grow with it,
    // but on a narrow one they stay readable.
    static constexpr int SmallestTextSize = 9;
    // The font of a tile's texts at a text size from the functions below.
    static QFont TileFont(double size);
    // Start of the status text's baseline where no name label is above it:
    // low enough for its first line, outline and all, to be on the tile.
    static QPoint StatusTextOrigin(const QSize& tile);
    // Text size of the status text, in pixels.
    static double StatusTextSize(int tileWidth);
    // Room for a status text's line: from its start to the tile's right margin.
    static qreal StatusTextWidth(const QSize& tile);

    // A tile's text broken into lines no wider than width, so none of it is cut
    // at the tile's edge: at its line feeds, between words, and inside a word
    // only where the word alone is wider than the tile.
    static QStringList WrapLines(const QString& text, const QFontMetricsF& metrics, qreal width);
    // The lines of WrapLines that fit a tile tileHeight high with the first
    // baseline at firstBaseline, one at least, chosen as LinesInRoom does.
    static QStringList LinesInTile(
        const QString& text, const QFontMetricsF& metrics, qreal width, qreal firstBaseline, int tileHeight);
    // At most count lines of WrapLines. Where all do not fit, each of the
    // text's paragraphs in turn gets a line before the first gets more, so a
    // long name never pushes the failed attempts out of sight; the last line
    // of a paragraph cut short, or of the text, ends with a mark ("…").
    static QStringList LinesInRoom(const QString& text, const QFontMetricsF& metrics, qreal width, int count);

    // One text of a tile as it is drawn: its lines in its font, the start of
    // the first one's baseline and the step to the next.
    struct TextLines
    {
        QFont font;
        QStringList lines;
        QPointF origin;
        qreal lineStep = 0;
        // What the lines cover, outline and all, at the font's full ascent and
        // descent; empty without lines.
        QRectF Box() const;
    };
    // The least of a status a line shows: the first StateLetters letters of
    // its first word (all of a shorter one), and the mark where more follows
    // ("Disc…", "No…").
    static constexpr int StateLetters = 4;
    static QString StateWordStart(const QString& status);
    // What a tile without a picture draws: its status text and the name label
    // above it (name empty: none). The status comes first: it moves below the
    // label, and where that leaves it too few lines the label is left out.
    // Neither covers the other nor reaches past the tile; where not even the
    // status's first line fits whole, or its StateWordStart, neither has lines.
    struct StatusLayout
    {
        TextLines status;
        TextLines name;
    };
    static StatusLayout LayOutStatus(const QSize& tile, const QString& status, const QString& name);
    // What a tile with no room for a line of its status (too low, or too
    // narrow for its StateWordStart) draws instead, so that it never passes for a
    // picture, black or live: in its middle a cross for a fault, else three
    // dots. In colour on the contrasting one, as the texts are drawn; nothing
    // outside tile, and none of colour on its edge.
    static void DrawStatusMark(QPainter& painter, const QRect& tile, bool fault, const QColor& colour);

    // A picture shown this long without a newer one says how old it is.
    static constexpr int StalePictureMs = 3000;
    // "No new picture for N s" once the shown picture is StalePictureMs old,
    // else empty: an old picture never looks live.
    // With pictureError (why the newer pictures cannot be read) the line says that too.
    static QString StalePictureText(qint64 ageMs, const QString& pictureError = QString());
    // What a tile writes on its newest picture: while the shell session is
    // down and being brought back the connection's lines as the status text
    // has them, so the name and the retry stay in sight; then StalePictureText.
    // Empty for a new picture of a device that is up.
    static QString PictureNoteText(const DeviceStatus& status);
    // Start of those lines' first baseline: the line below the name label,
    // clear of it and of the grab-width overlay.
    static QPointF StalePictureOrigin(const QSize& tile);
    // Room for that line, margins alike on both sides.
    static qreal StalePictureWidth(const QSize& tile);
    // The lines of a picture's note that lie whole on the tile, outline and
    // all, from StalePictureOrigin down; the last one shown ends with a mark
    // ("…") when some are left out. None on a tile too low for one: its
    // frame alone then says the picture is old.
    static QStringList PictureNoteLines(const QString& note, const QFontMetricsF& metrics, const QSize& tile);
    // The shown picture is StalePictureMs old or more.
    static bool PictureIsOld(const DeviceStatus& status);
    // Width of the old-picture frame's line in the text colour.
    static int StaleFrameWidth(const QSize& tile);
    // Marks the picture in tile as old, whatever the tile's size: dims it and
    // frames it just inside the tile's edge with a line in colour between two
    // of the contrasting one, as the texts are drawn. A tile too small for
    // that is filled with colour. Nothing is drawn outside tile.
    static void DrawStaleFrame(QPainter& painter, const QRect& tile, const QColor& colour);

    // Text size (pixels) and baseline centre of the name label, low enough
    // for the whole label, outline and all, to be on the tile.
    static double NameLabelSize(int tileWidth);
    static QPointF NameLabelCentre(const QSize& tile);
    // Start of the name label's baseline: centred on NameLabelCentre, but never
    // starting so far left that its first letters or their outline are cut off.
    static QPointF NameLabelOrigin(const QSize& tile, qreal textWidth);
    // The name as its label shows it: whole where it fits between the tile's
    // left edge and its right margin, else cut with a mark ("…") so that a
    // cut name never reads as whole, nor as one with its neighbour's.
    static QString NameLabelText(const QString& name, const QFontMetricsF& metrics, int tileWidth);

    // Every text a tile draws goes through these: the text in its own colour on
    // a thin outline of the contrasting one, so it reads over any picture.
    static QColor OutlineColour(const QColor& text);
    // One line on the painter's font, starting at the baseline.
    static void DrawText(
        QPainter& painter, const QPointF& baseline, const QString& text, const QColor& colour);
    // A prepared text, its top left at topLeft.
    static void DrawText(
        QPainter& painter, const QPointF& topLeft, const QStaticText& text, const QColor& colour);
    // A shape's line in its own colour on an outline of the contrasting one, a
    // pixel wider each side, so shapes read over any picture as the texts do.
    // draw draws the shape with the painter's pen and brush; the brush is fill.
    static void DrawOutlined(QPainter& painter, const QColor& line, qreal width, const QColor& fill,
        const std::function<void()>& draw);
};
