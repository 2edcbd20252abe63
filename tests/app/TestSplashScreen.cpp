/*
 * Checks SplashScreen in two roles: the start-up splash, whose progress bar runs out or is cut
 * short by Shift, and the About box it becomes once a splash has been shown. The class exposes
 * hooks for its tick interval, its clock and its Shift query. init sets a 1 ms interval and a
 * clock that stands still; ShiftFromTick scripts Shift; cleanup puts every hook back. Some cases
 * call Timer1_Action by hand on a splash kept after closing. Others let the real timer run and
 * wait for the self-deleting window to go.
 */
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include "app/App.h"
#include "app/SplashScreen.h"
#include "app/VantrelModule.h"

// Drives the splash's Shift detection: Shift counts as held from the given
// tick on (1-based); 0 never.
class ShiftFromTick
{
public:
    explicit ShiftFromTick(int tick)
        : m_tick(tick)
    {
        // Counts a query only when a tick is set; with tick 0 the && stops before the counter, so
        // Ticks stays 0. For tick 60, queries 1 to 59 answer false and the 60th answers true. The
        // lambda holds this, which is why the destructor clears it.
        SplashScreen::SetShiftState([this] { return m_tick > 0 && ++m_ticks >= m_tick; });
    }
    ~ShiftFromTick() { SplashScreen::SetShiftState({}); }
    int Ticks() const { return m_ticks; }

private:
    int m_tick = 0;
    int m_ticks = 0;
};

class TestSplashScreen : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void EndsOnTheTickAfterTheBarIsFull_data();
    void EndsOnTheTickAfterTheBarIsFull();
    void LateTicksFillTheBarByTheTime_data();
    void LateTicksFillTheBarByTheTime();
    void IgnoresEscapeAndWindowCloseWhileRunning();
    void ShowsVersionInCreditText();
    void SecondShowingIsTheAboutBox();
    void AboutBoxClosesOnEscapeOrClick_data();
    void AboutBoxClosesOnEscapeOrClick();
    void AccessorReturnsTheOpenWindow();
};

void TestSplashScreen::init()
{
    // Resetting lets the first Instance in each case be a splash again, even after cases that set
    // SplashOpened.
    VantrelModule::Reset();
    App::SetChangeProfile(false);
    SplashScreen::SetTickInterval(1);
    // A clock that stands still: the bar moves by the ticks alone.
    SplashScreen::SetClock([] { return qint64(0); });
}

void TestSplashScreen::cleanup()
{
    SplashScreen::SetTickInterval(15);
    SplashScreen::SetShiftState({});
    SplashScreen::SetClock({});
}

void TestSplashScreen::EndsOnTheTickAfterTheBarIsFull_data()
{
    QTest::addColumn<int>("shiftTick");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("bar");
    QTest::addColumn<bool>("changeProfile");
    // Without Shift, the bar reaches 100 and one more tick ends the splash at 101. With Shift on
    // tick n, the window ends on that tick with the bar at n - 1, since the ending tick does not
    // advance it.
    QTest::newRow("no shift: 101 ticks") << 0 << 101 << 101 << false;
    QTest::newRow("shift on tick 60") << 60 << 60 << 59 << true;
    QTest::newRow("shift from the start") << 1 << 1 << 0 << true;
}

void TestSplashScreen::EndsOnTheTickAfterTheBarIsFull()
{
    QFETCH(int, shiftTick);
    QFETCH(int, ticks);
    QFETCH(int, bar);
    QFETCH(bool, changeProfile);
    // Starts ChangeProfile at the opposite of the expected value, so the comparison shows that the
    // splash set it.
    App::SetChangeProfile(!changeProfile);

    // Count the ticks by hand so the last value can be read before the window goes.
    ShiftFromTick shift(shiftTick);
    auto* splash = new class SplashScreen;
    // Kept after closing so ProgressValue and IsAboutBox can still be read; the test deletes it
    // itself.
    splash->setAttribute(Qt::WA_DeleteOnClose, false);
    int counted = 0;
    splash->show();
    for (int i = 0; i < 200 && splash->isVisible(); ++i) {
        splash->Timer1_Action();
        ++counted;
    }
    QVERIFY(!splash->isVisible());
    QCOMPARE(counted, ticks);
    QCOMPARE(splash->ProgressValue(), bar);
    QCOMPARE(App::ChangeProfile(), changeProfile);
    QCOMPARE(splash->IsAboutBox(), !changeProfile); // the bar is hidden only when it ran out
    delete splash;
}

void TestSplashScreen::LateTicksFillTheBarByTheTime_data()
{
    QTest::addColumn<int>("msPerTick");
    QTest::addColumn<int>("ticks");
    // Each count is the first tick at which the elapsed time reaches 101 intervals of 15 ms, that
    // is 1515 ms. At 150 ms a tick, ten ticks make 1500 ms and the eleventh 1650 ms. At 500 ms,
    // the fourth tick makes 2000 ms. At 1600 ms, the first tick is already past.
    QTest::newRow("on time") << 15 << 101;
    QTest::newRow("ten times late") << 150 << 11;
    QTest::newRow("a third of the time each") << 500 << 4;
    QTest::newRow("one tick after all the time") << 1600 << 1;
}

