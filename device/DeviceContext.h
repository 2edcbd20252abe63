#pragma once

#include <QString>

#include <atomic>

#include "device/CaptureControl.h"
#include "device/DeviceParameters.h"
#include "device/DeviceTimings.h"
#include "device/KSNDeviceTypes.h"
#include "device/WorkTickets.h"

// What the jobs of one device share: who the device is, its settings, the
// record the load fills and the state they set for each other. Owned by the
// device, or by a test that builds a job alone. Used on the device's thread;
// the pool's worker reads the atomics and adds its runs to Work.
struct DeviceContext
{
    QString Name;
    // The device's place in the wall (0 for one made alone).
    int Index = 0;
    // The adapter number the session looks for the extender on.
    int NetworkInterface = 0;
    DeviceParameters Parameters;
    DeviceTimings Timings;
    // Ports and limits of the picture grab.
    CaptureControl::Settings Capture;
    // The extender's width as far as known (0: not read yet).
    int KnownWidth = 0;
    DeviceChange Changed = DeviceChange::None;
    // A reboot was asked for or follows: the lost session is expected.
    bool Rebooting = false;
    std::atomic<bool> Closed { false };
    std::atomic<int> WorkToDo { 0 };
    WorkTickets Work;
};
