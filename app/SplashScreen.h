#pragma once

#include <QDialog>
#include <QTimer>

#include <functional>

class LinuxCompatibleLabel;
class QLabel;
class QProgressBar;

// The start-up splash and, on any later showing in the run, the About box.
// The first opening runs the progress bar and ends after 101 ticks' worth of
// time (a tick that comes late moves the bar as far as the time says), or at
// the first tick that finds Shift held (asking for the profile chooser). The About
// box has no bar and closes on a click or Escape. One instance at a time,
// reached through SplashScreen::Instance(); it deletes itself when closed. Main thread.
class SplashScreen : public QDialog
{
    Q_DISABLE_COPY_MOVE(SplashScreen)

public:
    explicit SplashScreen(QWidget* parent = nullptr);
    ~SplashScreen() override;

    // Whether Shift is held; the default asks the keyboard, then the current event.
    static void SetShiftState(std::function<bool()> shiftHeld);
    static bool ShiftHeld();
    // The clock the bar fills by, in milliseconds; the default is the monotonic clock.
    static void SetClock(std::function<qint64()> milliseconds);
    // Tick period, 15 ms by default.
    static void SetTickInterval(int milliseconds);
    // The open splash window, or a new one when none is open. The caller shows it.
    static SplashScreen* Instance();

    bool IsAboutBox() const;
    int ProgressValue() const;
    QString CreditText() const;

    // One tick of the progress timer.
    void Timer1_Action();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Event_Open();
    void StaticText1_Open();
    void CloseWindow();

    QTimer m_timer1;
    LinuxCompatibleLabel* m_staticText1 = nullptr;
    QProgressBar* m_progressBar1 = nullptr;
    QLabel* m_label1 = nullptr;
    int m_progressValue = 0; // the bar may stand above its maximum
    qint64 m_startedMs = 0;
    bool m_opened = false;
    bool m_closing = false;
};
