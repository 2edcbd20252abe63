#include <QSignalSpy>
#include <QTest>

#include "device/DeviceStatus.h"
#include "device/StatusWatch.h"

namespace {

// One step of a device's life as the watch sees it.
enum class Step
{
    Attempting, // a connection attempt starts
    Refused, // ConnectionFailed after a refused or unanswered attempt
    Dropped, // BoxDisconnected, the attempt's or the session's
    SessionUp, // the session comes up
    ShellAnswers, // the shell answers in the session (past its login)
    ShellSpeaks, // an arrival that is no answer: a login prompt alone, garbage
    SessionDown,
};

// Feeds the steps to a watch the way its device does, and returns what it adds.
DeviceStatus Run(StatusWatch& watch, const QList<Step>& steps)
{
    DeviceStatus status;
    for (Step step : steps) {
        switch (step) {
        case Step::Attempting:
            status.AttemptingLogin = true;
            break;
        case Step::Refused:
        case Step::Dropped:
            status.AttemptingLogin = false;
            status.SessionUp = false;
            status.Answered = false;
            break;
        case Step::SessionUp:
            status.AttemptingLogin = false;
            status.SessionUp = true;
            status.Answered = false;
            status.LoginGraceMs = 60000;
            break;
        case Step::ShellAnswers:
            ++status.ShellArrivalsHandled;
            status.Answered = status.SessionUp;
            break;
        case Step::ShellSpeaks:
            ++status.ShellArrivalsHandled;
            break;
        case Step::SessionDown:
            status.SessionUp = false;
            status.Answered = false;
            break;
        }
        // A disconnection is a status change first, then an attempt's end; a
        // refusal is only the latter.
        if (step != Step::Refused)
            watch.Observe(status);
        if (step == Step::Refused || step == Step::Dropped)
            watch.AttemptFailed();
    }
    watch.Fill(status);
    return status;
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestStatusWatch : public QObject
{
    Q_OBJECT

private slots:
    void CountsEachFailedAttemptOnce_data();
    void CountsEachFailedAttemptOnce();
    void NewSessionAnswersOrIsOverdue();
    void PictureAgeStartsAtTheFirstPicture();
};

void TestStatusWatch::CountsEachFailedAttemptOnce_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("failed");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("overdue");
    using S = Step;
    QTest::newRow("nothing yet") << QList<Step> {} << 0 << false << false;
    QTest::newRow("refused: failure then disconnection count once")
        << QList<Step> { S::Attempting, S::Refused, S::Dropped } << 1 << false << false;
    QTest::newRow("unanswered: disconnection only")
        << QList<Step> { S::Attempting, S::Dropped } << 1 << false << false;
    QTest::newRow("three attempts") << QList<Step> { S::Attempting, S::Refused, S::Attempting, S::Dropped,
        S::Attempting, S::Refused, S::Dropped }
                                    << 3 << false << false;
    QTest::newRow("a disconnection without an attempt")
        << QList<Step> { S::Dropped, S::Refused } << 0 << false << false;
    QTest::newRow("a session keeps the count until it answers")
        << QList<Step> { S::Attempting, S::Refused, S::Attempting, S::SessionUp } << 1 << false << false;
    QTest::newRow("an answer clears the count")
        << QList<Step> { S::Attempting, S::Refused, S::Attempting, S::SessionUp, S::ShellAnswers } << 0
        << true << false;
    QTest::newRow("a lost session that answered is no failed attempt")
        << QList<Step> { S::Attempting, S::SessionUp, S::ShellAnswers, S::SessionDown, S::Dropped } << 0
        << false << false;
    QTest::newRow("a session lost with no answer is a failed attempt")
        << QList<Step> { S::Attempting, S::SessionUp, S::SessionDown, S::Dropped } << 1 << false << false;
    // A hung extender's kernel accepts every attempt.
    QTest::newRow("silent sessions count, the next is not answering") << QList<Step> { S::Attempting,
        S::SessionUp, S::Dropped, S::Attempting, S::SessionUp, S::Dropped, S::Attempting, S::SessionUp }
                                                                      << 2 << false << true;
    QTest::newRow("an answer after silent sessions clears the count") << QList<Step> { S::Attempting,
        S::SessionUp, S::Dropped, S::Attempting, S::SessionUp, S::ShellAnswers, S::SessionDown, S::Dropped,
        S::Attempting, S::SessionUp } << 0 << false << false;
    QTest::newRow("the shell answers in the session")
        << QList<Step> { S::Attempting, S::SessionUp, S::ShellAnswers } << 0 << true << false;
    QTest::newRow("arrivals before the session are no answer")
        << QList<Step> { S::ShellSpeaks, S::Attempting, S::SessionUp } << 0 << false << false;
    // A hung login shows its prompt; a wrong service sends bytes no shell does.
    QTest::newRow("bytes that are no answer keep the count") << QList<Step> { S::Attempting, S::SessionUp,
        S::ShellSpeaks, S::Dropped, S::Attempting, S::SessionUp, S::ShellSpeaks }
                                                             << 1 << false << true;
    QTest::newRow("sessions with bytes but no answer each count")
        << QList<Step> { S::Attempting, S::SessionUp, S::ShellSpeaks, S::Dropped, S::Attempting, S::SessionUp,
               S::ShellSpeaks, S::Dropped, S::Attempting, S::SessionUp, S::ShellSpeaks, S::ShellAnswers }
        << 0 << true << false;
}

void TestStatusWatch::CountsEachFailedAttemptOnce()
{
    QFETCH(QList<Step>, steps);
    StatusWatch watch;
    const DeviceStatus status = Run(watch, steps);
    QTEST(status.FailedAttempts, "failed");
    QTEST(status.Answered, "answered");
    QTEST(status.AnswerOverdue, "overdue");
}

void TestStatusWatch::NewSessionAnswersOrIsOverdue()
{
    StatusWatch watch;
    QSignalSpy changed(&watch, &StatusWatch::Changed);
    DeviceStatus status;
    status.SessionUp = true;
    status.LoginGraceMs = 1;
    watch.Observe(status);
    // The grace runs out with nothing from the shell.
    QVERIFY(changed.wait(10000));
    watch.Fill(status);
    QVERIFY(status.AnswerOverdue);
    QVERIFY(!status.Answered);
    // The session goes: nothing is overdue any more, and its grace never fires.
    status.SessionUp = false;
    watch.Observe(status);
    watch.Fill(status);
    QVERIFY(!status.AnswerOverdue);
}

void TestStatusWatch::PictureAgeStartsAtTheFirstPicture()
{
    StatusWatch watch;
    DeviceStatus status;
    watch.Fill(status);
    QCOMPARE(status.PictureAgeMs, qint64(-1));
    watch.PictureHandedOut();
    watch.Fill(status);
    QVERIFY(status.PictureAgeMs >= 0);
}

QTEST_GUILESS_MAIN(TestStatusWatch)
#include "TestStatusWatch.moc"
