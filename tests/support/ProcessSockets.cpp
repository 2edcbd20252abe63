/*
 * Collects this process's socket inodes from the links under /proc/self/fd, then keeps only the
 * rows of /proc/self/net/tcp whose local port matches and whose inode is among them, so other
 * processes' sockets on that port are left out. Only the IPv4 table is read; an unreadable table
 * gives an empty list.
 */
#include "tests/support/ProcessSockets.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

namespace {

// The socket inodes behind this process's file handles.
QSet<QString> OwnSocketInodes()
{
    QSet<QString> inodes;
    const QDir handles(QStringLiteral("/proc/self/fd"));
    for (const QString& name : handles.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QFile::symLinkTarget(handles.filePath(name));
        if (link.contains(QLatin1String("socket:[")))
            inodes.insert(link.section(QLatin1Char('['), 1).chopped(1));
    }
    return inodes;
}

} // namespace

QList<OwnSocket> OwnSocketsOnPort(quint16 localPort)
{
    const QSet<QString> inodes = OwnSocketInodes();
    QList<OwnSocket> sockets;
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return sockets;
    table.readLine(); // the heading
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        bool ok = false;
        // Addresses are hex, as in 0100007F:1F90, whose port 1F90 is 8080.
        const uint port = fields.at(1).split(':').value(1).toUInt(&ok, 16);
        if (!ok || port != localPort || !inodes.contains(QString::fromLatin1(fields.at(9))))
            continue;
        OwnSocket socket;
        socket.state = fields.at(3).toInt(nullptr, 16);
        // Field 4 is tx:rx, so value(1) is the receive queue.
        socket.receiveQueue = fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
        socket.remotePort = quint16(fields.at(2).split(':').value(1).toUInt(nullptr, 16));
        sockets.append(socket);
    }
    return sockets;
}
