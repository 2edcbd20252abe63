#include "preview/WindowUpdateCheck.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/App.h"
#include "app/AppPictures.h"
#include "device/ThreadWithFinishedEvent.h"
#include "update/UpdateCheckClass.h"
#include "update/UpdateCheckLauncher.h"

WindowUpdateCheck::WindowUpdateCheck(QWidget* window)
    : QObject(window)
    , m_window(window)
    , m_updateCheck(new UpdateCheckClass(this))
    , m_updateCheckTimer(new QTimer(this))
    , m_updateCheckThread(new ThreadWithFinishedEvent(this))
{
    m_updateCheckTimer->setInterval(500);
    m_updateCheckTimer->setSingleShot(true);
    connect(m_updateCheckTimer, &QTimer::timeout, this, &WindowUpdateCheck::UpdateCheckTimer_Action);
    QPointer<WindowUpdateCheck> self(this);
    // No priority is set here: Qt refuses one on a thread that is not running
    // and says so on the terminal; started, it inherits the GUI thread's normal one.
    m_updateCheckThread->SetRunHandler([self](ThreadWithFinishedEvent* thread) {
        if (self)
            self->UpdateCheckThread_Run(thread);
    });
    connect(m_updateCheckThread, &ThreadWithFinishedEvent::ThreadFinished, this,
        &WindowUpdateCheck::UpdateCheckThread_ThreadFinished);
}

WindowUpdateCheck::~WindowUpdateCheck() = default;

void WindowUpdateCheck::Start()
{
    m_updateCheckTimer->start();
}

void WindowUpdateCheck::UpdateCheckTimer_Action()
{
    ++m_updateCheckTimerFirings;
}

QString WindowUpdateCheck::UpdateCheckLine()
{
    return UpdateCheckClass::VersionLine(App::ShortVersion(), UpdateCheckClass::OperatingSystemVersion());
}

void WindowUpdateCheck::UpdateCheckThread_Run(ThreadWithFinishedEvent* /*thread*/)
{
    // The client and the checker live on the GUI thread: the body prepares the
    // line here and hands the rest over.
    const QString line = UpdateCheckLine();
    QPointer<WindowUpdateCheck> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, line] {
            if (!self)
                return;
            self->m_updateCheck->SetMyApplication(QStringLiteral("Vantrel"));
            self->m_updateCheck->SetMyVersion(line);
            self->m_updateCheck->Connect();
            try {
                UpdateCheckLauncher::CheckForNew(self->m_window, QRLTransparent(), true, [] {});
            } catch (...) {
                // The silent check shows nothing.
            }
        },
        Qt::QueuedConnection);
}

void WindowUpdateCheck::UpdateCheckThread_ThreadFinished(ThreadWithFinishedEvent* /*thread*/) { }
