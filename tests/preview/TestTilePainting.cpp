/*
 * Checks, without a window, what the tile's painting helpers compute and draw, and the picture
 * queue that feeds the tile. TilePainting turns a DeviceStatus into status text, a fault flag and
 * a note on an old picture. It then lays that text out beside the name label for a tile size. It
 * also draws the old-picture frame and the status mark into any QPainter. Each _data slot fills
 * rows that its slot fetches by column name. Tile sizes come from TileGridGeometry as the wall
 * lays tiles out. Drawing checks paint into a QImage with a margin of known colour and scan every
 * pixel.
 */
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QTest>

#include "device/DeviceStatus.h"
#include "preview/TileGridGeometry.h"
#include "preview/TilePainting.h"
#include "preview/TilePictureQueue.h"
#include "setup/SetupRules.h"
#include "tests/preview/TileLines.h"

namespace {

// A 4x4 picture of one colour, so the queue tests can tell pictures apart by a single pixel.
QImage Solid(QRgb colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The narrowest the main window gets.
constexpr int NarrowestWindow = 64;

// A tile of a wall this many columns wide in a window this wide.
QSize TileOf(int windowWidth, int columns)
{
    // Only the tile's width and height are kept from the computed layout; the same column count
    // goes in as first and last argument.
    const TileGridGeometry::Layout layout = TileGridGeometry::Compute(columns, windowWidth, false, columns);
    return QSize(layout.tileWidth, layout.tileHeight);
}

// Every tile size the wall makes, from one column on a wide screen to as many
// as it takes in the narrowest window, where a tile has no pixel left.
void AddTileSizes()
{
    // Each row is tagged with its column count, so a failing size is named in the test output.
    for (const int columns : { 1, 3, 16, 32, 48, 64, SetupRules::MaxColumns })
        QTest::addRow("%d columns in 1920", columns) << TileOf(1920, columns);
    // These rows run the size-dependent checks down to tiles with nothing left to draw on, where
    // every placement must still come out on the tile or not at all.
    QTest::addRow("32 columns in %d", NarrowestWindow) << TileOf(NarrowestWindow, 32);
    QTest::addRow("%d columns in %d", SetupRules::MaxColumns, NarrowestWindow)
        << TileOf(NarrowestWindow, SetupRules::MaxColumns);
}

// The name label's font at the size TilePainting derives from the tile's width, so measurements
// here match what the tile draws.
QFont NameFont(int tileWidth)
{
    return TilePainting::TileFont(TilePainting::NameLabelSize(tileWidth));
}

// The box a line drawn at baseline covers, its one-pixel outline included.
QRectF InkBox(const QFontMetricsF& metrics, const QPointF& baseline, const QString& line)
{
    // One pixel is added on every side for the outline. For advance 50, ascent 12 and descent 3 at
    // baseline (10,20), the box runs from (9,7) and is 52 by 17.
    return QRectF(baseline.x() - 1, baseline.y() - metrics.ascent() - 1, metrics.horizontalAdvance(line) + 2,
        metrics.ascent() + metrics.descent() + 2);
}

// A status as a device with this name shows it in every state a tile
// without a picture can say, with failed attempts where the state has them,
// and each with a vanished adapter too.
QList<DeviceStatus> EveryStatus(const QString& name)
{
    // Sixteen states come back: eight built below, then each again with a vanished adapter.
    QList<DeviceStatus> states;
    // Each state starts from a default DeviceStatus with only the name set, so a change lambda
    // states every flag that differs.
    const auto add = [&](auto change) {
        DeviceStatus state;
        state.Name = name;
        change(state);
        states.append(state);
    };
    // Session, answer, parameters and grab all up: the state in which pictures are awaited.
    const auto up = [](DeviceStatus& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
    };
    // Attempting is set on top of a full up state, so the attempt must win over the live channels.
    add([&](DeviceStatus& s) {
        up(s);
        s.AttemptingLogin = true;
        s.FailedAttempts = 3;
    });
    // Nothing up, twelve failures and a retry pending: the disconnected text with its count.
    add([](DeviceStatus& s) {
        s.FailedAttempts = 12;
        s.RetryPending = true;
    });
    add([&](DeviceStatus& s) {
        up(s);
        s.ListenError = QStringLiteral("port 45003: Cannot assign requested address (192.0.2.77)");
    });
    // Session up but unanswered past the grace, with failures: the no-answer text.
    add([&](DeviceStatus& s) {
        up(s);
        s.Answered = false;
        s.AnswerOverdue = true;
        s.FailedAttempts = 4;
    });
    // Only the session up: the logging-in text.
    add([](DeviceStatus& s) { s.SessionUp = true; });
    add([&](DeviceStatus& s) {
        up(s);
        s.PictureError = QStringLiteral("unsupported bits per pixel");
    });
    // Loaded but the grab channel down: the starting text.
    add([&](DeviceStatus& s) {
        up(s);
        s.GrabSessionUp = false;
    });
    add([&](DeviceStatus& s) { up(s); });
    // The count is taken once before the loop, so only the eight original states are copied and
    // the appended copies are never copied again.
    for (qsizetype i = 0, count = states.size(); i < count; ++i) {
        states.append(states[i]);
        states.last().MissingAdapter = QStringLiteral("192.0.2.77");
    }
    return states;
}

// Prints a box's corners for failure messages.
QString Describe(const QRectF& box)
{
    return QStringLiteral("%1,%2 to %3,%4").arg(box.left()).arg(box.top()).arg(box.right()).arg(box.bottom());
}

} // namespace

// The test slots run in the order declared, each _data slot supplying the rows of the slot after
// it.
class TestTilePainting : public QObject
{
    Q_OBJECT

private slots:
    void AspectFit_data();
    void AspectFit();
    void StatusText_data();
    void StatusText();
    void StatusTextPlacement();
    void StatusTextOfDeviceState_data();
    void StatusTextOfDeviceState();
    void StalePictureText_data();
    void StalePictureText();
    void PictureNoteText_data();
    void PictureNoteText();
    void PictureNoteLiesWhollyOnTheTile_data();
    void PictureNoteLiesWhollyOnTheTile();
    void OldPictureFrameMarksTheWholeTileOnly_data();
    void OldPictureFrameMarksTheWholeTileOnly();
    void StatusMarkStandsOutOnTheTileOnly_data();
    void StatusMarkStandsOutOnTheTileOnly();
    void LeastOfAStateALineShows_data();
    void LeastOfAStateALineShows();
    void EveryStateStartsApart();
    void StatusAndNameNeverCoverEachOther_data();
    void StatusAndNameNeverCoverEachOther();
    void LongNameIsCutWithAMark_data();
    void LongNameIsCutWithAMark();
    void QueuePaintsOldestFirstThenRepeatsLast();
    void QueueDropsOldestWhenFull();
    void ClearKeepsLastPictureClearAllDoesNot();
};

void TestTilePainting::AspectFit_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QRect>("expected");
    // The expected rects scale the picture by the smaller of the two ratios and centre it. Here
    // 480/320 = 1.5 and 270/240 = 1.125, so 360x270 fits, with (480 - 360) / 2 = 60 on each side.
    QTest::newRow("4:3 in 16:9: bars left and right")
        << QSize(320, 240) << QSize(480, 270) << QRect(60, 0, 360, 270);
    // Here 270/120 = 2.25 is larger than 1.5, so the picture scales by 1.5 to 480x180, with (270 -
    // 180) / 2 = 45 above and below.
    QTest::newRow("wider than tile: bars above and below")
        << QSize(320, 120) << QSize(480, 270) << QRect(0, 45, 480, 180);
    QTest::newRow("same ratio fills") << QSize(320, 180) << QSize(480, 270) << QRect(0, 0, 480, 270);
    // With 481 wide, 1.5 still limits the scale. The spare pixel gives an offset of 0, so it lies
    // on the right.
    QTest::newRow("odd tile width") << QSize(320, 180) << QSize(481, 270) << QRect(0, 0, 480, 270);
    // A zero side gives a zero-width or zero-height rect centred in the tile: x 240 of 480, y 135
    // of 270.
    QTest::newRow("zero width picture") << QSize(0, 180) << QSize(480, 270) << QRect(240, 0, 0, 270);
    QTest::newRow("zero height picture") << QSize(320, 0) << QSize(480, 270) << QRect(0, 135, 480, 0);
    // A picture with no area at all is expected to fill the whole tile.
    QTest::newRow("empty picture") << QSize(0, 0) << QSize(480, 270) << QRect(0, 0, 480, 270);
}

