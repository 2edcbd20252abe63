#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Ports and limits of the uploads. Tests scale the times down and move the
// web server's port; the application keeps the defaults.
struct UploadTimings
{
    quint16 HttpPort = 80; // the extender's web server (firmware upload)
    int FirmwareConnectTimeoutMs = 10000;
    int FirmwareStallMs = 60000; // no byte either way for this long ends the transfer
    int FirmwareProgressMs = 200; // completion poll on the device's thread
    int SplashConnectPollMs = 500; // one connect try (30 ticks)
    int SplashConnectPauseMs = 3000; // after a failed try
    int SplashConnectLimitMs = 30000; // the splash push variant gives up after this
    int SplashCloseWaitMs = 1000; // the listener's close after ours (60 ticks)

    UploadTimings Scaled(double factor) const
    {
        UploadTimings t = *this;
        for (int* ms :
            { &t.FirmwareConnectTimeoutMs, &t.FirmwareStallMs, &t.FirmwareProgressMs, &t.SplashConnectPollMs,
                &t.SplashConnectPauseMs, &t.SplashConnectLimitMs, &t.SplashCloseWaitMs })
            *ms = std::max(1, static_cast<int>(std::lround(*ms * factor)));
        return t;
    }
};
