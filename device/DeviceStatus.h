#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// What a device's windows show of it, taken at one moment (WallDevice::Status).
// A plain value: copied freely, read on the GUI thread.
struct DeviceStatus
{
    QString Name;
    bool AttemptingLogin = false; // a connection attempt is under way
    bool SessionUp = false; // the shell session is connected
    bool GrabSessionUp = false; // the second session that carries the grab
    bool ParametersLoaded = false;
    bool LoadingParameters = false;
    bool Rebooting = false;
    bool RetryPending = false; // a reconnect or an attempt is scheduled
    int ReconnectAttempts = 0;
    int ShellArrivalsHandled = 0; // arrivals on the shell the device has finished with
    int LoginGraceMs = 0; // how long a new session may stay silent before it is overdue
    QString ListenError; // why the picture listener cannot listen; empty when it can
    QString PictureError; // why the extender's pictures cannot be read; empty while they can
    QString MissingAdapter; // the chosen adapter's address, no longer on the machine
    int FailedAttempts = 0; // attempts that got no answer since the extender last answered
    bool Answered = false; // the shell has answered in this session (past its login)
    bool AnswerOverdue = false; // and nothing came within the login grace
    qint64 PictureAgeMs = -1; // since the newest picture went out; -1 before the first
};

Q_DECLARE_METATYPE(DeviceStatus)