void TestTilePainting::AspectFit()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QTEST(TilePainting::AspectFit(picture, tile), "expected");
}

// The overload taking three flags and a name: an attempt always speaks, and any up channel without
// an attempt leaves the text empty.
void TestTilePainting::StatusText_data()
{
    QTest::addColumn<bool>("attempting");
    QTest::addColumn<bool>("grabChannel");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("expected");
    QTest::newRow("attempting wins even with the channel up")
        << true << true << true << "Connecting to Lobby";
    QTest::newRow("nothing up") << false << false << false << "Disconnected From Lobby";
    QTest::newRow("session up, channel down") << false << false << true << "";
    QTest::newRow("channel up") << false << true << false << "";
}

void TestTilePainting::StatusText()
{
    QFETCH(bool, attempting);
    QFETCH(bool, grabChannel);
    QFETCH(bool, connected);
    QTEST(TilePainting::StatusText(attempting, grabChannel, connected, QStringLiteral("Lobby")), "expected");
}

void TestTilePainting::StatusTextOfDeviceState_data()
{
    using State = DeviceStatus;
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("expected");
    // The mark of a tile too low for a line says a fault apart from the way to a picture.
    QTest::addColumn<bool>("fault");
    auto make = [](auto change) {
        State state;
        state.Name = QStringLiteral("Lobby");
        change(state);
        return state;
    };
    // The fault column is true where the text tells of a fault and false where it tells of the way
    // to a picture.
    QTest::newRow("never tried") << make([](State&) {}) << "Disconnected From Lobby" << true;
    QTest::newRow("first attempt") << make([](State& s) { s.AttemptingLogin = true; })
                                   << "Connecting to Lobby" << false;
    // Failures add a second line. A count of 1 reads "attempt" and any other reads "attempts".
    QTest::newRow("attempt after failures") << make([](State& s) {
        s.AttemptingLogin = true;
        s.FailedAttempts = 3;
    }) << "Connecting to Lobby\n3 attempts failed"
                                            << true;
    QTest::newRow("attempting wins over a live channel") << make([](State& s) {
        s.AttemptingLogin = true;
        s.SessionUp = true;
        s.GrabSessionUp = true;
    }) << "Connecting to Lobby" << false;
    // "trying again" joins the count only while a retry is pending and no attempt is under way
    // (see the row at 716).
    QTest::newRow("one failure, retry scheduled") << make([](State& s) {
        s.FailedAttempts = 1;
        s.RetryPending = true;
    }) << "Disconnected From Lobby\n1 attempt failed, trying again"
                                                  << true;
    QTest::newRow("failures, no retry") << make([](State& s) { s.FailedAttempts = 4; })
                                        << "Disconnected From Lobby\n4 attempts failed" << true;
    // An open session not yet answered reads as logging in, not as a fault.
    QTest::newRow("connected, nothing said yet")
        << make([](State& s) { s.SessionUp = true; }) << "Logging in to Lobby" << false;
    // Overdue without an answer is a fault. Once answered (row 671) the overdue flag no longer
    // counts.
    QTest::newRow("connected, silent past the grace") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby" << true;
    QTest::newRow("silent again after unanswered sessions") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
        s.FailedAttempts = 3;
    }) << "No answer from Lobby\n3 attempts failed" << true;
    QTest::newRow("answered late: still logging in") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.AnswerOverdue = true;
    }) << "Logging in to Lobby" << false;
    QTest::newRow("loaded, grab not up") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
    }) << "Starting the picture grab on Lobby"
                                         << false;
    QTest::newRow("grab up, no picture yet") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
    }) << "Waiting for pictures from Lobby" << false;
    // The grab channel alone, loaded, is enough for the waiting text, whatever the shell session's
    // state.
    QTest::newRow("grab channel alive after the shell dropped") << make([](State& s) {
        s.GrabSessionUp = true;
        s.ParametersLoaded = true;
    }) << "Waiting for pictures from Lobby" << false;
    QTest::newRow("listener cannot listen") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.ListenError = QStringLiteral("port 45003 in use");
    }) << "Cannot listen for pictures: port 45003 in use"
                                            << true;
    // A picture error shows only with the grab up. Without the grab (row 708) the state's own text
    // wins.
    QTest::newRow("pictures cannot be read") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.PictureError = QStringLiteral("not a BMP file");
    }) << "Cannot read pictures from Lobby: not a BMP file"
                                             << true;
    QTest::newRow("logging in again after unreadable pictures") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.PictureError = QStringLiteral("not a BMP file");
    }) << "Logging in to Lobby" << false;
    // Disconnected is tested before the listen error, while a listen error is said before silence
    // (row 741).
    QTest::newRow("disconnected says so before the listener")
        << make([](State& s) { s.ListenError = QStringLiteral("port 45003 in use"); })
        << "Disconnected From Lobby" << true;
    QTest::newRow("attempting while a retry waits: no trying again") << make([](State& s) {
        s.AttemptingLogin = true;
        s.FailedAttempts = 1;
        s.RetryPending = true;
    }) << "Connecting to Lobby\n1 attempt failed" << true;
    // Without a failure there is no count line, so a pending retry alone adds nothing.
    QTest::newRow("retry scheduled before any failure")
        << make([](State& s) { s.RetryPending = true; }) << "Disconnected From Lobby" << true;
    // ReconnectAttempts is not counted as failed attempts; only FailedAttempts is.
    QTest::newRow("reconnects of a lost session are no failed attempts")
        << make([](State& s) { s.ReconnectAttempts = 5; }) << "Disconnected From Lobby" << true;
    QTest::newRow("silent while attempting") << make([](State& s) {
        s.AttemptingLogin = true;
        s.AnswerOverdue = true;
    }) << "Connecting to Lobby" << false;
    // Handled arrivals and the grace value do not stand in for an answer: only Answered does.
    QTest::newRow("earlier sessions' arrivals are no answer") << make([](State& s) {
        s.SessionUp = true;
        s.ShellArrivalsHandled = 12;
        s.LoginGraceMs = 2000;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby" << true;
    QTest::newRow("silent shell beside a live grab session") << make([](State& s) {
        s.SessionUp = true;
        s.GrabSessionUp = true;
        s.ParametersLoaded = true;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby" << true;
    QTest::newRow("listener problem said before silence") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
        s.ListenError = QStringLiteral("port 45003 in use");
    }) << "Cannot listen for pictures: port 45003 in use" << true;
    QTest::newRow("loading parameters") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.LoadingParameters = true;
    }) << "Logging in to Lobby" << false;
    // Rebooting changes no text by itself: each row reads as its session flags say.
    QTest::newRow("rebooting, session gone") << make([](State& s) {
        s.Rebooting = true;
        s.RetryPending = true;
    }) << "Disconnected From Lobby" << true;
    QTest::newRow("rebooting, session not gone yet") << make([](State& s) {
        s.Rebooting = true;
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
    }) << "Waiting for pictures from Lobby" << false;
    // The picture's age never enters the status text. PictureNoteText and StalePictureText say it.
    QTest::newRow("an old picture is the picture's note, not this text") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.PictureAgeMs = 60000;
    }) << "Waiting for pictures from Lobby" << false;
    // A vanished adapter adds a last line after everything else, and it makes even the waiting
    // text a fault (row 778).
    QTest::newRow("adapter gone while retrying")
        << make([](State& s) {
               s.FailedAttempts = 2;
               s.RetryPending = true;
               s.MissingAdapter = QStringLiteral("192.0.2.77");
           })
        << "Disconnected From Lobby\n2 attempts failed, trying again\n"
           "Adapter 192.0.2.77 is gone; using the system's route"
        << true;
    QTest::newRow("adapter gone while waiting for pictures") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.MissingAdapter = QStringLiteral("192.0.2.77");
    }) << "Waiting for pictures from Lobby\nAdapter 192.0.2.77 is gone; using the system's route"
                                                             << true;
}

