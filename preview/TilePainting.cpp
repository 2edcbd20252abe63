#include "preview/TilePainting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "device/picture/SmoothScaler.h"

namespace {

std::atomic<quint64> s_picturesScaled { 0 };

// Kept free at the tile's right edge, as at the old-picture line's left; the
// text's outline takes a pixel either side.
constexpr double RightMargin = 0.03;
constexpr qreal OutlineWidth = 2;

// One pixel all round: thin enough to keep small texts legible.
const QPointF OutlineShifts[]
    = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { -1, 0 }, { 1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 } };

template <typename Draw> void Outlined(QPainter& painter, const QColor& colour, Draw draw)
{
    const QPen pen = painter.pen();
    painter.setPen(TilePainting::OutlineColour(colour));
    for (const QPointF& shift : OutlineShifts)
        draw(shift);
    painter.setPen(colour);
    draw(QPointF());
    painter.setPen(pen);
}

// The session is up but the extender has not answered within the login
// grace: a hung extender's kernel may accept session after session.
bool NotAnswering(const DeviceStatus& status)
{
    return status.SessionUp && !status.Answered && status.AnswerOverdue;
}

} // namespace

QRect TilePainting::AspectFit(const QSize& picture, const QSize& tile)
{
    return SmoothScaler::AspectFit(picture, tile);
}

QImage TilePainting::ScaleToFit(const QImage& picture, const QSize& tile)
{
    const QSize fitted = AspectFit(picture.size(), tile).size();
    if (picture.isNull() || fitted.isEmpty())
        return {};
    if (fitted == picture.size())
        return picture;
    ++s_picturesScaled;
    // The same filter a smooth drawImage into the fitted rectangle uses, so the
    // tile looks as it did when it scaled at every paint.
    QImage scaled(fitted, SmoothScaler::ScaledFormat(picture));
    SmoothScaler::ScaleInto(picture, scaled);
    return scaled;
}

quint64 TilePainting::PicturesScaled()
{
    return s_picturesScaled.load();
}

QString TilePainting::StatusText(
    bool attemptingLogin, bool grabChannelUp, bool deviceConnected, const QString& name)
{
    if (attemptingLogin)
        return QStringLiteral("Connecting to ") + name;
    if (!grabChannelUp && !deviceConnected)
        return QStringLiteral("Disconnected From ") + name;
    return {};
}

QString TilePainting::StatusText(const DeviceStatus& status)
{
    const QString text = ConnectionText(status);
    if (status.MissingAdapter.isEmpty())
        return text;
    return text + QStringLiteral("\nAdapter %1 is gone; using the system's route").arg(status.MissingAdapter);
}

namespace {

// What the connection's lines say, and whether that is a fault rather than
// the way to the first picture: one decision for the text and the mark.
struct ConnectionSaid
{
    QString text;
    bool fault = false;
};

ConnectionSaid SayConnection(const DeviceStatus& status)
{
    const QString failed = status.FailedAttempts == 1
        ? QStringLiteral("1 attempt failed")
        : QStringLiteral("%1 attempts failed").arg(status.FailedAttempts);
    if (status.AttemptingLogin) {
        QString text = QStringLiteral("Connecting to ") + status.Name;
        if (status.FailedAttempts > 0)
            text += QLatin1Char('\n') + failed;
        return { text, status.FailedAttempts > 0 };
    }
    // The session's own state: it can drop without a disconnection event.
    if (!status.GrabSessionUp && !status.SessionUp) {
        QString text = QStringLiteral("Disconnected From ") + status.Name;
        if (status.FailedAttempts > 0)
            text += QLatin1Char('\n') + failed
                + (status.RetryPending ? QStringLiteral(", trying again") : QString());
        return { text, true };
    }
    if (!status.ListenError.isEmpty())
        return { QStringLiteral("Cannot listen for pictures: ") + status.ListenError, true };
    if (NotAnswering(status)) {
        QString text = QStringLiteral("No answer from ") + status.Name;
        if (status.FailedAttempts > 0)
            text += QLatin1Char('\n') + failed;
        return { text, true };
    }
    if (!status.ParametersLoaded)
        return { QStringLiteral("Logging in to ") + status.Name, false };
    // Kept through the capture's restarts: the reason stays until a picture is read.
    if (!status.PictureError.isEmpty())
        return { QStringLiteral("Cannot read pictures from %1: %2").arg(status.Name, status.PictureError),
            true };
    if (!status.GrabSessionUp)
        return { QStringLiteral("Starting the picture grab on ") + status.Name, false };
    return { QStringLiteral("Waiting for pictures from ") + status.Name, false };
}

} // namespace

