#include <QTest>

#include "device/DeviceStatus.h"
#include "preview/TilePainting.h"
#include "preview/TilePictureQueue.h"

namespace {

QImage Solid(QRgb colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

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
    void QueuePaintsOldestFirstThenRepeatsLast();
    void QueueDropsOldestWhenFull();
    void ClearKeepsLastPictureClearAllDoesNot();
};

void TestTilePainting::AspectFit_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("4:3 in 16:9: bars left and right")
        << QSize(320, 240) << QSize(480, 270) << QRect(60, 0, 360, 270);
    QTest::newRow("wider than tile: bars above and below")
        << QSize(320, 120) << QSize(480, 270) << QRect(0, 45, 480, 180);
    QTest::newRow("same ratio fills") << QSize(320, 180) << QSize(480, 270) << QRect(0, 0, 480, 270);
    QTest::newRow("odd tile width") << QSize(320, 180) << QSize(481, 270) << QRect(0, 0, 480, 270);
    QTest::newRow("zero width picture") << QSize(0, 180) << QSize(480, 270) << QRect(240, 0, 0, 270);
    QTest::newRow("zero height picture") << QSize(320, 0) << QSize(480, 270) << QRect(0, 135, 480, 0);
    QTest::newRow("empty picture") << QSize(0, 0) << QSize(480, 270) << QRect(0, 0, 480, 270);
}

void TestTilePainting::AspectFit()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, tile);
    QTEST(TilePainting::AspectFit(picture, tile), "expected");
}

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
    auto make = [](auto change) {
        State state;
        state.Name = QStringLiteral("Lobby");
        change(state);
        return state;
    };
    QTest::newRow("never tried") << make([](State&) {}) << "Disconnected From Lobby";
    QTest::newRow("first attempt") << make([](State& s) { s.AttemptingLogin = true; })
                                   << "Connecting to Lobby";
    QTest::newRow("attempt after failures") << make([](State& s) {
        s.AttemptingLogin = true;
        s.FailedAttempts = 3;
    }) << "Connecting to Lobby\n3 attempts failed";
    QTest::newRow("attempting wins over a live channel") << make([](State& s) {
        s.AttemptingLogin = true;
        s.SessionUp = true;
        s.GrabSessionUp = true;
    }) << "Connecting to Lobby";
    QTest::newRow("one failure, retry scheduled") << make([](State& s) {
        s.FailedAttempts = 1;
        s.RetryPending = true;
    }) << "Disconnected From Lobby\n1 attempt failed, trying again";
    QTest::newRow("failures, no retry")
        << make([](State& s) { s.FailedAttempts = 4; }) << "Disconnected From Lobby\n4 attempts failed";
    QTest::newRow("connected, nothing said yet")
        << make([](State& s) { s.SessionUp = true; }) << "Logging in to Lobby";
    QTest::newRow("connected, silent past the grace") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby";
    QTest::newRow("silent again after unanswered sessions") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
        s.FailedAttempts = 3;
    }) << "No answer from Lobby\n3 attempts failed";
    QTest::newRow("answered late: still logging in") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.AnswerOverdue = true;
    }) << "Logging in to Lobby";
    QTest::newRow("loaded, grab not up") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
    }) << "Starting the picture grab on Lobby";
    QTest::newRow("grab up, no picture yet") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
    }) << "Waiting for pictures from Lobby";
    QTest::newRow("grab channel alive after the shell dropped") << make([](State& s) {
        s.GrabSessionUp = true;
        s.ParametersLoaded = true;
    }) << "Waiting for pictures from Lobby";
    QTest::newRow("listener cannot listen") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.ListenError = QStringLiteral("port 45003 in use");
    }) << "Cannot listen for pictures: port 45003 in use";
    QTest::newRow("disconnected says so before the listener")
        << make([](State& s) { s.ListenError = QStringLiteral("port 45003 in use"); })
        << "Disconnected From Lobby";
    QTest::newRow("attempting while a retry waits: no trying again") << make([](State& s) {
        s.AttemptingLogin = true;
        s.FailedAttempts = 1;
        s.RetryPending = true;
    }) << "Connecting to Lobby\n1 attempt failed";
    QTest::newRow("retry scheduled before any failure")
        << make([](State& s) { s.RetryPending = true; }) << "Disconnected From Lobby";
    QTest::newRow("reconnects of a lost session are no failed attempts")
        << make([](State& s) { s.ReconnectAttempts = 5; }) << "Disconnected From Lobby";
    QTest::newRow("silent while attempting") << make([](State& s) {
        s.AttemptingLogin = true;
        s.AnswerOverdue = true;
    }) << "Connecting to Lobby";
    QTest::newRow("earlier sessions' arrivals are no answer") << make([](State& s) {
        s.SessionUp = true;
        s.ShellArrivalsHandled = 12;
        s.LoginGraceMs = 2000;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby";
    QTest::newRow("silent shell beside a live grab session") << make([](State& s) {
        s.SessionUp = true;
        s.GrabSessionUp = true;
        s.ParametersLoaded = true;
        s.AnswerOverdue = true;
    }) << "No answer from Lobby";
    QTest::newRow("listener problem said before silence") << make([](State& s) {
        s.SessionUp = true;
        s.AnswerOverdue = true;
        s.ListenError = QStringLiteral("port 45003 in use");
    }) << "Cannot listen for pictures: port 45003 in use";
    QTest::newRow("loading parameters") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.LoadingParameters = true;
    }) << "Logging in to Lobby";
    QTest::newRow("rebooting, session gone") << make([](State& s) {
        s.Rebooting = true;
        s.RetryPending = true;
    }) << "Disconnected From Lobby";
    QTest::newRow("rebooting, session not gone yet") << make([](State& s) {
        s.Rebooting = true;
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
    }) << "Waiting for pictures from Lobby";
    QTest::newRow("an old picture is the picture's note, not this text") << make([](State& s) {
        s.SessionUp = true;
        s.Answered = true;
        s.ParametersLoaded = true;
        s.GrabSessionUp = true;
        s.PictureAgeMs = 60000;
    }) << "Waiting for pictures from Lobby";
    QTest::newRow("adapter gone while retrying")
        << make([](State& s) {
               s.FailedAttempts = 2;
               s.RetryPending = true;
               s.MissingAdapter = QStringLiteral("192.0.2.77");
           })
        << "Disconnected From Lobby\n2 attempts failed, trying again\n"
           "Adapter 192.0.2.77 is gone; using the system's route";
}