void TestTilePainting::StatusTextOfDeviceState()
{
    QFETCH(DeviceStatus, state);
    // The text and the fault flag come from the same row, so the two stay consistent for every
    // state.
    QTEST(TilePainting::StatusText(state), "expected");
    QTEST(TilePainting::StatusIsFault(state), "fault");
}

void TestTilePainting::StatusTextPlacement()
{
    // On a 480x270 tile the status starts at x 72, which is 15 % of 480.
    QCOMPARE(TilePainting::StatusTextOrigin(QSize(480, 270)), QPoint(72, 67));
    QCOMPARE(TilePainting::StatusTextSize(480), 16.0);
    QVERIFY(qAbs(TilePainting::NameLabelSize(480) - 17.4545) < 0.001);
    QCOMPARE(TilePainting::NameLabelCentre(QSize(480, 270)), QPointF(72, 27));
    // Centred on 15 % of the width while it fits; a wider label starts at the
    // tile's left edge, its outline's pixel on the tile, instead of losing
    // its first letters.
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 100), QPointF(22, 27));
    // A label 144 wide centred on 72 would start at 0, and 200 wide at -28. Both are held at 1, so
    // the outline's left pixel stays on the tile. A 100-wide label centres normally at 72 - 50 =
    // 22.
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 144), QPointF(1, 27));
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 200), QPointF(1, 27));
}

