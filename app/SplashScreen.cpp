/*
 * The same dialog is the start-up splash and, once VantrelModule::SplashOpened is set, the About
 * box. The first show runs Event_Open, which either starts the tick timer or hides the bar and the
 * Shift hint. Each tick in Timer1_Action checks Shift, moves the bar by elapsed time and ends
 * through CloseWindow, telling App whether to change profile. closeEvent refuses any close that
 * did not come through CloseWindow while the bar is showing. The Shift test, clock and tick period
 * are file statics that the setters replace.
 */
#include "app/SplashScreen.h"

#include <algorithm>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>

#include "app/App.h"
#include "app/AppPictures.h"
#include "app/AppVersion.h"
#include "app/LinuxCompatibleLabel.h"
#include "app/VantrelModule.h"

namespace {
// Empty means the keyboard is asked; SetShiftState replaces it.
std::function<bool()> s_shiftHeld;
std::function<qint64()> s_clock;
// The constructor reads this for the timer, so a change reaches only dialogs built afterwards;
// Timer1_Action divides by the current value each tick.
int s_tickInterval = 15;
// The backdrop is drawn here, 40 px from the left and at the top, in paintEvent before the child
// labels paint over it.
const QRect s_canvas3(40, 0, 512, 512);

bool KeyboardShiftHeld()
{
    // queryKeyboardModifiers asks for the live state and keyboardModifiers gives the state as of
    // the last event; Shift in either counts.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier)
        || QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

qint64 NowMs()
{
    if (s_clock)
        return s_clock();
    // Starts on the first call made without a set clock; only differences between NowMs values are
    // used, so the zero point does not matter.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}
} // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // The dialog deletes itself when closed; Instance's QPointer then clears, and the next call
    // builds a new dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SplashScreen"));
    setWindowTitle(QString());
    VantrelModule::GetIcon(this);
    setFixedSize(600, 596);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    m_timer1.setInterval(s_tickInterval);
    connect(&m_timer1, &QTimer::timeout, this, [this] { Timer1_Action(); });

    m_staticText1 = new LinuxCompatibleLabel(this);
    m_staticText1->setObjectName(QStringLiteral("StaticText1"));
    // Five unwrapped lines of 12 pt text need more room than 353 x 83 pixels:
    // grow upwards to the bar and across to its width.
    m_staticText1->setGeometry(20, 452, 560, 96);
    m_staticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_staticText1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The credit text is filled only when the label emits Open, through StaticText1_Open.
    connect(m_staticText1, &LinuxCompatibleLabel::Open, this, [this] { StaticText1_Open(); });

    m_progressBar1 = new QProgressBar(this);
    m_progressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    m_progressBar1->setGeometry(20, 548, 560, 20);
    m_progressBar1->setRange(0, 100);
    m_progressBar1->setValue(0);
    m_progressBar1->setTextVisible(false);

    m_label1 = new QLabel(QStringLiteral("Press Shift To Load Different Settings"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setGeometry(371, 568, 209, 20); // 179 wide clips the text
    m_label1->setAlignment(Qt::AlignCenter);
    m_label1->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    QFont small = m_label1->font();
    small.setPixelSize(10);
    m_label1->setFont(small);
}

SplashScreen::~SplashScreen() = default;

void SplashScreen::SetShiftState(std::function<bool()> shiftHeld)
{
    s_shiftHeld = std::move(shiftHeld);
}

bool SplashScreen::ShiftHeld()
{
    return s_shiftHeld ? s_shiftHeld() : KeyboardShiftHeld();
}

void SplashScreen::SetClock(std::function<qint64()> milliseconds)
{
    s_clock = std::move(milliseconds);
}

void SplashScreen::SetTickInterval(int milliseconds)
{
    s_tickInterval = milliseconds;
}

bool SplashScreen::IsAboutBox() const
{
    // The bar is hidden for a later showing and just before the splash closes itself, so a hidden
    // bar marks the About box or a splash already ending.
    return m_progressBar1->isHidden();
}

int SplashScreen::ProgressValue() const
{
    return m_progressValue;
}

QString SplashScreen::CreditText() const
{
    return m_staticText1->text();
}

void SplashScreen::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent comes on every show; the flag keeps Event_Open to one run per dialog.
    if (!m_opened) {
        m_opened = true;
        Event_Open();
    }
}

void SplashScreen::Event_Open()
{
    // SplashOpened is process-wide, so only the first dialog of the run is the splash; every later
    // one becomes the About box.
    if (!VantrelModule::SplashOpened) {
        m_startedMs = NowMs();
        m_timer1.start();
    } else {
        m_timer1.stop();
        m_progressBar1->hide();
        // Shift only chooses settings while the program starts.
        m_label1->hide();
    }
    VantrelModule::SplashOpened = true;
}

void SplashScreen::StaticText1_Open()
{
    const QStringList lines {
        QStringLiteral("By Jordan Avery, javery@example.com"),
        QStringLiteral("Version ") + QLatin1String(AppVersion::ShortVersion),
        QStringLiteral("Brimvale Systems"),
        QString(),
        QStringLiteral("For use with Kestrion Inc. HD over IP products."),
    };
    m_staticText1->setText(lines.join(QLatin1Char('\n')));
}

void SplashScreen::Timer1_Action()
{
    // Checked before the bar moves, so Shift held at the first tick ends the splash at once with
    // the profile chooser asked for.
    if (ShiftHeld()) {
        m_timer1.stop();
        App::SetChangeProfile(true);
        CloseWindow();
        return;
    }
    ++m_progressValue;
    // The bar fills with the time, not with the ticks: on a starved CPU each
    // tick comes late, and counting them held the whole program's start up
    // for many seconds.
    const qint64 due = (NowMs() - m_startedMs) / std::max(s_tickInterval, 1);
    if (due > m_progressValue)
        m_progressValue = int(std::min<qint64>(due, m_progressBar1->maximum() + 1));
    // The bar shows at most 100 while the counter reaches 101, the value that ends the splash.
    m_progressBar1->setValue(qMin(m_progressValue, m_progressBar1->maximum()));
    // Ends after 101 counter steps of time: at 15 ms a tick, about 1.5 s.
    if (m_progressValue > 100) {
        m_progressBar1->hide();
        m_timer1.stop();
        App::SetChangeProfile(false);
        CloseWindow();
    }
}

void SplashScreen::CloseWindow()
{
    // Set before close() so closeEvent lets this close through.
    m_closing = true;
    // The dialog's close also ends a modal show.
    close();
}

void SplashScreen::mousePressEvent(QMouseEvent* event)
{
    // Accepted so the press is not passed on; the About box closes on the release.
    event->accept();
}

void SplashScreen::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (IsAboutBox())
        CloseWindow();
}

void SplashScreen::keyPressEvent(QKeyEvent* event)
{
    // QDialog would reject() on Escape, which must not end the running splash.
    if (event->key() == Qt::Key_Escape && IsAboutBox())
        CloseWindow();
    // QDialog::keyPressEvent is never called, so its reject on Escape never runs for this dialog.
    event->ignore();
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    // The running splash ends only by its timer, never by the window manager.
    if (!m_closing && !IsAboutBox()) {
        // Ignoring keeps the window open; the timer goes on and closes it later.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void SplashScreen::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    // Fetched at each paint; a null image leaves only the black background.
    const QImage backdrop = x512WhiteQRLWhiteVantrelNoButton();
    if (backdrop.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(s_canvas3, backdrop);
}

SplashScreen* SplashScreen::Instance()
{
    // The QPointer clears when the self-deleting dialog goes, so a closed dialog is never
    // returned.
    static QPointer<SplashScreen> instance;
    if (!instance)
        instance = new SplashScreen;
    return instance.data();
}
