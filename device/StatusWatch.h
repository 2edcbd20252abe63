#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "device/DeviceStatus.h"

class QTimer;

// The part of a device's status that follows from its history rather than its
// flags: the connection attempts that failed since the extender's shell last
// answered, whether a new session is overdue with its answer, and how old the
// newest picture is. Owned by its device; GUI thread.
class StatusWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusWatch)

public:
    explicit StatusWatch(QObject* parent = nullptr);
    ~StatusWatch() override;

    // Every change of the device's state, with the device's own fields filled.
    void Observe(const DeviceStatus& status);
    // A refused attempt ends in a disconnection, one that nothing answered in a
    // failure, a session that never answered in a disconnection: each counts
    // once per attempt.
    void AttemptFailed();
    // A picture went out to the device's receivers.
    void PictureHandedOut();
    // Adds what this watch knows to a status the device has filled.
    void Fill(DeviceStatus& status) const;

signals:
    // Fill may add something else.
    void Changed();

private:
    QTimer* m_answerTimer;
    int m_failedAttempts = 0;
    // From an attempt's start until it fails or its session answers.
    bool m_attemptOpen = false;
    bool m_sessionSeenUp = false;
    bool m_lastSessionSilent = false; // the latest session ended with no answer
    bool m_answerOverdue = false;
    QElapsedTimer m_pictureHandedOut;
};