void TestTilePainting::StalePictureText_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("pictureError");
    QTest::addColumn<QString>("text");
    // The note appears from 3000 ms on. Seconds are cut, not rounded: 12999 ms reads 12 s.
    QTest::newRow("just in") << qint64(0) << QString() << QString();
    QTest::newRow("a normal gap") << qint64(900) << QString() << QString();
    QTest::newRow("just under") << qint64(2999) << QString() << QString();
    QTest::newRow("old") << qint64(3000) << QString() << QStringLiteral("No new picture for 3 s");
    QTest::newRow("whole seconds") << qint64(12999) << QString() << QStringLiteral("No new picture for 12 s");
    // Ages stay in seconds however long: 18 minutes is 1080000 ms, read as 1080 s.
    QTest::newRow("18 minutes") << qint64(18 * 60000) << QString()
                                << QStringLiteral("No new picture for 1080 s");
    // A picture error is said only once the picture is old, after the age.
    QTest::newRow("unreadable, not yet old") << qint64(900) << QStringLiteral("not a BMP file") << QString();
    QTest::newRow("unreadable and old")
        << qint64(5000) << QStringLiteral("not a BMP file")
        << QStringLiteral("No new picture for 5 s: new pictures cannot be read: not a BMP file");
}

void TestTilePainting::StalePictureText()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, pictureError);
    QTEST(TilePainting::StalePictureText(ageMs, pictureError), "text");
}

void TestTilePainting::PictureNoteText_data()
{
    QTest::addColumn<bool>("attempting");
    QTest::addColumn<bool>("sessionUp");
    QTest::addColumn<bool>("grabUp");
    QTest::addColumn<bool>("retryPending");
    QTest::addColumn<int>("failed");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("note");
    // Columns in order: attempting, session up, grab up, retry pending, failed count, answer
    // overdue, age in ms, expected note.
    QTest::newRow("live") << false << true << true << false << 0 << false << qint64(100) << QString();
    QTest::newRow("live, old") << false << true << true << false << 0 << false << qint64(5000)
                               << QStringLiteral("No new picture for 5 s");
    // With nothing up and nothing tried there is no note. The shell's text appears only with
    // attempts or failures (row 849).
    QTest::newRow("never tried") << false << false << false << false << 0 << false << qint64(100)
                                 << QString();
    QTest::newRow("both down, trying again")
        << false << false << false << true << 2 << false << qint64(100)
        << QStringLiteral("Disconnected From Lobby\n2 attempts failed, trying again");
    // The shell's status lines come first, then the age line once the picture is 3 s old.
    QTest::newRow("connecting, old") << true << false << false << false << 1 << false << qint64(4000)
                                     << QStringLiteral(
                                            "Connecting to Lobby\n1 attempt failed\nNo new picture for 4 s");
    // The shell is being brought back while the grab goes on: the pictures
    // are live, and nothing may say they are awaited.
    QTest::newRow("shell retried, grab up")
        << false << false << true << true << 1 << false << qint64(100) << QString();
    QTest::newRow("shell retried, grab up, old") << false << false << true << true << 1 << false
                                                 << qint64(6000) << QStringLiteral("No new picture for 6 s");
    // A hung extender's kernel accepts each attempt: its silent sessions are
    // still the shell being brought back.
    QTest::newRow("silent session after failures, old")
        << false << true << false << false << 2 << true << qint64(7000)
        << QStringLiteral("No answer from Lobby\n2 attempts failed\nNo new picture for 7 s");
}

