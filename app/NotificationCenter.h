#pragma once

#include <QString>
#include <QVariant>

class NotificationListener;

// Named notifications with two values, queued and delivered a moment later
// from a 0 ms timer on the main thread to the listeners registered for the
// name, in registration order, never to a listener that is itself the second
// value. Listeners are held by weak reference. Nothing is queued until the
// first registration. Process-wide; main thread only.
class NotificationCenter final
{
public:
    NotificationCenter() = delete;

    static void Register(const QString& name, NotificationListener* listener);
    // The second value may be a NotificationListener* or a QObject* that is one.
    static void Send(const QString& name, const QVariant& value1, const QVariant& value2);
    static void StopListening(NotificationListener* listener);

    // Number of notifications waiting for the delivery run.
    static int Pending();
    // Back to the state of a new process (tests).
    static void Reset();

private:
    static void TimerFired();
};
