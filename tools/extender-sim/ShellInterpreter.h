#pragma once

#include <QString>

#include "tools/extender-sim/ExtenderProfile.h"

enum class ShellAction
{
    None,
    Reboot,
    PushPicture, // "cat /dev/videoip | nc A P"
};

struct ShellReply
{
    QString Output; // lines ended by "\n"; a value printed without line end has none
    ShellAction Action = ShellAction::None;
    QString PushHost;
    quint16 PushPort = 0;
};

// The extender's shell commands as plain text in, text out; no sockets.
// Changes the live profile the way the command changes the extender.
class ShellInterpreter final
{
public:
    struct Context
    {
        ExtenderProfile& Live;
        const ExtenderProfile& Factory; // what "./reset_to_default.sh" restores
        int& GrabWidth;
        QString OwnAddress;
    };

    static ShellReply Run(const QString& line, const Context& context);

    static QString VersionPage(const ExtenderProfile& profile);
    static QString ParameterDump(const ExtenderProfile& profile, const QString& ownAddress);
    static QString Ifconfig(const ExtenderProfile& profile, const QString& ownAddress, bool ethOnly);
    static QString TimingInfo(const ExtenderProfile& profile);
};
