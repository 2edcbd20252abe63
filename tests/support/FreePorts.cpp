#include "tests/support/FreePorts.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace {

// The lowest port the kernel hands to outgoing connections. A listener port
// taken from that range can be held, for a minute after it closes, by another
// test's client that the kernel gave the same port.
int EphemeralLow()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 32768;
    bool ok = false;
    const int low
        = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? low : 32768;
}

// True when every port of the block can be listened on now.
bool BlockFree(const QHostAddress& address, quint16 base, int count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<QTcpServer>());
        if (!held.back()->listen(address, quint16(base + i)))
            return false;
    }
    return true;
}

} // namespace

quint16 FreePortBlock(const QHostAddress& address, int count)
{
    // Below the outgoing range, at a random place so tests running at once
    // rarely try the same block.
    constexpr int Lowest = 10000;
    const int highest = EphemeralLow() - count;
    if (highest > Lowest) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto base = quint16(QRandomGenerator::global()->bounded(Lowest, highest));
            if (BlockFree(address, base, count))
                return base;
        }
    }
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The system picks the first port; the rest must follow it.
        QTcpServer first;
        if (!first.listen(address, 0))
            return 0;
        const quint16 base = first.serverPort();
        first.close();
        if (int(base) + count > 65536)
            continue;
        if (BlockFree(address, base, count))
            return base;
    }
    return 0;
}
