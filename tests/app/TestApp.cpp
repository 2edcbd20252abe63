/*
 * Tests App start-up and its shared pieces: the Shift-held profile chooser, failures to create the
 * settings folder, chooser placement, the single menu bar, quitting through the main window's
 * close, quitting while start-up still runs, and the bundled pictures. Each test drives
 * App::Instance() through Event_Open or Run. It passes a ProfileChooser whose Height, SetPosition
 * and ShowModal hooks are lambdas. SplashScreen::SetShiftState supplies the answer to "is Shift
 * held" on each splash tick. init gives each test a fresh TestDataHome and resets module state,
 * and cleanup restores the splash hooks. main selects the offscreen platform before the App object
 * exists.
 */
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cmath>

#include "app/App.h"
#include "app/AppPictures.h"
#include "app/ErrorTimer.h"
#include "app/MainMenuBar.h"
#include "app/SplashScreen.h"
#include "app/VantrelModule.h"
#include "tests/support/TestDataHome.h"

namespace {
// A main window whose close handler can be told to refuse.
class RecordingWindow final : public QMainWindow
{
public:
    // closed is written through a pointer, so the test can read it after Run has returned.
    explicit RecordingWindow(bool* closed, bool refuse = false)
        : m_closed(closed)
        , m_refuse(refuse)
    {
        // Installs the shared bar, as the program's main window does, so the File menu's Quit item
        // and Ctrl+Q reach this window.
        setMenuBar(MainMenuBar::Instance());
    }

protected:
    // Every close request is recorded. A refused one stays open because the event is ignored. An
    // accepted one also ends the event loop, which is what lets Run return.
    void closeEvent(QCloseEvent* event) override
    {
        *m_closed = true;
        if (m_refuse) {
            event->ignore();
            return;
        }
        QMainWindow::closeEvent(event);
        QCoreApplication::quit();
    }

private:
    bool* m_closed;
    bool m_refuse;
};

// The chooser's own placement rule: centred on left + width/2, 30 below top.
QPoint PlaceChooser(int left, int width, int top, int chooserWidth)
{
    // Worked example from the test below: left 960, width 0, chooser width 726 gives 960 + 0 − 363
    // = 597, and top 113 gives 143.
    return { int(left + std::ceil(width * 0.5) - std::ceil(chooserWidth * 0.5)), top + 30 };
}
} // namespace

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ShiftHeldKTimesShowsTheChooserKTimes_data();
    void ShiftHeldKTimesShowsTheChooserKTimes();
    void SettingsFolderThatCannotBeMadeIsKeptWithItsReason();
    void ChooserPositionOnA1920By1040Screen();
    void ChooserPlacedFromTheMainScreen();
    void MenuBarIsOneSharedObject();
    void MenuBarMenusAndItems();
    void QuitGoesThroughTheMainWindowsClose_data();
    void QuitGoesThroughTheMainWindowsClose();
    void QuitBeforeTheMainWindowOpensNone_data();
    void QuitBeforeTheMainWindowOpensNone();
    void PicturesShipWithTheProgram();
    void SettingsFolderThatCannotBeMadeIsReported();

private:
    std::unique_ptr<TestDataHome> m_home;
};

void TestApp::init()
{
    // A new data home per test means the settings folder is created from nothing each time.
    m_home = std::make_unique<TestDataHome>();
    VantrelModule::Reset();
    App::SetChangeProfile(false);
    // One-millisecond ticks keep the splash short; cleanup puts back 15.
    SplashScreen::SetTickInterval(1);
}

void TestApp::cleanup()
{
    // An empty hook stops a lambda that captured a finished test's locals from running again.
    SplashScreen::SetShiftState({});
    SplashScreen::SetTickInterval(15);
    m_home.reset();
}

void TestApp::ShiftHeldKTimesShowsTheChooserKTimes_data()
{
    QTest::addColumn<int>("k");
    QTest::newRow("never") << 0;
    QTest::newRow("once") << 1;
    QTest::newRow("three times") << 3;
}

