#pragma once

#include <QList>

// Ports and timings of the device layer. Tests scale the times down and may move
// the ports; the application keeps the defaults.
struct DeviceTimings
{
    quint16 ShellPort = 23;
    quint16 AlternativeShellPort = 24;
    int AttemptDelayMs = 10;           // attempt timer after a request
    int ConnectTimeoutMs = 1500;       // per port
    int WatchdogMs = 10000;            // no reply after a write
    int FirstReconnectMs = 3000;       // after a lost connection
    int NameResolutionReconnectMs = 250;
    QList<int> ReconnectLadderMs{3000, 15000, 30000, 60000, 120000, 300000,
                                 600000, 900000, 1800000, 3600000};
    int LadderFallbackMs = 15000;      // after the last rung
    int ParameterRestartMs = 100000;   // a load still waiting is started again
    int LoginGraceMs = 2000;           // queued texts go out even when no prompt shows
    int TimingReadMs = 3000;           // 180 ticks
    int HostNameReadMs = 3000;         // 180 ticks
    int LoopForDataMs = 2000;          // 120 ticks
    int ReplyReadMs = 2000;            // 120 ticks
    int LoadAskLimit = 16;             // repeated asks of one step in one load
    int PoolStopMs = 3000;             // bound of ThreadPoolManager::Stop
    int LoginLoopMs = 8000;            // plus 100..1000 ms drawn per loop

    // Every time multiplied by factor (at least 1 ms each); ports unchanged.
    DeviceTimings Scaled(double factor) const;

    // Copied into every new device; tests replace it before creating devices.
    static DeviceTimings& Defaults();
};
