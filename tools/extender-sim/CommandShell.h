#pragma once

#include <optional>

#include <QString>

#include "tools/extender-sim/ShellInterpreter.h"

// The extender's shell commands that the device command set sends: "cd", the
// group switch, EDID capture, CEC scripts and byte sends, HDMI output control
// (receiver ctrl writes, the transmitter's multi-line register script), picture
// pause and the video wall. Text in, text out; nullopt for any other line.
class CommandShell final
{
public:
    static std::optional<ShellReply> Run(const QString& line, ExtenderProfile& live);

    CommandShell() = delete;
};
