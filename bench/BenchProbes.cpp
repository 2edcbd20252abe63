/*
 * Readings for the speed programs: CPU time from POSIX clocks, resident memory from
 * /proc/self/status, a free block of TCP ports found by listening on each, a bound blocking
 * connect with time limits, and a median.
 */
#include "bench/BenchProbes.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <QTcpServer>

namespace BenchProbes {

double CpuSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    // A failed clock_gettime leaves t zeroed, so it reads as 0 s.
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ThreadCpuSeconds(pthread_t thread)
{
    clockid_t clock {};
    // 0 here cannot be told apart from a thread that has used no CPU time.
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
    // Reads line by line until the VmRSS line; without one, kb stays -1.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

quint16 FreePortBlock(const QHostAddress& address, int count, int from, int below)
{
    // With from 40000, count 3 and below 40200, bases 40000 and 40100 are tried; 40200 fails base
    // + count < below.
    for (int base = from; base + count < below; base += 100) {
        // All held at once, so the block is free as a whole.
        std::vector<std::unique_ptr<QTcpServer>> probes;
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            probes.push_back(std::make_unique<QTcpServer>());
            free = probes.back()->listen(address, quint16(base + i));
        }
        // The listeners close when probes goes out of scope, so the block is known free only at
        // this moment.
        if (free)
            return quint16(base);
    }
    return 0;
}

double MonotonicMs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int ConnectFrom(quint32 from, quint32 to, quint16 port, int limitSeconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = to;
    remote.sin_port = port;
    // The limits are set before connect, so they apply to sends and reads on the open connection.
    timeval limit { limitSeconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Binding first fixes the source address; the zeroed sin_port lets the kernel pick the source
    // port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0
        && ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0)
        return fd;
    ::close(fd);
    return -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // {3,1,2} gives 2; {4,1,3,2} sorts to 1,2,3,4 and gives 2.5. The vector is taken by value, so
    // the caller's order is kept.
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace BenchProbes
