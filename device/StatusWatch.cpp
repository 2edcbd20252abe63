#include "device/StatusWatch.h"

#include <QTimer>

#include <algorithm>

StatusWatch::StatusWatch(QObject* parent)
    : QObject(parent)
    , m_answerTimer(new QTimer(this))
{
    m_answerTimer->setSingleShot(true);
    connect(m_answerTimer, &QTimer::timeout, this, [this] {
        m_answerOverdue = true;
        emit Changed();
    });
}

StatusWatch::~StatusWatch() = default;

void StatusWatch::Observe(const DeviceStatus& status)
{
    // An extender whose kernel still accepts while its shell hangs opens
    // session after session: only its shell's answer ends its run of failed
    // attempts.
    if (status.AttemptingLogin)
        m_attemptOpen = true;
    if (status.SessionUp && !m_sessionSeenUp) {
        // A new session: one after a session that never answered is not
        // answering until it does.
        m_answerOverdue = m_lastSessionSilent;
        m_answerTimer->start(std::max(status.LoginGraceMs, 1));
    } else if (!status.SessionUp) {
        if (m_sessionSeenUp && m_attemptOpen)
            m_lastSessionSilent = true;
        m_answerTimer->stop();
        m_answerOverdue = false;
    }
    m_sessionSeenUp = status.SessionUp;
    if (status.SessionUp && status.Answered) {
        m_attemptOpen = false;
        m_failedAttempts = 0;
        m_lastSessionSilent = false;
        m_answerTimer->stop();
        m_answerOverdue = false;
    }
}

void StatusWatch::AttemptFailed()
{
    if (m_attemptOpen) {
        m_attemptOpen = false;
        ++m_failedAttempts;
    }
    emit Changed();
}

void StatusWatch::PictureHandedOut()
{
    m_pictureHandedOut.start();
}

void StatusWatch::Fill(DeviceStatus& status) const
{
    status.FailedAttempts = m_failedAttempts;
    status.AnswerOverdue = m_answerOverdue;
    status.PictureAgeMs = m_pictureHandedOut.isValid() ? m_pictureHandedOut.elapsed() : -1;
}
