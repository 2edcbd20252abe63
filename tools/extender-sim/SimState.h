#pragma once

#include <QList>
#include <QMap>
#include <QMutex>

#include "tools/extender-sim/ExtenderProfile.h"
#include "tools/extender-sim/PictureKnobs.h"
#include "tools/extender-sim/PortMode.h"
#include "tools/extender-sim/SessionRecord.h"
#include "tools/extender-sim/ShellKnobs.h"
#include "tools/extender-sim/UploadServer.h"

#include <memory>

// Everything the simulator's thread and the thread driving it share; every
// member is read and written under Mutex only.
struct SimState
{
    mutable QMutex Mutex;
    ExtenderProfile Factory = ExtenderProfile::Named(QStringLiteral("hw2")).value_or(ExtenderProfile {});
    ExtenderProfile Live = Factory;
    ShellKnobs Shell;
    PictureKnobs Picture;
    QMap<quint16, PortMode> Ports { { quint16(23), PortMode::Listen } };
    QList<SessionRecord> Sessions;
    int GrabWidth = 320;
    quint32 NextFrame = 1;
    int PicturesSent = 0;
    int PicturesFailed = 0;
    int Reboots = 0;
    std::shared_ptr<UploadState> Uploads = std::make_shared<UploadState>(); // its own mutex
};
