#pragma once

#include <QtGlobal>

#include <optional>

// Ports and limits of the picture grab. GUI thread only.
class CaptureControl final
{
public:
    struct Settings
    {
        quint16 ReceiverBasePort = 45000;
        quint16 TransmitterBasePort = 40000;
        // A picture connection that sends nothing for this long is dropped, so a
        // stalled extender never holds up the pictures behind it.
        int StallTimeoutMs = 10000;
    };

    // Used by every device; tests move the ports and shorten the times.
    static Settings& Defaults();

    // The listener's port for a device; nullopt when it would lie past 65535.
    static std::optional<quint16> ListenerPort(bool transmitter, int index);
};
