#pragma once

#include <QString>
#include <QStringList>

#include "device/CommandResult.h"

// Shell lines of the display side: EDID capture, CEC, HDMI output and picture
// pause, chosen by whether the extender is a transmitter (tx) and of the Lumo
// generation (lumo). An empty list: nothing applies to this extender.
class DisplayCommands final
{
public:
    static QStringList GrabEDID(bool tx);
    // script: "cec_tv_on.sh", "cec_tv_off.sh", "cec_audio_on.sh", "cec_audio_off.sh", "cec_watch_me.sh";
    // any other text sends nothing.
    static QStringList CecScript(bool lumo, const QString& script);
    // The bytes are checked whatever lumo is.
    static CommandResult CecSendBytes(bool lumo, const QString& bytes);
    static QStringList HdmiOff(bool tx);
    static QStringList HdmiOn(bool tx);
    // The transmitter's twelve-line register rewrite; on clears bits 9 and 11
    // of the output register, off sets them.
    static QStringList RegisterScript(bool on);
    static QStringList ImagePause(bool tx, bool pause);

    DisplayCommands() = delete;
};
