#pragma once

#include <QByteArray>
#include <QStringList>

// What one shell session of the simulator received, for tests to inspect.
struct SessionRecord
{
    int Number = 0; // 0, 1, ... in order of acceptance, over all ports
    quint16 Port = 0; // the simulator's port it came in on
    QStringList Lines; // every complete line received, CR and LF removed
    QByteArray Received; // every byte received, as it came
    bool Open = true;
};
