#pragma once

#include <QString>
#include <QStringList>

// What the device commands (group switch, display, CEC, video wall) left on a
// simulated extender, for tests to read back.
struct CommandEffects
{
    QString Group; // the last "sw N"
    int EdidCaptures = 0;
    QStringList CecScripts; // "cec_tv_on.sh", ... in order
    QStringList CecBytes; // arguments of "CEC_SEND_BYTES"
    bool HdmiOutput = true; // receiver ctrl writes and the transmitter's register script
    int RegisterWrites = 0; // register scripts run to their end
    bool Paused = false;
    QString VideoWall; // "A_B_C_D" of the last "e e_vw_enable_"
    QString TearDelay; // of the last "e e_vw_delay_kick_"
    QString MonitorInfo; // of the last "e e_vw_moninfo_"
    QStringList OpenScript; // lines of a quoted script still open
};
