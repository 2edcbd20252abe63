#include "bench/BenchProbes.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <QTcpServer>

namespace BenchProbes {

double CpuSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock {};
    if (pthread_getcpuclockid(thread, &clock) != 0)
        return 0;
    return CpuSeconds(clock);
}

long ResidentKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

quint16 FreePortBlock(const QHostAddress& address, int count, int from, int below)
{
    for (int base = from; base + count < below; base += 100) {
        // All held at once, so the block is free as a whole.
        std::vector<std::unique_ptr<QTcpServer>> probes;
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            probes.push_back(std::make_unique<QTcpServer>());
            free = probes.back()->listen(address, quint16(base + i));
        }
        if (free)
            return quint16(base);
    }
    return 0;
}

} // namespace BenchProbes
