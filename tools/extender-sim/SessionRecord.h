#pragma once

#include <QByteArray>
#include <QStringList>

// What one shell session of the simulator received, for tests to inspect.
// Without ShellKnobs::Record only Number, Port and Open are kept.
struct SessionRecord
{
    int Number = 0; // 0, 1, ... in order of acceptance, over all ports
    quint16 Port = 0; // the simulator's port it came in on
    QStringList Lines; // every complete line received, CR and LF removed
    // The lines the shell has run, in order, each once its reply went out:
    // received lines wait their turn behind a slow reply or a picture push.
    QStringList Executed;
    QByteArray Received; // every byte received, as it came
    bool Open = true;
};
