#include "tests/support/FreePorts.h"

#include <QTcpServer>

#include <memory>
#include <vector>

quint16 FreePortBlock(const QHostAddress& address, int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The system picks the first port; the rest must follow it.
        QTcpServer first;
        if (!first.listen(address, 0))
            return 0;
        const quint16 base = first.serverPort();
        if (int(base) + count > 65536)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> rest;
        bool free = true;
        for (int i = 1; i < count && free; ++i) {
            rest.push_back(std::make_unique<QTcpServer>());
            free = rest.back()->listen(address, quint16(base + i));
        }
        if (free)
            return base;
    }
    return 0;
}
