/*
 * Runs a background thread that, every interval, connects from one IPv4 address to another, sends
 * a bare HTTP/1.0 GET to the next of tiles consecutive ports, reads until the peer closes, and
 * counts a reply of more than 64 bytes as answered and anything else as failed. The constructor
 * waits until the thread has stored its handle, so CpuSeconds works at once, and the destructor
 * stops and joins it.
 */
#include "bench/PictureFetcher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <QHostAddress>

#include "bench/BenchProbes.h"

PictureFetcher::PictureFetcher(
    const QString& from, const QString& to, quint16 basePort, int tiles, int intervalMs)
{
    m_from = htonl(QHostAddress(from).toIPv4Address());
    m_to = htonl(QHostAddress(to).toIPv4Address());
    m_thread = std::thread([this, basePort, tiles, intervalMs] { Run(basePort, tiles, intervalMs); });
    // Spins until Run has published m_handle.
    while (!m_started)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

PictureFetcher::~PictureFetcher()
{
    m_stop = true;
    m_thread.join();
}

double PictureFetcher::CpuSeconds() const
{
    return BenchProbes::ThreadCpuSeconds(m_handle);
}

void PictureFetcher::Run(quint16 basePort, int tiles, int intervalMs)
{
    m_handle = pthread_self();
    pthread_setname_np(m_handle, "bench-client");
    m_started = true;
    double next = BenchProbes::MonotonicMs();
    for (int k = 0; !m_stop; ++k) {
        // With basePort 12000 and tiles 3, k = 0..4 asks 12000, 12001, 12002, 12000, 12001.
        if (FetchOne(quint16(basePort + k % tiles)))
            ++answered;
        else
            ++failed;
        // After an overrun the next fetch starts at once, without catching up the missed ones.
        next = std::max(next + intervalMs, BenchProbes::MonotonicMs());
        while (!m_stop && BenchProbes::MonotonicMs() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PictureFetcher::FetchOne(quint16 port)
{
    const int fd = BenchProbes::ConnectFrom(m_from, m_to, htons(port), 5);
    if (fd < 0)
        return false;
    qint64 received = 0;
    static const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received += n;
        }
    }
    ::close(fd);
    // A PNG, not "Error 404.".
    return received > 64;
}