void TestApp::ShiftHeldKTimesShowsTheChooserKTimes()
{
    QFETCH(int, k);
    int showings = 0;
    QList<bool> splashOpenedAtShowing;
    QList<bool> splashWasFull;
    // Shift is held on the first tick of the first k splashes.
    SplashScreen::SetShiftState([&] {
        splashWasFull.append(!SplashScreen::Instance()->IsAboutBox());
        return showings < k;
    });

    App::ProfileChooser chooser;
    chooser.Height = [] { return 407; };
    chooser.SetPosition = [](int, int, int) {};
    // The stub returns at once. It records whether the splash was still open when the chooser
    // would have been shown.
    chooser.ShowModal = [&] {
        splashOpenedAtShowing.append(VantrelModule::SplashOpened);
        ++showings;
    };
    App::Instance()->Event_Open(chooser);

    QCOMPARE(showings, k);
    // Every showing must find the splash already closed.
    QCOMPARE(splashOpenedAtShowing, QList<bool>(k, false));
    QVERIFY(!App::ChangeProfile());
    QVERIFY(!splashWasFull.isEmpty());
    QVERIFY(!splashWasFull.contains(false)); // every splash after the chooser ran its bar
    QCOMPARE(VantrelModule::SettingsFolder, m_home->SettingsFolder());
    QVERIFY(QFileInfo(m_home->SettingsFolder()).isDir());
    // Event_Open is expected to turn off quitting on the last closed window.
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
}

void TestApp::SettingsFolderThatCannotBeMadeIsKeptWithItsReason()
{
    // A plain file where the maker's folder belongs.
    const QString maker = QFileInfo(m_home->SettingsFolder()).path();
    // The data home exists, and a plain file sits where the settings folder's parent belongs, so
    // creating the settings folder must fail.
    QVERIFY(QDir().mkpath(m_home->Path()));
    QFile blocker(maker);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    App::ProfileChooser chooser;
    App::Instance()->Event_Open(chooser);
    QVERIFY(VantrelModule::SettingsFolder.isEmpty());
    // The main window's wall tells the user this.
    QVERIFY2(VantrelModule::SettingsFolderProblem.startsWith(QDir::toNativeSeparators(maker)),
        qPrintable(VantrelModule::SettingsFolderProblem));
}

void TestApp::ChooserPositionOnA1920By1040Screen()
{
    // The expected numbers fit x = screen width / 2 and y = screen height / 2 − chooser height:
    // 1040 / 2 − 407 = 113. For the odd sizes, 1281 / 2 = 640.5 becomes 640, and 1025 / 2 − 407 =
    // 105.5 becomes 105.
    const QPoint anchor = App::ProfileChooserAnchor(QRect(0, 0, 1920, 1040), 407);
    QCOMPARE(anchor, QPoint(960, 113));
    QCOMPARE(PlaceChooser(anchor.x(), 0, anchor.y(), 726), QPoint(597, 143));
    // Odd sizes truncate towards zero.
    QCOMPARE(App::ProfileChooserAnchor(QRect(0, 0, 1281, 1025), 407), QPoint(640, 105));
}

void TestApp::ChooserPlacedFromTheMainScreen()
{
    QList<QList<int>> positions;
    bool shift = true;
    // std::exchange returns true once and false afterwards, so the chooser is shown, and placed,
    // exactly once.
    SplashScreen::SetShiftState([&] { return std::exchange(shift, false); });
    App::ProfileChooser chooser;
    chooser.Height = [] { return 407; };
    chooser.SetPosition = [&](int left, int width, int top) { positions.append({ left, width, top }); };
    chooser.ShowModal = [] {};
    App::Instance()->Event_Open(chooser);

    const QPoint expected
        = App::ProfileChooserAnchor(QGuiApplication::primaryScreen()->availableGeometry(), 407);
    // The width argument is 0, so the left edge passed is the anchor's x itself.
    QCOMPARE(positions, (QList<QList<int>> { { expected.x(), 0, expected.y() } }));
}