QString TilePainting::ConnectionText(const DeviceStatus& status)
{
    return SayConnection(status).text;
}

bool TilePainting::StatusIsFault(const DeviceStatus& status)
{
    return !status.MissingAdapter.isEmpty() || SayConnection(status).fault;
}

QFont TilePainting::TileFont(double size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(std::max(qRound(size), 1));
    return font;
}

QPoint TilePainting::StatusTextOrigin(const QSize& tile)
{
    const QFontMetricsF metrics(TileFont(StatusTextSize(tile.width())));
    return QPoint(int(std::trunc(tile.width() * 0.15)),
        std::max(int(std::trunc(tile.height() * 0.25)), int(std::ceil(metrics.ascent() + OutlineWidth / 2))));
}

double TilePainting::StatusTextSize(int tileWidth)
{
    return std::max(tileWidth / 30.0, double(SmallestTextSize));
}

qreal TilePainting::StatusTextWidth(const QSize& tile)
{
    return std::max(tile.width() * (1 - RightMargin) - StatusTextOrigin(tile).x() - OutlineWidth, 1.0);
}

QStringList TilePainting::WrapLines(const QString& text, const QFontMetricsF& metrics, qreal width)
{
    const auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; };
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (fits(longer)) {
                line = longer;
                continue;
            }
            if (!line.isEmpty())
                lines.append(line);
            // A word wider than the room is cut where it must be, never lost.
            // A line holds at least one whole character, never half of one.
            const auto firstLength
                = [](const QString& text) { return text.size() > 1 && text.at(0).isHighSurrogate() ? 2 : 1; };
            QString rest = word;
            while (rest.size() > firstLength(rest) && !fits(rest)) {
                qsizetype take = rest.size() - 1;
                while (take > firstLength(rest) && !fits(rest.left(take)))
                    --take;
                if (rest.at(take - 1).isHighSurrogate())
                    --take;
                lines.append(rest.left(take));
                rest = rest.mid(take);
            }
            line = rest;
        }
        lines.append(line);
    }
    return lines;
}

QStringList TilePainting::LinesInTile(
    const QString& text, const QFontMetricsF& metrics, qreal width, qreal firstBaseline, int tileHeight)
{
    const qreal room = tileHeight - firstBaseline - metrics.descent();
    return LinesInRoom(text, metrics, width, std::max(1, int(std::floor(room / metrics.lineSpacing())) + 1));
}

