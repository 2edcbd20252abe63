#pragma once

#include <QString>

#include <memory>

#include "device/DeviceTimings.h"

class KSNDevice;

// A device connected in lite mode to a shell peer (the simulator or a
// FakeShell) and waited for until its load has finished and its shell is quiet.
namespace LoadedDevice {

// The defaults scaled down for tests; connect and login times kept workable on
// a loaded machine; the watchdog and the load restart out of the way.
DeviceTimings Timings(double factor = 0.01);

// Null when the load does not finish within timeoutMs. quietPrompts: the
// prompts that show the lite load's line feeds were answered.
std::unique_ptr<KSNDevice> Connect(
    const QString& address, const DeviceTimings& timings, int quietPrompts = 3, int timeoutMs = 5000);

} // namespace LoadedDevice
