#pragma once

#include <QtGlobal>

#include <optional>

// Ports and limits of the picture grab, given to each device (SetCaptureSettings).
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
        // Accepted connections waiting their turn; further ones are closed at
        // once and counted as dropped pictures, so file handles stay bounded.
        int MaxWaitingConnections = 4;
        // A waiting picture older than this is dropped when a newer one waits,
        // so the tile never falls far behind its extender.
        int MaxPictureAgeMs = 1000;
        // An accept error (out of file handles) pauses accepting this long.
        int AcceptPauseMs = 1000;
        // A listener that cannot listen tries again after this long.
        int ListenRetryMs = 5000;
        // No picture for this long while the grab session is up restarts the
        // capture, as often as it takes; a silence in which the extender
        // answered nothing on either session drops the shell session.
        int PictureWatchdogMs = 10000;
        // A batch whose remaining pairs bring no connection, and no bytes of
        // a picture, for this long is written off (pushes that could not
        // connect); while the silence lasts, a single pair follows each time.
        int BatchIdleMs = 2000;
    };

    // The listener's port for a device; nullopt when it would lie past 65535.
    static std::optional<quint16> ListenerPort(const Settings& settings, bool transmitter, int index);
};
