/*
 * Derives the test-scaled copy of the device timings and steps a reconnect period up the ladder.
 * The ladder fallback (15000 by default) is itself a rung, so the climb starts again from there.
 */
#include "device/DeviceTimings.h"

#include <algorithm>
#include <cmath>

namespace {
int ScaleMs(int ms, double factor)
{
    // The rounding is half away from zero, and the floor of 1 keeps a tiny product from becoming a
    // 0 ms timer. For example, 10 ms at factor 0.01 is 0.1, which rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(ms * factor)));
}
} // namespace

QList<int> DeviceTimings::DefaultLadder()
{
    return { 3000, 15000, 30000, 60000, 120000, 300000, 600000, 900000, 1800000, 3600000 };
}

DeviceTimings DeviceTimings::Scaled(double factor) const
{
    DeviceTimings t = *this;
    // CloseWaitMs and HighResWriteDelayMs are left out, so they keep their values. The ports,
    // counts, keep-alive seconds and byte limits are not scaled either.
    for (int* ms : { &t.AttemptDelayMs, &t.ConnectTimeoutMs, &t.WatchdogMs, &t.FirstReconnectMs,
             &t.NameResolutionReconnectMs, &t.LadderFallbackMs, &t.ParameterRestartMs, &t.LoginGraceMs,
             &t.TimingReadMs, &t.HostNameReadMs, &t.LoopForDataMs, &t.ReplyReadMs, &t.PoolStopMs,
             &t.LoginLoopMs, &t.SerialPendingMs, &t.ConfigCommsPauseMs, &t.HighResGrabMs })
        *ms = ScaleMs(*ms, factor);
    for (int& ms : t.ReconnectLadderMs)
        ms = ScaleMs(ms, factor);
    return t;
}

int DeviceTimings::NextReconnectPeriod(int period) const
{
    const QList<int>& ladder = ReconnectLadderMs;
    if (ladder.isEmpty())
        return period;
    if (period <= 1 || period == NameResolutionReconnectMs)
        return ladder.first();
    const int rung = static_cast<int>(ladder.indexOf(period));
    // A period that is not on the ladder is returned unchanged, so that wait repeats.
    if (rung < 0)
        return period;
    if (rung == ladder.size() - 1)
        return LadderFallbackMs;
    return ladder.at(rung + 1);
}
