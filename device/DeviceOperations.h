#pragma once

#include <QtGlobal>

#include "device/DeviceParameters.h"
#include "device/ParameterLoad.h"

// Audio, reboot and reset commands: what each writes to the shell and what it
// changes of the device's parameters. Plain class over the shell seam.
class DeviceOperations final
{
public:
    DeviceOperations(ParameterLoad::Shell& shell, DeviceParameters& parameters);
    Q_DISABLE_COPY_MOVE(DeviceOperations)

    void SetAudioDelay(qint64 delay);
    // Sets both volumes, then asks for the level; the load's CEC step reports it.
    void SetVolumeLevelBoth(qint64 level);
    // The volume read-back's time-out: an extender that never answers must not
    // leave the load waiting for good. True when the read was still waiting
    // (it then ends without a volume change).
    bool EndUnansweredVolumeRead();
    // The extender comes back without its link-local address.
    void Reboot();
    // Factory settings: the address is gone. The caller reboots afterwards.
    void Reset();

private:
    ParameterLoad::Shell& m_shell;
    DeviceParameters& m_p;
};