void TestTilePainting::StatusTextOfDeviceState()
{
    QFETCH(DeviceStatus, state);
    QTEST(TilePainting::StatusText(state), "expected");
}

void TestTilePainting::StatusTextPlacement()
{
    QCOMPARE(TilePainting::StatusTextOrigin(QSize(480, 270)), QPoint(72, 67));
    QCOMPARE(TilePainting::StatusTextSize(480), 16.0);
    QVERIFY(qAbs(TilePainting::NameLabelSize(480) - 17.4545) < 0.001);
    QCOMPARE(TilePainting::NameLabelCentre(QSize(480, 270)), QPointF(72, 27));
    // Centred on 15 % of the width while it fits; a wider label starts at the
    // tile's left edge instead of losing its first letters.
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 100), QPointF(22, 27));
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 144), QPointF(0, 27));
    QCOMPARE(TilePainting::NameLabelOrigin(QSize(480, 270), 200), QPointF(0, 27));
}

void TestTilePainting::StalePictureText_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<QString>("pictureError");
    QTest::addColumn<QString>("text");
    QTest::newRow("just in") << qint64(0) << QString() << QString();
    QTest::newRow("a normal gap") << qint64(900) << QString() << QString();
    QTest::newRow("just under") << qint64(2999) << QString() << QString();
    QTest::newRow("old") << qint64(3000) << QString() << QStringLiteral("No new picture for 3 s");
    QTest::newRow("whole seconds") << qint64(12999) << QString() << QStringLiteral("No new picture for 12 s");
    QTest::newRow("18 minutes") << qint64(18 * 60000) << QString()
                                << QStringLiteral("No new picture for 1080 s");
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
    QTest::newRow("live") << false << true << true << false << 0 << false << qint64(100) << QString();
    QTest::newRow("live, old") << false << true << true << false << 0 << false << qint64(5000)
                               << QStringLiteral("No new picture for 5 s");
    QTest::newRow("never tried") << false << false << false << false << 0 << false << qint64(100)
                                 << QString();
    QTest::newRow("both down, trying again")
        << false << false << false << true << 2 << false << qint64(100)
        << QStringLiteral("Disconnected From Lobby\n2 attempts failed, trying again");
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

void TestTilePainting::QueuePaintsOldestFirstThenRepeatsLast()
{
    TilePictureQueue queue;
    const QImage a = Solid(qRgb(255, 0, 0));
    const QImage b = Solid(qRgb(0, 255, 0));
    const QImage c = Solid(qRgb(0, 0, 255));
    QVERIFY(queue.TakeForPaint().isNull());
    queue.Push(a);
    queue.Push(b);
    queue.Push(c);
    QCOMPARE(queue.TakeForPaint(), a);
    QCOMPARE(queue.TakeForPaint(), b);
    QCOMPARE(queue.TakeForPaint(), c);
    QCOMPARE(queue.TakeForPaint(), c);
    QCOMPARE(queue.Count(), 0);
}

void TestTilePainting::QueueDropsOldestWhenFull()
{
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
    queue.Clear();
    QCOMPARE(queue.TakeForPaint(), a);
    queue.ClearAll();
    QVERIFY(queue.TakeForPaint().isNull());
}

QTEST_GUILESS_MAIN(TestTilePainting)
#include "TestTilePainting.moc"