void TestTilePainting::PictureNoteText()
{
    // ParametersLoaded stays set in every row, so only the fetched flags change what the note
    // says.
    DeviceStatus status;
    status.Name = QStringLiteral("Lobby");
    status.ParametersLoaded = true;
    QFETCH(bool, attempting);
    QFETCH(bool, sessionUp);
    QFETCH(bool, grabUp);
    QFETCH(bool, retryPending);
    QFETCH(int, failed);
    QFETCH(bool, silent);
    QFETCH(qint64, ageMs);
    status.AttemptingLogin = attempting;
    status.SessionUp = sessionUp;
    status.GrabSessionUp = grabUp;
    status.RetryPending = retryPending;
    status.FailedAttempts = failed;
    status.AnswerOverdue = silent;
    status.PictureAgeMs = ageMs;
    QTEST(TilePainting::PictureNoteText(status), "note");
}

void TestTilePainting::PictureNoteLiesWhollyOnTheTile_data()
{
    QTest::addColumn<QSize>("tile");
    AddTileSizes();
}

// The longest likely notes, an 754 s age with a picture error while retrying, must lie whole on
// each tile size, however they wrap.
void TestTilePainting::PictureNoteLiesWhollyOnTheTile()
{
    QFETCH(QSize, tile);
    DeviceStatus reconnecting;
    reconnecting.Name = QStringLiteral("Box 1");
    reconnecting.FailedAttempts = 4;
    reconnecting.RetryPending = true;
    reconnecting.PictureAgeMs = 754000;
    reconnecting.PictureError = QStringLiteral("unsupported bits per pixel");
    // The notes are measured in the name label's font at this width, as PictureNoteLines is given
    // it.
    const QFontMetricsF metrics(NameFont(tile.width()));
    const QRectF whole(QPointF(0, 0), QSizeF(tile));
    for (const QString& note :
        { TilePainting::StalePictureText(754000), TilePainting::PictureNoteText(reconnecting) }) {
        const QStringList lines = TilePainting::PictureNoteLines(note, metrics, tile);
        const QString shown = lines.join(QLatin1Char('|'));
        QPointF baseline = TilePainting::StalePictureOrigin(tile);
        for (const QString& line : lines) {
            // Each line's ink, outline included, is checked against the tile, then the baseline
            // steps down one line spacing.
            const QRectF box = InkBox(metrics, baseline, line);
            QVERIFY2(whole.contains(box),
                qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 of %6")
                               .arg(line)
                               .arg(box.x())
                               .arg(box.y())
                               .arg(box.width())
                               .arg(box.height())
                               .arg(shown)));
            baseline.ry() += metrics.lineSpacing();
        }
        QVERIFY2(lines.isEmpty() || HoldsEachParagraphsStart(lines, note), qPrintable(shown));
        // Where a line fits, the note says at least what it can.
        const bool room = TilePainting::StalePictureOrigin(tile).y() + metrics.descent() + 1 <= tile.height();
        QCOMPARE(!lines.isEmpty(), room);
    }
}

void TestTilePainting::OldPictureFrameMarksTheWholeTileOnly_data()
{
    QTest::addColumn<QSize>("tile");
    AddTileSizes();
}

