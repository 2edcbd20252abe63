/*
 * Feeds a LoginGate scripted shell output arrival by arrival and checks at which arrival, if any,
 * JudgeAnswer first reports that the shell has answered. Each data row pairs a list of arrivals
 * with that arrival's index, or -1. The test calls Begin first. Each arrival is judged joined to
 * at most the last 32 characters kept since the login was answered. LoginAnswered is called once,
 * on the first text holding "login". Answered must then agree with the outcome, and a second Begin
 * must clear it.
 */
#include <QTest>

#include "device/session/LoginGate.h"

// The session's login gate told what a shell says, arrival by arrival: only
// the shell's prompt or banner is its answer, before or after the login.
class TestLoginGate : public QObject
{
    Q_OBJECT

private slots:
    void AnswerIsTheShellPastItsLogin_data();
    void AnswerIsTheShellPastItsLogin();
};

void TestLoginGate::AnswerIsTheShellPastItsLogin_data()
{
    QTest::addColumn<QStringList>("arrivals");
    // The arrival at which the shell has answered; -1: never.
    QTest::addColumn<int>("answeredAt");
    const QString prompt = QStringLiteral("/usr/local/bin # ");
    const QString banner
        = QStringLiteral("\r\n\r\nBusyBox v1.01 (2019.07.08-03:40+0000) Built-in shell (ash)\r\n");
    // Answered at 0 with no login at all: a shell reached directly counts at once.
    QTest::newRow("a prompt at once") << QStringList { prompt } << 0;
    QTest::newRow("the banner, then the prompt") << QStringList { banner, prompt } << 0;
    QTest::newRow("a login prompt alone") << QStringList { "login: " } << -1;
    QTest::newRow("the login answer's echo") << QStringList { "login: ", "root\r\n" } << -1;
    QTest::newRow("the echo a byte at a time") << QStringList { "login: ", "r", "o", "ot", "\r\n" } << -1;
    QTest::newRow("a password prompt") << QStringList { "login: ", "root\r\n", "Password: " } << -1;
    // The second "login: " finds DidLogin already true, so LoginAnswered is not called again, and
    // nothing after it answers.
    QTest::newRow("the login asked again")
        << QStringList { "login: ", "root\r\nLogin incorrect\r\nlogin: " } << -1;
    QTest::newRow("the banner after the login") << QStringList { "login: ", "root\r\n" + banner } << 1;
    // Traced: arrival 0 answers the login and clears pending. Arrival 2 is judged as
    // "root\r\n\r\nBu", too little. Arrival 3 is judged with that tail before it, so the split
    // banner reads whole and answers at 3.
    QTest::newRow("the banner split after the echo")
        << QStringList { "login: ", "root\r\n", "\r\nBu", "syBox v1.01" } << 3;
    QTest::newRow("the prompt split, the echo before it")
        << QStringList { "login: ", "root\r\n/usr/lo", "cal/bin # " } << 2;
    QTest::newRow("a message of the day, then the prompt")
        << QStringList { "login: ", "root\r\n", "Welcome\r\n", prompt } << 3;
    QTest::newRow("a piece after the echo") << QStringList { "login: ", "root\r\n", "\r\nBu" } << -1;
    QTest::newRow("another prompt after the login") << QStringList { "login: ", "root\r\n\r\n# " } << -1;
    QTest::newRow("bytes no shell sends after the login")
        << QStringList { "login: ", "root\r\n", "\xc3\xbf\x01\x7f~~", "%%%%\x1b[0m" } << -1;
    QTest::newRow("a reply but no prompt after the login")
        << QStringList { "login: ", "root\r\n\r\n", "hostname\r\nbox\r\n" } << -1;
    // Arrival 0 is a banner ending in a login prompt, and it does not answer; only the prompt
    // after the echo, at 1, does.
    QTest::newRow("a banner that shows the login prompt")
        << QStringList { banner + "login: ", "root\r\n" + prompt } << 1;
    QTest::newRow("bytes no shell sends") << QStringList { "\xc3\xbf\x01\x7f~~", "%%%%\x1b[0m" } << -1;
    QTest::newRow("line ends only") << QStringList { "\r\n", "\r\n\r\n" } << -1;
}

void TestLoginGate::AnswerIsTheShellPastItsLogin()
{
    QFETCH(QStringList, arrivals);
    QFETCH(int, answeredAt);
    LoginGate gate;
    gate.Begin();
    int answered = -1;
    QString pending;
    for (int i = 0; i < arrivals.size(); ++i) {
        // As the session does: the arrival with the last 32 characters before
        // it, judged before its login prompt is answered, which takes the
        // pending text.
        const QString seen = pending.right(32) + arrivals.at(i);
        // Pending grows until LoginAnswered clears it, so text from before the login never reaches
        // a later window.
        pending += arrivals.at(i);
        if (gate.JudgeAnswer(seen)) {
            // Fails if the gate reports the answer at more than one arrival.
            QCOMPARE(answered, -1);
            answered = i;
        }
        if (!gate.DidLogin() && seen.contains(QLatin1String("login"))) {
            gate.LoginAnswered();
            pending.clear();
        }
    }
    QCOMPARE(answered, answeredAt);
    QCOMPARE(gate.Answered(), answeredAt >= 0);
    // A new session starts unanswered.
    gate.Begin();
    QVERIFY(!gate.Answered());
}

QTEST_GUILESS_MAIN(TestLoginGate)
#include "TestLoginGate.moc"
