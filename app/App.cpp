#include "app/App.h"

#include <QDebug>
#include <QScreen>

#include "app/AppVersion.h"
#include "app/CrashReporter.h"
#include "app/ErrorListWindow.h"
#include "app/ErrorTimer.h"
#include "app/ExtensionMethods.h"
#include "app/MainMenuBar.h"
#include "app/MessageLog.h"
#include "app/ProgramStop.h"
#include "app/SplashScreen.h"
#include "app/VantrelModule.h"

namespace {
bool s_changeProfile = false;
bool s_quitAsked = false; // before the main window was there to close
} // namespace

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Vantrel"));
    setApplicationVersion(ShortVersion());
    setOrganizationName(QStringLiteral("Brimvale"));
    // Linux has no application-wide menu bar: the first call makes the single
    // instance, which the main window adopts.
    MainMenuBar::Instance();
    ErrorListWindow::InstallErrorPresenter();
}

App::~App()
{
    m_mainWindow.reset();
    // Before the application object goes: nothing may still work on what it
    // tears down.
    ProgramStop::RunStops();
    // No crash mail thread outlives the application object.
    CrashReporter::FinishMails(CrashReporter::kExitMailWaitMs);
}

QString App::ShortVersion()
{
    return QString::fromLatin1(AppVersion::ShortVersion);
}

QString App::LongVersion()
{
    return QString::fromLatin1(AppVersion::LongVersion);
}

QString App::PackageInfo()
{
    return {};
}

bool App::notify(QObject* receiver, QEvent* event)
{
    return CrashReporter::GuardedNotify([&] { return QApplication::notify(receiver, event); });
}

App* App::Instance()
{
    return dynamic_cast<App*>(QCoreApplication::instance());
}

bool App::ChangeProfile()
{
    return s_changeProfile;
}

void App::SetChangeProfile(bool value)
{
    s_changeProfile = value;
}

QPoint App::ProfileChooserAnchor(const QRect& availableArea, int chooserHeight)
{
    // Floating point, truncated towards zero.
    const int left = int(availableArea.width() * 0.5);
    const int top = int(availableArea.height() * 0.5 - chooserHeight);
    return { left, top };
}

void App::Event_Open(const ProfileChooser& chooser)
{
    setQuitOnLastWindowClosed(false);
    VantrelModule::SettingsFolderProblem.clear();
    VantrelModule::SettingsFolder = ExtensionMethods::CreateQRLPrefsFolder(
        QStringLiteral("Vantrel"), &VantrelModule::SettingsFolderProblem);
    MessageLog::SetFolder(VantrelModule::SettingsFolder);

    SplashScreen::Instance()->exec();
    qDebug("Showed splash screen - Checking profile");

    while (ChangeProfile() && !s_quitAsked) {
        VantrelModule::SplashOpened = false;
        const QScreen* mainScreen = QGuiApplication::primaryScreen();
        const QRect available = mainScreen ? mainScreen->availableGeometry() : QRect();
        const QPoint anchor = ProfileChooserAnchor(available, chooser.Height ? chooser.Height() : 0);
        if (chooser.SetPosition)
            chooser.SetPosition(anchor.x(), 0, anchor.y());
        if (chooser.ShowModal)
            chooser.ShowModal();
        SplashScreen::Instance()->exec();
    }
}

int App::Run(const ProfileChooser& chooser, const MainWindowFactory& makeMainWindow)
{
    // Quit reaches this run's main window, never one left by an earlier run.
    m_mainWindow.reset();
    s_quitAsked = false;
    Event_Open(chooser);
    // Quit while the splash or the chooser was up: no main window to open.
    if (s_quitAsked)
        return 0;
    m_mainWindow = makeMainWindow();
    if (!m_mainWindow)
        return 1;
    m_mainWindow->show();
    return exec();
}

QWidget* App::MainWindow() const
{
    return m_mainWindow.get();
}

void App::Quit()
{
    App* app = Instance();
    if (app && app->m_mainWindow) {
        app->m_mainWindow->close();
        return;
    }
    // Start-up still runs: its splash or chooser ends now (quit() would wait
    // for the main event loop), and Run opens no main window.
    s_quitAsked = true;
    QCoreApplication::exit(0);
}