QStringList TilePainting::LinesInRoom(
    const QString& text, const QFontMetricsF& metrics, qreal width, int count)
{
    // Each paragraph's words as the wrap sees them: its lines are pieces of
    // them, one after the other, a space apart unless a word was cut.
    QStringList words;
    QList<QStringList> paragraphs;
    qsizetype total = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        words.append(paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' ')));
        paragraphs.append(WrapLines(paragraph, metrics, width));
        total += paragraphs.last().size();
    }
    if (total <= count)
        return WrapLines(text, metrics, width);
    if (count <= 0)
        return {};
    // A line for each paragraph in turn, then the rest to the first ones.
    QList<qsizetype> given(paragraphs.size(), 0);
    qsizetype left = count;
    for (qsizetype i = 0; i < paragraphs.size() && left > 0; ++i, --left)
        given[i] = 1;
    for (qsizetype i = 0; i < paragraphs.size() && left > 0; ++i) {
        const qsizetype more = std::min(paragraphs[i].size() - given[i], left);
        given[i] += more;
        left -= more;
    }
    const QString mark(QChar(0x2026));
    QStringList lines;
    for (qsizetype i = 0; i < paragraphs.size() && given[i] > 0; ++i) {
        const QStringList& wrapped = paragraphs[i];
        lines.append(wrapped.mid(0, given[i] - 1));
        if (given[i] == wrapped.size()) {
            lines.append(wrapped.last());
            continue;
        }
        // The last line holds as much of the paragraph's rest as fits beside
        // the mark, not only what the wrap gave it: "4 attem…", not "4…".
        qsizetype at = 0;
        for (qsizetype k = 0; k + 1 < given[i]; ++k) {
            at += wrapped[k].size();
            if (at < words[i].size() && words[i].at(at) == QLatin1Char(' '))
                ++at;
        }
        const QString rest = words[i].mid(at);
        const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
        lines.append(elided.isEmpty() ? mark : elided);
    }
    // Whole paragraphs left out: the last line shown says there is more.
    QString& last = lines.last();
    if (given.last() == 0 && !last.endsWith(mark)) {
        while (!last.isEmpty() && metrics.horizontalAdvance(last + mark) > width)
            last.chop(
                last.size() > 1 && last.back().isLowSurrogate() && last.at(last.size() - 2).isHighSurrogate()
                    ? 2
                    : 1);
        last = last.trimmed() + mark;
    }
    return lines;
}

QRectF TilePainting::TextLines::Box() const
{
    if (lines.isEmpty())
        return {};
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const qreal half = OutlineWidth / 2;
    return QRectF(QPointF(origin.x() - half, origin.y() - metrics.ascent() - half),
        QPointF(origin.x() + widest + half,
            origin.y() + (lines.size() - 1) * lineStep + metrics.descent() + half));
}

QString TilePainting::StateWordStart(const QString& status)
{
    const QString letters
        = status.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 0, 0).left(StateLetters);
    return letters.size() == status.size() ? letters : letters + QChar(0x2026);
}

TilePainting::StatusLayout TilePainting::LayOutStatus(
    const QSize& tile, const QString& status, const QString& name)
{
    StatusLayout layout;
    TextLines& text = layout.status;
    text.font = TileFont(StatusTextSize(tile.width()));
    const QFontMetricsF metrics(text.font);
    // The step the painter takes between lines.
    text.lineStep = QFontMetrics(text.font).lineSpacing();
    const qreal width = StatusTextWidth(tile);
    const QPoint top = StatusTextOrigin(tile);
    const auto linesBelow = [&](qreal baseline) {
        const qreal room = tile.height() - OutlineWidth / 2 - metrics.descent() - baseline;
        return room < 0 ? 0 : int(std::floor(room / text.lineStep)) + 1;
    };
    const qsizetype needed = WrapLines(status, metrics, width).size();
    text.origin = top;

    TextLines& label = layout.name;
    label.font = TileFont(NameLabelSize(tile.width()));
    const QFontMetricsF nameMetrics(label.font);
    const QString shown = NameLabelText(name, nameMetrics, tile.width());
    label.origin = NameLabelOrigin(tile, nameMetrics.horizontalAdvance(shown));
    // A tile too low for the whole label has no room for the status beneath it either.
    if (!name.isEmpty() && label.origin.y() + nameMetrics.descent() + OutlineWidth / 2 <= tile.height()) {
        // Below the label with both outlines between them.
        const qreal below
            = std::ceil(label.origin.y() + nameMetrics.descent() + OutlineWidth + metrics.ascent());
        const int withName = linesBelow(std::max<qreal>(top.y(), below));
        // The label keeps its place unless the status needs the lines it takes.
        if (withName >= needed || withName == linesBelow(top.y())) {
            label.lines = QStringList { shown };
            text.origin.setY(std::max<qreal>(top.y(), below));
        }
    }
    text.lines = LinesInRoom(status, metrics, width, linesBelow(text.origin.y()));
    // A line too narrow for the first four letters of the status's first
    // word says nothing ("C…" may be Cannot or Connecting; "Conn…",
    // "Cann…", "Disc…" and "Wait…" tell the states apart): the tile draws
    // its mark instead.
    if (metrics.horizontalAdvance(StateWordStart(status)) > width) {
        text.lines.clear();
        label.lines.clear();
    }
    return layout;
}

