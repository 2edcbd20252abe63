#pragma once

#include <QString>

// What the log says of one device's shell connection: a failure to connect, a
// drop and the recovery, each with its reason and each once per change of
// state, however many attempts the reconnect ladder makes in between. A
// connection counts once the extender has answered in it; one it never
// answered in ends as a failed attempt. The first connection of a run is only
// a debug line. Plain class; GUI thread.
class ConnectionLog final
{
public:
    // device names it in the lines ("Box 3 10.0.0.3").
    void Failed(const QString& device, const QString& reason);
    void Dropped(const QString& device, const QString& reason);
    // The extender answered in the session.
    void Connected(const QString& device);
    bool Up() const { return m_state == State::Up; }

private:
    enum class State
    {
        Unknown, // never connected, nothing failed yet
        Up,
        Down,
    };

    State m_state = State::Unknown;
    int m_failures = 0; // attempts failed since the state went down
};
