/*
 * Each call moves a single state among Unknown, Up and Down and logs only on a change, so repeated
 * failures stay silent while m_failures counts them for the recovery line.
 */
#include "device/session/ConnectionLog.h"

#include <QDebug>

void ConnectionLog::Failed(const QString& device, const QString& reason)
{
    ++m_failures;
    if (m_state == State::Down)
        return;
    m_state = State::Down;
    // The failure that takes the state down is attempt 1; a drop from Up starts the count at 0,
    // because the drop is not an attempt.
    m_failures = 1;
    qWarning().noquote() << "Cannot connect to" << device + ':' << reason;
}

void ConnectionLog::Dropped(const QString& device, const QString& reason)
{
    // A drop before the extender ever answered is logged as a failed attempt.
    if (m_state != State::Up) {
        Failed(device, reason);
        return;
    }
    m_state = State::Down;
    m_failures = 0;
    qWarning().noquote() << "Lost the connection to" << device + ':' << reason;
}

void ConnectionLog::Connected(const QString& device)
{
    const State was = m_state;
    m_state = State::Up;
    if (was == State::Up)
        return;
    if (was == State::Unknown) {
        qDebug().noquote() << "Connected to" << device;
        return;
    }
    if (m_failures == 0)
        qInfo().noquote() << "Connected to" << device << "again";
    else if (m_failures == 1)
        qInfo().noquote() << "Connected to" << device << "again, after 1 failed attempt";
    else
        qInfo().noquote() << "Connected to" << device << "again, after" << m_failures << "failed attempts";
    m_failures = 0;
}
