#include "app/ErrorTimer.h"

#include <utility>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

namespace {
// Worker threads queue messages while the main thread fires the timer, so the
// shared state is kept under one lock.
QMutex s_lock;
ErrorTimer* s_errorTimerInstance = nullptr;
QString s_message;
QStringList s_messageArray;
bool s_overRideSuppress = false;
ErrorTimer::Presenter s_presenter;
} // namespace

std::atomic<bool> ErrorTimer::Suppress { false };

ErrorTimer::ErrorTimer()
    : m_timer(this) // a child, so it moves to the main thread with its owner
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, [this] { Event_Action(); });
}

ErrorTimer* ErrorTimer::Initialize(bool composite)
{
    // Called with s_lock held.
    if (!s_errorTimerInstance) {
        s_errorTimerInstance = new ErrorTimer;
        // The timer must fire on the main thread, whoever queued first.
        if (QCoreApplication* app = QCoreApplication::instance();
            app && QThread::currentThread() != app->thread())
            s_errorTimerInstance->moveToThread(app->thread());
    }
    s_errorTimerInstance->m_compositeMode = composite;
    return s_errorTimerInstance;
}

void ErrorTimer::DisplayMessage(const QString& message, bool composite, bool overrideSuppress)
{
    ErrorTimer* instance = nullptr;
    {
        QMutexLocker locker(&s_lock);
        s_overRideSuppress = overrideSuppress;
        instance = Initialize(composite);
        if (composite)
            s_messageArray.append(message);
        else
            s_message = message;
    }
    // Arm on the timer's own thread; several calls before a firing give one firing.
    QMetaObject::invokeMethod(
        instance, [instance] { instance->m_timer.start(); }, Qt::QueuedConnection);
}

QString ErrorTimer::Message()
{
    QMutexLocker locker(&s_lock);
    return s_message;
}

QStringList ErrorTimer::MessageArray()
{
    QMutexLocker locker(&s_lock);
    return s_messageArray;
}

ErrorTimer::Presenter ErrorTimer::SetPresenter(Presenter presenter)
{
    QMutexLocker locker(&s_lock);
    std::swap(s_presenter, presenter);
    return presenter;
}

void ErrorTimer::Reset()
{
    QMutexLocker locker(&s_lock);
    s_message.clear();
    s_messageArray.clear();
    s_overRideSuppress = false;
    Suppress = false;
    if (s_errorTimerInstance) {
        s_errorTimerInstance->m_timer.stop();
        s_errorTimerInstance->m_compositeMode = false;
        s_errorTimerInstance->m_messagePending = false;
        s_errorTimerInstance->m_showingMessage = false;
    }
}

void ErrorTimer::Event_Action()
{
    // The presenter may call back into this class: take what this firing
    // shows, then show it without holding the lock.
    bool showMessage = false;
    bool showList = false;
    QString message;
    QStringList rows;
    Presenter presenter;
    {
        QMutexLocker locker(&s_lock);
        presenter = s_presenter;
        if (!m_compositeMode && m_showingMessage) {
            // A box is open: one more inside its loop would nest without end
            // under an error that repeats. The latest text follows it.
            m_messagePending = true;
        } else if (!m_compositeMode) {
            showMessage = true;
            message = s_message;
        } else {
            // The latest call decides: a composite one leaves the plain text unshown.
            m_messagePending = false;
            if (!(Suppress && !s_overRideSuppress)) {
                showList = true;
                rows = s_messageArray;
                s_messageArray.clear();
            }
        }
        m_compositeMode = false;
    }
    try {
        if (showMessage) {
            m_showingMessage = true;
            if (!presenter.ShowMessage) {
                qWarning("%s", qUtf8Printable(message));
                MessageDismissed();
                return;
            }
            try {
                // The box may still be open when this returns; the next plain
                // message waits for its dismissal.
                QPointer<ErrorTimer> self(this);
                presenter.ShowMessage(message, [self] {
                    if (self)
                        self->MessageDismissed();
                });
            } catch (...) {
                m_showingMessage = false;
                throw;
            }
        } else if (showList) {
            if (presenter.ShowList)
                presenter.ShowList(rows);
            else
                for (const QString& row : std::as_const(rows))
                    qWarning("%s", qUtf8Printable(row));
        }
    } catch (...) {
        qWarning("Could not show a queued error message.");
    }
}

void ErrorTimer::MessageDismissed()
{
    if (!m_showingMessage)
        return; // dismissed twice
    m_showingMessage = false;
    bool pending = false;
    {
        QMutexLocker locker(&s_lock);
        pending = std::exchange(m_messagePending, false);
    }
    if (pending)
        m_timer.start();
}
