#pragma once

#include <QString>

#include "device/CommandResult.h"

// Shell lines of the extender's network, serial-port and group settings, from
// checked arguments. No sockets: KSNDevice writes the lines.
class NetworkCommands final
{
public:
    // "Auto" in any case, compared untrimmed.
    static bool IsAuto(const QString& address);
    // The parameter lines of ChangeIP up to "./astparam save" (the reboot is
    // the device's). Static arguments are trimmed, then checked.
    static CommandResult ChangeIP(const QString& address, const QString& mask, const QString& gateway);
    // Modes 0 to 2 give two parameter lines; any other mode one empty line.
    // Then "./astparam save".
    static CommandResult ConfigSerial(qint64 mode);
    static CommandResult ConfigComms(
        const QString& baud, const QString& bits, const QString& parity, const QString& stop);
    // The group after clamping to 1..16; a value already in range keeps its
    // own writing ("07").
    static QString ClampGroup(const QString& group);
    static CommandResult HostNameSwitch(const QString& group);

    NetworkCommands() = delete;
};
