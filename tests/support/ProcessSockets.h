#pragma once

#include <QList>
#include <QtGlobal>

// The TCP sockets this process holds a file handle for (IPv4) whose local port
// is the given one: a listener and the connections it accepted. Read from
// /proc, so a handle nobody closed shows up here.
struct OwnSocket
{
    int state = 0; // as in /proc/net/tcp: 1 established, 10 listening
    qint64 receiveQueue = 0; // bytes the kernel holds that nobody read yet
    quint16 remotePort = 0; // 0 for a listener
};
QList<OwnSocket> OwnSocketsOnPort(quint16 localPort);