void TestTilePainting::OldPictureFrameMarksTheWholeTileOnly()
{
    QFETCH(QSize, tile);
    // Light and dark text colours, each over a picture it would not stand out on alone.
    const std::pair<QColor, QRgb> cases[] = { { QColor(Qt::white), qRgb(230, 230, 230) },
        { QColor(20, 20, 20), qRgb(30, 30, 30) }, { QColor(255, 200, 0), qRgb(40, 120, 200) } };
    for (const auto& [colour, picture] : cases) {
        // The tile among others: a margin of picture all round it.
        const QRect where(QPoint(5, 7), tile);
        QImage image(tile + QSize(12, 14), QImage::Format_RGB32);
        image.fill(picture);
        {
            QPainter painter(&image);
            TilePainting::DrawStaleFrame(painter, where, colour);
        }
        const QString what = QStringLiteral("%1 on %2").arg(colour.name(), QColor(picture).name());
        int marked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Outside the tile nothing may change. Inside, each changed pixel is counted, and
                // the count must reach the tile's whole area.
                if (!where.contains(x, y))
                    QVERIFY2(pixel == picture,
                        qPrintable(what + QStringLiteral(": painted at %1,%2").arg(x).arg(y)));
                else if (pixel != picture)
                    ++marked;
            }
        // Not a pixel of the picture looks as it did.
        QCOMPARE(marked, tile.width() * tile.height());
        // Every row and every column within the outline's outer pixel
        // crosses the line in the text colour: the frame runs along all four
        // sides. A tile too small for that is all of that colour.
        const QRect lined = where.adjusted(1, 1, -1, -1).isEmpty() ? where : where.adjusted(1, 1, -1, -1);
        const QRgb ink = colour.rgb();
        // Walks steps pixels from (x0,y0) by (dx,dy) and reports whether any has the text colour.
        const auto hasColour = [&image, ink](int x0, int y0, int dx, int dy, int steps) {
            for (int i = 0; i < steps; ++i)
                if (image.pixel(x0 + i * dx, y0 + i * dy) == ink)
                    return true;
            return false;
        };
        for (int y = lined.top(); y <= lined.bottom(); ++y)
            QVERIFY2(hasColour(lined.left(), y, 1, 0, lined.width()),
                qPrintable(what + QStringLiteral(" row %1").arg(y)));
        for (int x = lined.left(); x <= lined.right(); ++x)
            QVERIFY2(hasColour(x, lined.top(), 0, 1, lined.height()),
                qPrintable(what + QStringLiteral(" column %1").arg(x)));
    }
}

void TestTilePainting::StatusMarkStandsOutOnTheTileOnly_data()
{
    QTest::addColumn<QSize>("tile");
    // The tiles too low for a line of the status, down to those of a few pixels.
    for (const int window : { 1280, 1920 })
        for (const int columns : { 56, 64, 80, SetupRules::MaxColumns })
            QTest::addRow("%d columns in %d", columns, window) << TileOf(window, columns);
    // The empty tile shows that drawing on nothing writes no pixel at all.
    QTest::newRow("empty") << QSize(0, 0);
}

void TestTilePainting::StatusMarkStandsOutOnTheTileOnly()
{
    QFETCH(QSize, tile);
    const QRgb margin = qRgb(40, 120, 200);
    for (const QColor& colour : { QColor(Qt::white), QColor(20, 20, 20), QColor(255, 200, 0) }) {
        QList<QImage> marks;
        // The same tile is drawn as a fault and as on its way, so the two images can be compared
        // afterwards.
        for (const bool fault : { true, false }) {
            // The tile's black among other tiles' pictures.
            const QRect where(QPoint(5, 7), tile);
            QImage image(tile + QSize(12, 14), QImage::Format_RGB32);
            image.fill(margin);
            {
                QPainter painter(&image);
                // The tile is filled black first, as a tile without a picture is here.
                painter.fillRect(where, Qt::black);
                TilePainting::DrawStatusMark(painter, where, fault, colour);
            }
            const QString what = QStringLiteral("%1, %2").arg(colour.name(), fault ? "fault" : "on its way");
            bool ink = false;
            bool outline = false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if (!where.contains(x, y))
                        QVERIFY2(
                            pixel == margin, qPrintable(what + QStringLiteral(": at %1,%2").arg(x).arg(y)));
                    // Nor on the tile's edge, where it would join the next tile's mark.
                    else if (!where.adjusted(1, 1, -1, -1).contains(x, y))
                        QVERIFY2(pixel != colour.rgb(),
                            qPrintable(what + QStringLiteral(": edge at %1,%2").arg(x).arg(y)));
                    ink = ink || pixel == colour.rgb();
                    outline = outline || pixel == TilePainting::OutlineColour(colour).rgb();
                }
            // In the text's colour on its outline's, as a text reads on any picture.
            QCOMPARE(ink && outline, !tile.isEmpty());
            marks.append(image);
        }
        // A fault never looks like the way to a picture.
        QCOMPARE(marks[0] != marks[1], !tile.isEmpty());
    }
}

void TestTilePainting::LeastOfAStateALineShows_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("least");
    // The start is at most four letters of the first line's first word, with an ellipsis when
    // anything of the text is left out.
    QTest::newRow("disconnected") << QStringLiteral("Disconnected From Box 1\n3 attempts failed")
                                  << QStringLiteral("Disc\u2026");
    QTest::newRow("connecting") << QStringLiteral("Connecting to Box 1") << QStringLiteral("Conn\u2026");
    QTest::newRow("cannot read") << QStringLiteral("Cannot read pictures from Box 1: not a BMP file")
                                 << QStringLiteral("Cann\u2026");
    // "No" keeps its two letters but still gets the ellipsis, since more text follows. "Wait"
    // alone (row 1046) is the whole text and gets none.
    QTest::newRow("short first word") << QStringLiteral("No answer from Box 1") << QStringLiteral("No\u2026");
    QTest::newRow("four letters") << QStringLiteral("Wait") << QStringLiteral("Wait");
    // Only the first line counts, so a break after the first word changes nothing.
    QTest::newRow("first line one word")
        << QStringLiteral("Disconnected\nFrom Box 1") << QStringLiteral("Disc\u2026");
}

