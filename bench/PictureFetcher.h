// A client of the tiles' picture servers, as a viewer in a browser would be.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

#include <QString>

// Every interval it asks the next tile (ports basePort upwards) for its picture
// with plain blocking sockets, on a thread of its own, from the given address.
class PictureFetcher
{
public:
    PictureFetcher(const QString& from, const QString& to, quint16 basePort, int tiles, int intervalMs);
    ~PictureFetcher();
    PictureFetcher(const PictureFetcher&) = delete;
    PictureFetcher& operator=(const PictureFetcher&) = delete;

    void Stop() { m_stop = true; }
    // CPU seconds of its thread, so a measurement can leave them out.
    double CpuSeconds() const;
    std::atomic<int> answered { 0 }; // a PNG came back
    std::atomic<int> failed { 0 };

private:
    void Run(quint16 basePort, int tiles, int intervalMs);
    bool FetchOne(quint16 port);

    quint32 m_from = 0;
    quint32 m_to = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_started { false };
    pthread_t m_handle {};
    std::thread m_thread;
};