void TilePainting::DrawStatusMark(QPainter& painter, const QRect& tile, bool fault, const QColor& colour)
{
    if (tile.isEmpty())
        return;
    // Whole pixels, each on a ring of the outline: a blurred line of one pixel
    // is lost on a tile this small. In the middle, clear of the tile's edge,
    // where the marks of a row of tiles would join into one pattern.
    QList<QRect> ink;
    if (fault) {
        // Odd, so that the strokes cross on a pixel.
        int side = std::max(std::min(tile.width(), tile.height()) - 4, 3);
        side -= 1 - side % 2;
        const QPoint corner(tile.left() + (tile.width() - side) / 2, tile.top() + (tile.height() - side) / 2);
        for (int i = 0; i < side; ++i) {
            ink.append(QRect(corner + QPoint(i, i), QSize(1, 1)));
            ink.append(QRect(corner + QPoint(side - 1 - i, i), QSize(1, 1)));
        }
    } else {
        const int dot = std::max(tile.height() / 4, 1);
        const QPoint first(
            tile.left() + (tile.width() - 5 * dot) / 2, tile.top() + (tile.height() - dot) / 2);
        for (int k = 0; k < 3; ++k)
            ink.append(QRect(first + QPoint(2 * dot * k, 0), QSize(dot, dot)));
    }
    painter.save();
    painter.setClipRect(tile, Qt::IntersectClip);
    for (const QRect& square : std::as_const(ink))
        painter.fillRect(square.adjusted(-1, -1, 1, 1), OutlineColour(colour));
    for (const QRect& square : std::as_const(ink))
        painter.fillRect(square, colour);
    painter.restore();
}

QString TilePainting::StalePictureText(qint64 ageMs, const QString& pictureError)
{
    if (ageMs < StalePictureMs)
        return {};
    const QString line = QStringLiteral("No new picture for %1 s").arg(ageMs / 1000);
    if (pictureError.isEmpty())
        return line;
    return line + QStringLiteral(": new pictures cannot be read: ") + pictureError;
}

QString TilePainting::PictureNoteText(const DeviceStatus& status)
{
    const QString stale
        = status.PictureAgeMs >= 0 ? StalePictureText(status.PictureAgeMs, status.PictureError) : QString();
    // Only a session being brought back is worth the lines, and only while
    // they say so: a device that never tried has nothing to say beside a
    // picture, and one whose grab still runs would be said to wait for the
    // pictures it shows.
    const bool reconnecting = (!status.SessionUp || NotAnswering(status))
        && (status.AttemptingLogin
            || (!status.GrabSessionUp && (status.RetryPending || status.FailedAttempts > 0)));
    if (!reconnecting)
        return stale;
    const QString connection = ConnectionText(status);
    return stale.isEmpty() ? connection : connection + QLatin1Char('\n') + stale;
}

QPointF TilePainting::StalePictureOrigin(const QSize& tile)
{
    // The note is in the label's font: a line and both outlines below it.
    const double size = NameLabelSize(tile.width());
    const QFontMetricsF metrics(TileFont(size));
    return QPointF(std::max(tile.width() * 0.03, OutlineWidth / 2),
        NameLabelCentre(tile).y()
            + std::max(size * 1.25, metrics.ascent() + metrics.descent() + OutlineWidth));
}

qreal TilePainting::StalePictureWidth(const QSize& tile)
{
    return std::max(tile.width() * (1 - 2 * RightMargin) - OutlineWidth, 1.0);
}

QStringList TilePainting::PictureNoteLines(
    const QString& note, const QFontMetricsF& metrics, const QSize& tile)
{
    // The outline takes a pixel below the last line's foot.
    const int room = tile.height() - int(OutlineWidth / 2);
    const qreal first = StalePictureOrigin(tile).y();
    if (note.isEmpty() || first + metrics.descent() > room)
        return {};
    return LinesInTile(note, metrics, StalePictureWidth(tile), first, room);
}

bool TilePainting::PictureIsOld(const DeviceStatus& status)
{
    return status.PictureAgeMs >= StalePictureMs;
}