void TestTilePainting::LeastOfAStateALineShows()
{
    QFETCH(QString, status);
    QFETCH(QString, least);
    QCOMPARE(TilePainting::StateWordStart(status), least);
}

void TestTilePainting::EveryStateStartsApart()
{
    // A tile's least line tells its state: states whose texts begin with
    // different words never begin their least lines alike.
    QHash<QString, QString> wordOfStart;
    for (const DeviceStatus& status : EveryStatus(QStringLiteral("Box 12"))) {
        const QString text = TilePainting::StatusText(status);
        const QString word = text.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), 0, 0);
        const QString start = TilePainting::StateWordStart(text);
        // value(start, word) gives back the current word when the start is new, so a first
        // sighting passes. A start seen before must come from the same word.
        QVERIFY2(wordOfStart.value(start, word) == word, qPrintable(start + QLatin1Char(' ') + word));
        wordOfStart.insert(start, word);
    }
    // Connecting, Disconnected, Cannot, No, Logging, Starting and Waiting.
    QCOMPARE(wordOfStart.size(), 7);
}

void TestTilePainting::StatusAndNameNeverCoverEachOther_data()
{
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QString>("name");
    // The long name has to wrap or be cut on every tile in the list.
    const QString longName = QStringLiteral("Projector in the north lecture hall, left of the stage");
    // The wall's tiles from 8 columns to as many as it takes, on a common
    // screen (20 columns is what all on screen gives 362 to 400 devices),
    // and a few on smaller and larger ones.
    QList<std::pair<int, int>> walls;
    // The rows run from 8 to SetupRules::MaxColumns columns on a 1920 window, so they reach tiles
    // too small for any text.
    for (const int columns :
        { 8, 10, 12, 16, 20, 24, 25, 28, 32, 40, 48, 56, 64, 80, 88, SetupRules::MaxColumns })
        walls.append({ 1920, columns });
    for (const int window : { 1280, 2560, 3840 })
        for (const int columns : { 8, 16, 20, 32, SetupRules::MaxColumns })
            walls.append({ window, columns });
    for (const auto& [window, columns] : walls)
        for (const QString& name : { QStringLiteral("Box 12"), longName })
            QTest::addRow("%d columns in %d, %s name", columns, window, name == longName ? "long" : "short")
                << TileOf(window, columns) << name;
}

void TestTilePainting::StatusAndNameNeverCoverEachOther()
{
    QFETCH(QSize, tile);
    QFETCH(QString, name);
    const QRectF whole(QPointF(0, 0), QSizeF(tile));
    for (const DeviceStatus& status : EveryStatus(name)) {
        const QString text = TilePainting::StatusText(status);
        // The layout is built for every state, with the name, and all of its checks follow.
        const TilePainting::StatusLayout layout = TilePainting::LayOutStatus(tile, text, name);
        const TilePainting::TextLines& said = layout.status;
        const QRectF statusBox = said.Box();
        const QRectF nameBox = layout.name.Box();
        const QString what = QStringLiteral("%1: %2 at %3, name %4 at %5")
                                 .arg(QString(text).replace(QLatin1Char('\n'), QLatin1Char('|')),
                                     said.lines.join(QLatin1Char('|')), Describe(statusBox),
                                     layout.name.lines.join(QString()), Describe(nameBox));
        // Where not even one line of the status fits whole, or enough of its
        // first word to tell the states apart, nothing is drawn.
        const QFontMetricsF metrics(said.font);
        const QString stateStart = TilePainting::StateWordStart(text);
        if (said.lines.isEmpty()) {
            QVERIFY2(layout.name.lines.isEmpty(), qPrintable(what));
            // Either the tile is lower than one line with its outline, or the state's start is
            // wider than the status may be.
            QVERIFY2(tile.height() < std::ceil(metrics.ascent() + 1) + metrics.descent() + 1
                    || metrics.horizontalAdvance(stateStart) > TilePainting::StatusTextWidth(tile),
                qPrintable(what));
            continue;
        }
        // Its first line tells the state.
        QVERIFY2(said.lines.constFirst().startsWith(
                     stateStart.endsWith(QChar(0x2026)) ? stateStart.chopped(1) : stateStart),
            qPrintable(what));
        if (!layout.name.lines.isEmpty())
            QVERIFY2(!nameBox.intersects(statusBox), qPrintable(what));
        QVERIFY2(whole.contains(statusBox), qPrintable(what));
        if (!layout.name.lines.isEmpty()) {
            QVERIFY2(whole.contains(nameBox), qPrintable(what));
            // The label takes no line the status needs.
            const qsizetype alone = TilePainting::LayOutStatus(tile, text, QString()).status.lines.size();
            QVERIFY2(said.lines.size() == alone
                    || said.lines.size()
                        == TilePainting::WrapLines(text, metrics, TilePainting::StatusTextWidth(tile)).size(),
                qPrintable(what));
            // The label shown is exactly the name as NameLabelText fits it to this tile's width.
            QCOMPARE(layout.name.lines.constFirst(),
                TilePainting::NameLabelText(name, QFontMetricsF(layout.name.font), tile.width()));
        }
        for (const QString& line : said.lines)
            QVERIFY2(
                metrics.horizontalAdvance(line) <= TilePainting::StatusTextWidth(tile), qPrintable(what));
        QVERIFY2(HoldsEachParagraphsStart(said.lines, text), qPrintable(what));
        // The failed attempts stay in sight wherever two lines fit, however
        // long the name before them.
        if (status.FailedAttempts > 0 && said.lines.size() >= 2) {
            // The trailing space keeps a count like "12 " from matching a line that merely starts
            // with digits.
            const QString count = QString::number(status.FailedAttempts) + QLatin1Char(' ');
            QVERIFY2(std::any_of(said.lines.begin(), said.lines.end(),
                         [&](const QString& line) { return line.startsWith(count); }),
                qPrintable(what));
        }
    }
}

