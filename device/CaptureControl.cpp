/*
 * Adds the device's index to the receiver or transmitter base port, and refuses a negative index
 * or a port past 65535.
 */
#include "device/CaptureControl.h"

std::optional<quint16> CaptureControl::ListenerPort(const Settings& settings, bool transmitter, int index)
{
    const int base = transmitter ? settings.TransmitterBasePort : settings.ReceiverBasePort;
    const qint64 port = qint64(base) + index;
    if (index < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}
