/*
 * Describe lists the TCP sockets that a bind to an address and port would collide with. It reads
 * them from the kernel's IPv4 and IPv6 socket tables under /proc/self/net. ParseEndpoint parses
 * each row's endpoints, rows on another port or a non-colliding address are skipped, and Endpoint
 * and StateName format the rest. Whose socket a row is comes from its inode: OwnSocketInodes, run
 * once per call before the tables are read, collects the inodes behind this process's open
 * handles.
 */
#include "device/picture/PortHolders.h"

#include <cstring>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>

namespace {

// The socket inodes behind this process's file handles.
QSet<QByteArray> OwnSocketInodes()
{
    QSet<QByteArray> inodes;
    const QDir handles(QStringLiteral("/proc/self/fd"));
    for (const QString& name : handles.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // The link's own text: Qt would make "socket:[123]" a path.
        char target[64];
        // readlink writes no terminating null and returns -1 on failure, so the size bounds the
        // text, and a failure gives an empty link that matches nothing.
        const ssize_t size
            = ::readlink(QFile::encodeName(handles.filePath(name)).constData(), target, sizeof target);
        const QByteArray link(target, size > 0 ? size : 0);
        // The prefix "socket:[" is 8 characters, so mid(8) and then chopped(1) leave just the
        // digits between the brackets.
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(link.mid(8).chopped(1));
    }
    return inodes;
}

// "0100007F:AFC7" or its 32-digit IPv6 form: the address as the kernel keeps it
// (each 32-bit word printed in host order), the port in plain hexadecimal.
bool ParseEndpoint(const QByteArray& text, QHostAddress& address, quint16& port)
{
    const qsizetype colon = text.indexOf(':');
    // Eight hex digits before the colon mean IPv4 and 32 mean IPv6; any other layout is refused.
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    quint32 words[4] = {};
    for (qsizetype i = 0; i < colon / 8; ++i) {
        words[i] = text.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    if (colon == 8) {
        quint8 bytes[4];
        // Storing the parsed word back in host memory order restores the kernel's bytes, which are
        // the address in network order, so bytes[0] is the most significant octet.
        std::memcpy(bytes, &words[0], sizeof bytes);
        address = QHostAddress(
            quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    } else {
        Q_IPV6ADDR bytes;
        std::memcpy(bytes.c, words, sizeof bytes.c);
        address = QHostAddress(bytes);
        // An IPv6 socket bound to an IPv4-mapped address collides as that IPv4 address.
        bool mapped = false;
        const quint32 ipv4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(ipv4);
    }
    return true;
}

bool IsWildcard(const QHostAddress& address)
{
    return address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6);
}

QString StateName(int state)
{
    static const char* const names[] = { "unknown", "established", "connecting", "accepting",
        "closing (fin-wait-1)", "closing (fin-wait-2)", "time-wait", "closed", "close-wait",
        "closing (last-ack)", "listening", "closing" };
    // States outside 0 to 11 fall back to "unknown".
    return QString::fromLatin1(state >= 0 && state <= 11 ? names[state] : names[0]);
}

QString Endpoint(const QHostAddress& address, quint16 port)
{
    // IPv6 addresses get brackets so that the colon before the port stays apart from the address's
    // own colons.
    const QString text = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return text + QLatin1Char(':') + QString::number(port);
}

} // namespace

namespace PortHolders {

QStringList Describe(const QHostAddress& address, quint16 port)
{
    QStringList holders;
    const QSet<QByteArray> ours = OwnSocketInodes();
    for (const QString& name :
        { QStringLiteral("/proc/self/net/tcp"), QStringLiteral("/proc/self/net/tcp6") }) {
        QFile table(name);
        if (!table.open(QIODevice::ReadOnly))
            continue;
        table.readLine(); // the heading
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            // sl local remote st tx:rx tr:when retransmits uid timeout inode ...
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The inode is field 9, so shorter rows are skipped.
            if (fields.size() < 10)
                continue;
            QHostAddress local;
            QHostAddress remote;
            quint16 localPort = 0;
            quint16 remotePort = 0;
            if (!ParseEndpoint(fields.at(1), local, localPort) || localPort != port
                || !ParseEndpoint(fields.at(2), remote, remotePort))
                continue;
            // A wildcard on either side collides with any address; otherwise only the same address
            // does.
            if (!IsWildcard(local) && !IsWildcard(address) && local != address)
                continue;
            const QByteArray& inode = fields.at(9);
            const QString whose = inode == "0" ? QStringLiteral("no program's")
                : ours.contains(inode)         ? QStringLiteral("this program's")
                                               : QStringLiteral("another program's");
            const int state = fields.at(3).toInt(nullptr, 16);
            // State 10 is "listening" in StateName's table, and such a socket has no peer to show.
            const QString peer
                = state == 10 ? QString() : QStringLiteral(" to ") + Endpoint(remote, remotePort);
            holders.append(QStringLiteral("%1%2, %3, %4")
                               .arg(Endpoint(local, localPort), peer, StateName(state), whose));
        }
    }
    return holders;
}

} // namespace PortHolders