void TestTilePainting::LongNameIsCutWithAMark_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("whole");
    // A realistic long name padded with W, a wide letter, up to the longest name setup accepts.
    const QString longest = QStringLiteral("Projector in the north lecture hall, left of the stage")
                                .leftJustified(SetupRules::MaxNameLength, QLatin1Char('W'));
    for (const int columns : { 1, 3, 16, 64, SetupRules::MaxColumns })
        QTest::addRow("longest name, %d columns", columns) << columns << longest << false;
    // One long word with no space to break at, so cutting cannot fall back on word boundaries.
    const QString unbroken(SetupRules::MaxNameLength, QLatin1Char('M'));
    for (const int columns : { 1, 16, SetupRules::MaxColumns })
        QTest::addRow("unbroken name, %d columns", columns) << columns << unbroken << false;
    for (const int columns : { 1, 16 })
        QTest::addRow("short name, %d columns", columns) << columns << QStringLiteral("Lobby") << true;
}

void TestTilePainting::LongNameIsCutWithAMark()
{
    QFETCH(int, columns);
    QFETCH(QString, name);
    QFETCH(bool, whole);
    const QSize tile = TileOf(1920, columns);
    const QFontMetricsF metrics(NameFont(tile.width()));
    const QString shown = TilePainting::NameLabelText(name, metrics, tile.width());
    if (whole) {
        QCOMPARE(shown, name);
    } else {
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(name.startsWith(shown.chopped(1)), qPrintable(shown));
    }
    // On the tile, outline and all, and clear of its right margin, where
    // the next tile's label starts.
    const QRectF box
        = InkBox(metrics, TilePainting::NameLabelOrigin(tile, metrics.horizontalAdvance(shown)), shown);
    // The label must start on the tile and end by 97 % of its width, clear of the next tile's
    // label.
    QVERIFY2(box.left() >= 0 && box.right() <= tile.width() * 0.97,
        qPrintable(QStringLiteral("%1 from %2 to %3 of %4")
                       .arg(shown)
                       .arg(box.left())
                       .arg(box.right())
                       .arg(tile.width())));
}

void TestTilePainting::QueuePaintsOldestFirstThenRepeatsLast()
{
    TilePictureQueue queue;
    const QImage a = Solid(qRgb(255, 0, 0));
    const QImage b = Solid(qRgb(0, 255, 0));
    const QImage c = Solid(qRgb(0, 0, 255));
    // An empty queue that has never been painted gives a null image.
    QVERIFY(queue.TakeForPaint().isNull());
    queue.Push(a);
    queue.Push(b);
    queue.Push(c);
    // Pictures come out in the order pushed. Once the queue is empty, the last one taken is given
    // again, and Count does not include it.
    QCOMPARE(queue.TakeForPaint(), a);
    QCOMPARE(queue.TakeForPaint(), b);
    QCOMPARE(queue.TakeForPaint(), c);
    QCOMPARE(queue.TakeForPaint(), c);
    QCOMPARE(queue.Count(), 0);
}

void TestTilePainting::QueueDropsOldestWhenFull()
{
    // A queue holding at most three: of five pushes, the first two are dropped and counted,
    // leaving red values 2, 3 and 4.
    TilePictureQueue queue(3);
    for (int i = 0; i < 5; ++i)
        queue.Push(Solid(qRgb(i, 0, 0)));
    QCOMPARE(queue.Count(), 3);
    QCOMPARE(queue.Dropped(), 2);
    QCOMPARE(qRed(queue.TakeForPaint().pixel(0, 0)), 2);
    QCOMPARE(qRed(queue.TakeForPaint().pixel(0, 0)), 3);
    QCOMPARE(qRed(queue.TakeForPaint().pixel(0, 0)), 4);
}

void TestTilePainting::ClearKeepsLastPictureClearAllDoesNot()
{
    TilePictureQueue queue;
    const QImage a = Solid(qRgb(1, 2, 3));
    queue.Push(a);
    queue.TakeForPaint();
    queue.Push(Solid(qRgb(9, 9, 9)));
    // Clear drops the queued picture but keeps a, the last one painted. ClearAll forgets that too,
    // so the next take is null.
    queue.Clear();
    QCOMPARE(queue.TakeForPaint(), a);
    queue.ClearAll();
    QVERIFY(queue.TakeForPaint().isNull());
}

// Creates the application the tests need and runs every slot of the class.
QTEST_MAIN(TestTilePainting)
#include "TestTilePainting.moc"
