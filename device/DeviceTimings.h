#pragma once

#include <QList>

// Ports and timings of the device layer, given to each device (SetTimings). Tests
// scale the times down and may move the ports; the application keeps these values.
struct DeviceTimings
{
    quint16 ShellPort = 23;
    quint16 AlternativeShellPort = 24;
    int AttemptDelayMs = 10; // attempt timer after a request
    int ConnectTimeoutMs = 1500; // per port
    int WatchdogMs = 10000; // no reply after a write
    int FirstReconnectMs = 3000; // after a lost connection
    int NameResolutionReconnectMs = 250;
    QList<int> ReconnectLadderMs = DefaultLadder(); // 3 s, 15 s, 30 s, 1, 2, 5, 10, 15, 30 min, 1 h
    int LadderFallbackMs = 15000; // after the last rung
    int ParameterRestartMs = 100000; // a load still waiting is started again
    int LoginGraceMs = 2000; // queued texts go out even when no prompt shows
    int TimingReadMs = 3000; // 180 ticks
    int HostNameReadMs = 3000; // 180 ticks
    int LoopForDataMs = 2000; // 120 ticks
    int ReplyReadMs = 2000; // 120 ticks
    int LoadAskLimit = 16; // repeated asks of one step in one load
    int PoolStopMs = 3000; // bound of ThreadPoolManager::Stop
    int LoginLoopMs = 8000; // plus 100..1000 ms drawn per loop
    quint16 SerialBridgePort = 6752;
    int SerialPendingMs = 5000; // an RS-232 command waits this long for the bridge
    int ConfigCommsPauseMs = 20; // after the serial line settings, before Changed
    int CloseWaitMs = 1000; // DoClose waits this long for a running work item (not scaled)
    int HighResGrabMs = 10000; // a full-resolution picture that takes longer ends the grab
    int HighResWriteDelayMs = 15; // the listener's head start before the grab lines go out
    // Keep-alive of both sessions, whole seconds (not scaled: the kernel's
    // smallest is 1 s). A dead session is noticed within idle + interval * probes.
    int KeepAliveIdleS = 10;
    int KeepAliveIntervalS = 5;
    int KeepAliveProbes = 3;
    // The most of the shell session's pending text kept (the newest) while a
    // read or load step waits on it.
    qsizetype ShellPendingLimitBytes = 1024 * 1024;
    // The longest reply a step waits for: what is kept while none waits, and how
    // far back before each arrival the steps look for their reply.
    qsizetype ShellReplyBytes = 64 * 1024;

    static QList<int> DefaultLadder();

    // Every time multiplied by factor (at least 1 ms each); ports unchanged.
    DeviceTimings Scaled(double factor) const;
    // The reconnect ladder's next period after period (the first rung after
    // none or a name-resolution wait; the fallback after the last rung).
    int NextReconnectPeriod(int period) const;
};