void TestApp::MenuBarIsOneSharedObject()
{
    MainMenuBar* bar = MainMenuBar::Instance();
    QVERIFY(bar);
    // Instance returns the same pointer on each call.
    QCOMPARE(MainMenuBar::Instance(), bar);
    bool closed = false;
    RecordingWindow window(&closed);
    QCOMPARE(window.menuBar(), static_cast<QMenuBar*>(bar));
    // Handing the bar to a window does not make Instance build a new one.
    QCOMPARE(MainMenuBar::Instance(), bar);
}

void TestApp::MenuBarMenusAndItems()
{
    MainMenuBar* bar = MainMenuBar::Instance();
    const QList<QAction*> menus = bar->actions();
    // Each of the three top-level actions carries a submenu.
    QCOMPARE(menus.size(), 3);
    const QList<QPair<QString, QString>> menuNames { { "FileMenu", "&File" }, { "EditMenu", "&Edit" },
        { "HelpMenu", "Help" } };
    const QList<QList<QPair<QString, QString>>> items { { { "FileAboutVantrel", "About Vantrel" },
                                                            { "CheckForNew", "Check For New Version" },
                                                            { "FileQuit", "&Quit" } },
        { { "Settings", "Vantrel Configuration" } },
        { { "OpenManual", "Open Vantrel Manual" }, { "EmailSupport", "Email Support" } } };
    for (int m = 0; m < 3; ++m) {
        QMenu* menu = menus.at(m)->menu();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), menuNames.at(m).first);
        QCOMPARE(menu->title(), menuNames.at(m).second);
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), items.at(m).size());
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions.at(i)->objectName(), items.at(m).at(i).first);
            QCOMPARE(actions.at(i)->text(), items.at(m).at(i).second);
            QVERIFY(actions.at(i)->isVisible());
            // Lookup by object name must return the very action held in the menu.
            QCOMPARE(bar->Item(items.at(m).at(i).first), actions.at(i));
            // The main window finds the items by name.
            QCOMPARE(bar->findChild<QAction*>(items.at(m).at(i).first), actions.at(i));
        }
    }
    // Quit is the one item with a shortcut.
    QCOMPARE(bar->Item(QStringLiteral("FileQuit"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QVERIFY(bar->Item(QStringLiteral("CheckForNew"))->shortcut().isEmpty());
}

void TestApp::QuitGoesThroughTheMainWindowsClose_data()
{
    QTest::addColumn<bool>("useShortcut");
    QTest::newRow("menu item") << false;
    QTest::newRow("Ctrl+Q") << true;
}

void TestApp::QuitGoesThroughTheMainWindowsClose()
{
    QFETCH(bool, useShortcut);
    // Shift is never held, so start-up goes straight to the window factory without a chooser.
    SplashScreen::SetShiftState([] { return false; });
    bool closed = false;
    RecordingWindow* created = nullptr;
    bool timedOut = false;
    const auto chooseQuit = [&] {
        // QTRY_VERIFY waits until the window is shown. Its failure returns only from this lambda.
        QTRY_VERIFY(created->isVisible());
        if (useShortcut) {
            // A shortcut reaches only the active window, so the test waits for activation before
            // sending Ctrl+Q.
            created->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(created));
            QTest::keyClick(created, Qt::Key_Q, Qt::ControlModifier);
        } else {
            MainMenuBar::Instance()->Item(QStringLiteral("FileQuit"))->trigger();
        }
    };
    const int result = App::Instance()->Run(App::ProfileChooser {}, [&] {
        auto window = std::make_unique<RecordingWindow>(&closed);
        created = window.get();
        // Runs in the event loop that Run starts once the window is shown.
        QTimer::singleShot(0, created, chooseQuit);
        // If the quit never reaches closeEvent, this timer ends the loop anyway. The test then
        // fails on timedOut instead of hanging.
        QTimer::singleShot(20000, created, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        return window;
    });
    QVERIFY(!timedOut);
    // Run is expected to return 0 after a normal quit.
    QCOMPARE(result, 0);
    QVERIFY(closed);
    QVERIFY(!created->isVisible());
}

void TestApp::QuitBeforeTheMainWindowOpensNone_data()
{
    QTest::addColumn<bool>("inChooser");
    QTest::newRow("during the splash") << false;
    QTest::newRow("during the profile chooser") << true;
}

// As a signal to end does when it comes while start-up still runs: start-up
// ends there, and no main window opens.
void TestApp::QuitBeforeTheMainWindowOpensNone()
{
    QFETCH(bool, inChooser);
    // The quit holds every later nested event loop off until the
    // application's own loop has run once; the next test needs them.
    const auto drain = qScopeGuard([] {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    });
    int ticks = 0;
    int chooserShown = 0;
    // Outside the chooser case, the first tick asks to quit and reports Shift as up. In the
    // chooser case, Shift is held until the chooser has shown once.
    SplashScreen::SetShiftState([&] {
        ++ticks;
        if (!inChooser)
            App::Quit();
        return inChooser && chooserShown == 0; // held until the chooser shows
    });
    App::ProfileChooser chooser;
    // Quitting from inside the chooser must end start-up before any main window is made.
    chooser.ShowModal = [&] {
        ++chooserShown;
        App::Quit();
    };
    bool made = false;
    // The factory should never run. Its own queued quit keeps the test from hanging if it does.
    const int result = App::Instance()->Run(chooser, [&] {
        made = true;
        auto window = std::make_unique<QMainWindow>();
        QTimer::singleShot(0, window.get(), [] { QCoreApplication::quit(); });
        return window;
    });
    QCOMPARE(result, 0);
    QVERIFY(!made);
    QCOMPARE(chooserShown, inChooser ? 1 : 0);
    if (!inChooser)
        QCOMPARE(ticks, 1); // the splash ran no further
}

void TestApp::PicturesShipWithTheProgram()
{
    // QRLTransparent and the backdrop picture are read from the program's own pictures.
    const QImage logo = QRLTransparent();
    QVERIFY(!logo.isNull());
    QVERIFY(logo.hasAlphaChannel());
    const QImage backdrop = x512WhiteQRLWhiteVantrelNoButton();
    QCOMPARE(backdrop.size(), QSize(512, 512));
    // An equal cacheKey shows that the second call returned the same image data, not a new load.
    QCOMPARE(x512WhiteQRLWhiteVantrelNoButton().cacheKey(), backdrop.cacheKey()); // cached
}

void TestApp::SettingsFolderThatCannotBeMadeIsReported()
{
    // The data home lies under a plain file, so no folder can be made there.
    const QString blocker = QDir(m_home->Path()).filePath(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString dataHome = QDir(blocker).filePath(QStringLiteral("share"));
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // XDG_DATA_HOME is the variable QStandardPaths reads on Unix-like systems for the data home.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));

    App::ProfileChooser chooser;
    App::Instance()->Event_Open(chooser);
    // The old value is restored before any check. A failing check returns early and would
    // otherwise leave the variable changed for later tests.
    qputenv("XDG_DATA_HOME", previous);

    // The wall tells the user; the reason names the folder and what stopped it.
    QVERIFY(VantrelModule::SettingsFolder.isEmpty());
    QVERIFY2(VantrelModule::SettingsFolderProblem.startsWith(QDir::toNativeSeparators(dataHome)),
        qPrintable(VantrelModule::SettingsFolderProblem));
    // The reason ends with the system's text for a path part that is not a directory.
    QVERIFY2(VantrelModule::SettingsFolderProblem.endsWith(QStringLiteral(": Not a directory")),
        qPrintable(VantrelModule::SettingsFolderProblem));
}

int main(int argc, char* argv[])
{
    // The platform plugin is chosen when the application object is constructed, so the variable
    // must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    App application(argc, argv);
    TestApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestApp.moc"