void TestSplashScreen::LateTicksFillTheBarByTheTime()
{
    // On a starved CPU the ticks come late: the splash still ends after about
    // a second and a half, not after 101 late ticks.
    QFETCH(int, msPerTick);
    QFETCH(int, ticks);
    // Starting the clock at 1000 rather than 0 means only time measured from showing can give
    // these counts.
    qint64 now = 1000;
    SplashScreen::SetClock([&now] { return now; });
    SplashScreen::SetTickInterval(15);
    ShiftFromTick shift(0);
    auto* splash = new class SplashScreen;
    splash->setAttribute(Qt::WA_DeleteOnClose, false);
    splash->show();
    int counted = 0;
    for (int i = 0; i < 200 && splash->isVisible(); ++i) {
        now += msPerTick;
        splash->Timer1_Action();
        ++counted;
        // A late tick never pushes the bar past its final value of 101.
        QVERIFY(splash->ProgressValue() <= 101);
    }
    QVERIFY(!splash->isVisible());
    QCOMPARE(counted, ticks);
    QVERIFY(!App::ChangeProfile());
    delete splash;
}

void TestSplashScreen::IgnoresEscapeAndWindowCloseWhileRunning()
{
    ShiftFromTick shift(0);
    SplashScreen::SetTickInterval(15);
    // The QPointer goes null when the window deletes itself at its end.
    QPointer<SplashScreen> splash = SplashScreen::Instance();
    splash->show();
    QVERIFY(!splash->IsAboutBox());
    QTest::keyClick(splash, Qt::Key_Escape);
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(300, 300));
    // close returns false because the running splash refuses the close.
    QVERIFY(!splash->close());
    QVERIFY(splash && splash->isVisible());
    // It still ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!splash, 10000);
    QVERIFY(!App::ChangeProfile());
}

void TestSplashScreen::ShowsVersionInCreditText()
{
    // Shift from the first tick ends the splash on that tick, so the case does not wait out the
    // bar.
    ShiftFromTick shift(1);
    QPointer<SplashScreen> splash = SplashScreen::Instance();
    splash->show();
    // The credit text has five lines: the version on the second, a blank fourth, and a last line
    // naming the products it is for.
    const QStringList lines = splash->CreditText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(1), QStringLiteral("Version 1.2.0"));
    QCOMPARE(lines.at(3), QString());
    QCOMPARE(lines.at(4), QStringLiteral("For use with Kestrion Inc. HD over IP products."));
    // Waiting for the window to delete itself keeps it from reaching the next case.
    QTRY_VERIFY(!splash);
}

void TestSplashScreen::SecondShowingIsTheAboutBox()
{
    QPointer<SplashScreen> first = SplashScreen::Instance();
    // exec blocks until the bar runs out. Afterwards SplashOpened is set and the next Instance is
    // an About box.
    first->exec(); // runs out by itself
    QVERIFY(VantrelModule::SplashOpened);
    QTRY_VERIFY(!first);

    ShiftFromTick shift(1); // Shift means nothing to the About box
    QPointer<SplashScreen> about = SplashScreen::Instance();
    about->show();
    QVERIFY(about->IsAboutBox());
    // So it does not offer it either.
    QVERIFY(!about->findChild<QLabel*>(QStringLiteral("Label1"))->isVisible());
    // 30 ms is 30 tick intervals, yet the About box neither ends, moves its bar nor asks for
    // Shift.
    QTest::qWait(30);
    QVERIFY(about && about->isVisible());
    QCOMPARE(shift.Ticks(), 0);
    QCOMPARE(about->ProgressValue(), 0);
    about->close();
    QTRY_VERIFY(!about);
}

void TestSplashScreen::AboutBoxClosesOnEscapeOrClick_data()
{
    QTest::addColumn<int>("key"); // 0: a click instead
    QTest::addColumn<bool>("closes");
    QTest::newRow("escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("click") << 0 << true;
    QTest::newRow("other key") << int(Qt::Key_A) << false;
    QTest::newRow("return") << int(Qt::Key_Return) << false;
}

void TestSplashScreen::AboutBoxClosesOnEscapeOrClick()
{
    QFETCH(int, key);
    QFETCH(bool, closes);
    // Setting SplashOpened directly gives an About box without running a splash first.
    VantrelModule::SplashOpened = true;
    QPointer<SplashScreen> about = SplashScreen::Instance();
    about->show();
    QVERIFY(about->IsAboutBox());
    if (key)
        QTest::keyClick(about, Qt::Key(key));
    else
        QTest::mouseClick(about, Qt::LeftButton, {}, QPoint(300, 300));
    if (closes) {
        QTRY_VERIFY(!about);
    } else {
        // Gives the window time to react before checking that it stayed open.
        QTest::qWait(20);
        QVERIFY(about && about->isVisible());
        about->close();
        QTRY_VERIFY(!about);
    }
}

void TestSplashScreen::AccessorReturnsTheOpenWindow()
{
    VantrelModule::SplashOpened = true;
    QPointer<SplashScreen> about = SplashScreen::Instance();
    about->show();
    // While a window is open, Instance returns that same window.
    QCOMPARE(SplashScreen::Instance(), about.data());
    about->close();
    QTRY_VERIFY(!about);
    // Once the old window is gone, Instance makes a new one. It is deleted here since it is never
    // shown.
    QPointer<SplashScreen> fresh = SplashScreen::Instance();
    QVERIFY(fresh);
    delete fresh;
}

QTEST_MAIN(TestSplashScreen)
#include "TestSplashScreen.moc"