int TilePainting::StaleFrameWidth(const QSize& tile)
{
    return std::clamp(std::min(tile.width(), tile.height()) / 40, 1, 4);
}

void TilePainting::DrawStaleFrame(QPainter& painter, const QRect& tile, const QColor& colour)
{
    if (tile.isEmpty())
        return;
    painter.save();
    painter.setClipRect(tile, Qt::IntersectClip);
    const int line = StaleFrameWidth(tile.size());
    // Too small for a frame with room inside it: the whole tile says it.
    if (std::min(tile.width(), tile.height()) <= 2 * (line + 2)) {
        painter.fillRect(tile, colour);
        painter.restore();
        return;
    }
    // A dimmed picture looks stopped even where the frame is not looked at.
    painter.fillRect(tile, QColor(0, 0, 0, 110));
    const auto ring = [&](int inset, int width, const QColor& fill) {
        const QRegion outer(tile.adjusted(inset, inset, -inset, -inset));
        const QRegion inner(tile.adjusted(inset + width, inset + width, -inset - width, -inset - width));
        for (const QRect& part : outer.subtracted(inner))
            painter.fillRect(part, fill);
    };
    const QColor outline = OutlineColour(colour);
    ring(0, 1, outline);
    ring(1, line, colour);
    ring(1 + line, 1, outline);
    painter.restore();
}

double TilePainting::NameLabelSize(int tileWidth)
{
    return std::max(double(qint64(tileWidth) * 20) / 550.0, double(SmallestTextSize));
}

QPointF TilePainting::NameLabelCentre(const QSize& tile)
{
    const double size = NameLabelSize(tile.width());
    const qreal top = std::ceil(QFontMetricsF(TileFont(size)).ascent() + OutlineWidth / 2);
    return QPointF(tile.width() * 0.15, std::max({ tile.height() * 0.1, size, top }));
}

QPointF TilePainting::NameLabelOrigin(const QSize& tile, qreal textWidth)
{
    const QPointF centre = NameLabelCentre(tile);
    return QPointF(std::max(centre.x() - textWidth / 2, OutlineWidth / 2), centre.y());
}

QString TilePainting::NameLabelText(const QString& name, const QFontMetricsF& metrics, int tileWidth)
{
    // From the leftmost origin to the right margin, the outline inside both.
    const qreal room = std::max(tileWidth * (1 - RightMargin) - OutlineWidth, 0.0);
    return metrics.elidedText(name, Qt::ElideRight, room);
}

QColor TilePainting::OutlineColour(const QColor& text)
{
    // Relative luminance decides: light texts get a black edge, dark ones a white one.
    const double luminance = 0.2126 * text.redF() + 0.7152 * text.greenF() + 0.0722 * text.blueF();
    QColor outline = luminance > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
    outline.setAlphaF(text.alphaF());
    return outline;
}

void TilePainting::DrawText(
    QPainter& painter, const QPointF& baseline, const QString& text, const QColor& colour)
{
    Outlined(painter, colour, [&](const QPointF& shift) { painter.drawText(baseline + shift, text); });
}

void TilePainting::DrawText(
    QPainter& painter, const QPointF& topLeft, const QStaticText& text, const QColor& colour)
{
    Outlined(painter, colour, [&](const QPointF& shift) { painter.drawStaticText(topLeft + shift, text); });
}

void TilePainting::DrawOutlined(
    QPainter& painter, const QColor& line, qreal width, const QColor& fill, const std::function<void()>& draw)
{
    // A fill fainter than the line (the panel's) goes under the outline, which
    // would show through it washed out; one as strong (a chosen dot) covers the
    // outline's inner half, so the dot reads as one solid disc.
    const bool fillUnder = fill.alpha() < line.alpha();
    if (fillUnder) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        draw();
    }
    painter.setPen(QPen(OutlineColour(line), width + 2));
    painter.setBrush(Qt::NoBrush);
    draw();
    painter.setPen(QPen(line, width));
    painter.setBrush(fillUnder ? QColor(Qt::transparent) : fill);
    draw();
}
