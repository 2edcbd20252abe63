#pragma once

#include <QApplication>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

// The running program: version data, the shared menu bar and the start-up
// sequence (settings folder, splash, profile chooser on Shift). Created once
// by main() and lives until the process ends. Main thread.
class App : public QApplication
{
    Q_DISABLE_COPY_MOVE(App)

public:
    // How start-up reaches the profile chooser without depending on it.
    struct ProfileChooser
    {
        std::function<int()> Height; // the chooser's height
        std::function<void(int left, int width, int top)> SetPosition; // places it
        std::function<void()> ShowModal; // runs it modally
    };
    // Makes the main window; called once start-up is complete.
    using MainWindowFactory = std::function<std::unique_ptr<QWidget>()>;

    static constexpr int MajorVersion = 1;
    static constexpr int MinorVersion = 2;
    static constexpr int BugVersion = 0;
    static constexpr int NonReleaseVersion = 72;
    static constexpr int StageCode = 3;
    static QString ShortVersion();
    static QString LongVersion();
    static QString PackageInfo();

    App(int& argc, char** argv);
    ~App() override;

    // The running application object, nullptr when it is no App.
    static App* Instance();

    // Set by the splash: True when Shift was held, False when it ran out.
    static bool ChangeProfile();
    static void SetChangeProfile(bool value);

    // Where the chooser goes on a main screen with this available area: the
    // left and top handed to its SetPosition (with a width of 0).
    static QPoint ProfileChooserAnchor(const QRect& availableArea, int chooserHeight);

    // Settings folder, splash, and the profile chooser for as long as the
    // splash reports Shift.
    void Event_Open(const ProfileChooser& chooser);
    // Event_Open, then the main window, then the event loop.
    int Run(const ProfileChooser& chooser, const MainWindowFactory& makeMainWindow);

    QWidget* MainWindow() const;

    // Every error that escapes an event handler, timer or queued call goes to
    // the crash reporter; the event loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;

    // Quit item, Ctrl+Q and a signal to end: through the main window's close,
    // so its close handler runs. Before the main window exists, the splash or
    // chooser ends now and Run opens no main window.
    static void Quit();

private:
    std::unique_ptr<QWidget> m_mainWindow;
};
