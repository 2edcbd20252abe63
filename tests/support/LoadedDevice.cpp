#include "tests/support/LoadedDevice.h"

#include <QTest>

#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"

namespace LoadedDevice {

DeviceTimings Timings(double factor)
{
    DeviceTimings t = DeviceTimings().Scaled(factor);
    t.ConnectTimeoutMs = std::max(t.ConnectTimeoutMs, 300);
    t.LoginGraceMs = std::max(t.LoginGraceMs, 300);
    t.WatchdogMs = 60000;
    // The restart timer begins the load afresh on every tick: scaled down, a
    // load slowed by a busy machine could be begun again before it ended.
    t.ParameterRestartMs = 60000;
    return t;
}

std::unique_ptr<KSNDevice> Connect(
    const QString& address, const DeviceTimings& timings, int quietPrompts, int timeoutMs)
{
    auto device = std::make_unique<KSNDevice>(0);
    device->SetTimings(timings);
    device->SetIPAddress(address);
    device->Load().SetConnectLite(true);
    device->Session().ConnectNow();
    KSNDevice* raw = device.get();
    const bool loaded = QTest::qWaitFor(
        [raw, quietPrompts] {
            return raw->Load().AreParametersLoaded()
                && raw->Session().Lookahead().count("/usr/local/bin #") >= quietPrompts;
        },
        timeoutMs);
    if (!loaded) {
        device->DoClose();
        return nullptr;
    }
    return device;
}

} // namespace LoadedDevice
