// Speed of the picture path, measured in CPU time rather than wall time.
//
// 1. Decoder: the same in-memory 24-bit BMP bytes through BmpDecoder (vector
//    rows, vector rows into a recycled picture, scalar rows) and through QImage's
//    own BMP reader; thread CPU time per picture.
// 2. Path: senders push one BMP per connection, 10 per second per device, to
//    KSNDevice picture listeners with a counting picture receiver (receive +
//    decode + delivery), and, as the floor, to a raw receiver that only accepts,
//    reads the bytes and closes. CPU of every thread but the senders' per picture.
// 3. Wall: the same senders feed real tiles (KSNSourcePreviewCanvas, shown in a
//    window on the offscreen platform) while a client thread fetches one tile's
//    picture from its picture server every 100 ms; the GUI thread's event-loop
//    passes (awake to the next sleep) are timed, and the program's CPU is read.
//
// Modes are interleaved and every cell repeated; the table shows the median and
// the spread (lowest..highest). See bench/README.md.
// Usage: picture-path-bench [--quick] [--repeats N] [--seconds S]
#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QImage>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "bench/BenchProbes.h"
#include "bench/PictureFetcher.h"
#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/CaptureImageReceiver.h"
#include "preview/HTTPServer.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// The PC side listens on 127.0.90.1; every run's extenders send from addresses
// of their own, so connections closed by earlier runs (TIME_WAIT) never pile up
// on one address.
const QString PcAddress = QStringLiteral("127.0.94.1");
// Incremented once per RunPath or RunWall call, and ExtenderAddress turns it into a fresh set of
// sender addresses for each run.
int g_run = 0;

// First port of a block of count ports free on the PC address, for the devices'
// picture listeners: below the ephemeral range, where the devices' own command
// sessions (bound to the same address) take their ports, and away from the
// program's 45000 upwards.
quint16 FreeListenerBlock(int count, int from = 20000)
{
    // Searches ports from up to from + 12000 and returns the block's first port; RunWall treats a
    // returned 0 as no block found.
    return BenchProbes::FreePortBlock(QHostAddress(PcAddress), count, from, from + 12000);
}

QString ExtenderAddress(int run, int device)
{
    return QStringLiteral("127.%1.%2.%3").arg(100 + (run / 250) % 100).arg(run % 250 + 1).arg(device + 1);
}

using BenchProbes::Median;
using BenchProbes::MonotonicMs;

// Median with the lowest and highest of a set of samples; all three stay zero when there are no
// samples.
struct Stat
{
    double median = 0;
    double low = 0;
    double high = 0;
};

Stat Summarise(const std::vector<double>& v)
{
    // An empty set returns zeros, because min_element and max_element of an empty range return
    // end(), which must not be dereferenced.
    if (v.empty())
        return {};
    return { Median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()) };
}

QString Show(const Stat& s, int precision = 1)
{
    // Median 12.345, low 11.2, high 15 with precision 1 print as "12.3 (11.2..15.0)".
    return QStringLiteral("%1 (%2..%3)")
        .arg(s.median, 0, 'f', precision)
        .arg(s.low, 0, 'f', precision)
        .arg(s.high, 0, 'f', precision);
}

// Lets the event loop sleep for a while (no spinning).
void RunEventLoop(int milliseconds)
{
    // The nested loop keeps dispatching the application's socket, timer and paint events while the
    // caller waits, and quits when the single-shot timer fires.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- 1. Decoder --------------------------------------------------------------

enum class DecodeMode
{
    Vector,
    // Hands the previous result back into Decode each time, so one QImage cycles through every
    // call.
    VectorRecycled,
    Scalar,
    QtReader,
};

// CPU microseconds per picture over enough pictures to fill about budget seconds.
double TimeDecode(DecodeMode mode, const QByteArray& file, double budget)
{
    // Scalar differs from Vector only in this global switch, which is set back to true before
    // returning so later calls see vector rows allowed again.
    BmpDecoder::SetVectorRowsAllowed(mode != DecodeMode::Scalar);
    QImage recycled;
    int pictures = 0;
    // The argument-less form is the one RunPath uses for the GUI thread alone, so this counts the
    // calling thread's CPU time.
    const double start = BenchProbes::CpuSeconds();
    double now = start;
    // The clock is read once per batch of four, and at least one batch always runs, so even a zero
    // budget yields a sample; with budget 0.05 s and 100 us per picture about 500 pictures run.
    while (now - start < budget || pictures < 3) {
        for (int i = 0; i < 4; ++i) {
            switch (mode) {
            case DecodeMode::Vector:
            case DecodeMode::Scalar:
                // A failed decode aborts the whole program rather than timing a picture that was
                // never produced.
                if (BmpDecoder::Decode(file).image.isNull())
                    std::abort();
                break;
            case DecodeMode::VectorRecycled: {
                // Moving the image in and the result back out leaves recycled holding the newest
                // picture for the next call.
                BmpDecoder::Result result = BmpDecoder::Decode(file, std::move(recycled));
                recycled = std::move(result.image);
                if (recycled.isNull())
                    std::abort();
                break;
            }
            case DecodeMode::QtReader:
                if (QImage::fromData(file, "BMP").isNull())
                    std::abort();
                break;
            }
        }
        pictures += 4;
        now = BenchProbes::CpuSeconds();
    }
    BmpDecoder::SetVectorRowsAllowed(true);
    // For example 0.2 CPU seconds over 2000 pictures gives 100 us per picture.
    return (now - start) * 1e6 / pictures;
}

void DecoderTable(const std::vector<int>& widths, int repeats, double budget)
{
    std::printf("Decoder, 24-bit, CPU us per picture: median (lowest..highest) of %d\n", repeats);
    std::printf("%-6s %-26s %-26s %-26s %-26s %9s %9s\n", "width", "vector", "vector recycled", "scalar",
        "QImage reader", "QImage/v", "QImage/vr");
    // The order fixes the sample indices used below: 0 vector, 1 vector recycled, 2 scalar, 3
    // QImage reader.
    const DecodeMode modes[]
        = { DecodeMode::Vector, DecodeMode::VectorRecycled, DecodeMode::Scalar, DecodeMode::QtReader };
    for (const int width : widths) {
        // The same bytes feed every mode and every repeat of this width.
        const QByteArray file = TestPatternBmp::Make(width, 1);
        std::vector<double> samples[4];
        // All four modes run inside each repeat, so a slow spell on the machine lands on every
        // mode rather than on one.
        for (int r = 0; r < repeats; ++r)
            for (int m = 0; m < 4; ++m)
                samples[m].push_back(TimeDecode(modes[m], file, budget));
        std::vector<double> ratio;
        std::vector<double> ratioRecycled;
        for (int r = 0; r < repeats; ++r) {
            // Ratios are taken per repeat and their median printed; QImage at 900 us against
            // vector at 300 us gives 3.00, and above 1 means the QImage reader costs more.
            ratio.push_back(samples[3][size_t(r)] / samples[0][size_t(r)]);
            ratioRecycled.push_back(samples[3][size_t(r)] / samples[1][size_t(r)]);
        }
        std::printf("%-6d %-26s %-26s %-26s %-26s %9s %9s\n", width, qPrintable(Show(Summarise(samples[0]))),
            qPrintable(Show(Summarise(samples[1]))), qPrintable(Show(Summarise(samples[2]))),
            qPrintable(Show(Summarise(samples[3]))), qPrintable(QString::number(Median(ratio), 'f', 2)),
            qPrintable(QString::number(Median(ratioRecycled), 'f', 2)));
        // Flushes each row as soon as its width is done, so progress shows even when stdout is a
        // pipe or file.
        std::fflush(stdout);
    }
    std::printf("\n");
}

// ---- 2. Path -----------------------------------------------------------------

struct Counter final : CaptureImageReceiver
{
    // Counts deliveries only; the image is never looked at, so the count costs the path almost
    // nothing.
    int pictures = 0;
    void ProcessImageCapture(const QImage&) override { ++pictures; }
};

// Pushes the file once per connection at a steady rate, like an extender; plain
// blocking sockets on a thread of its own, whose CPU time is left out.
class Sender
{
public:
    // Like PictureFetcher, the constructor returns only after the thread has stored its handle, so
    // CpuSeconds can be read straight away.
    Sender(const QString& from, quint16 port, QByteArray file, int perSecond)
        : m_file(std::move(file))
    {
        m_from = htonl(QHostAddress(from).toIPv4Address());
        m_to = htonl(QHostAddress(PcAddress).toIPv4Address());
        // Both addresses and the port are converted to network byte order once here, not for every
        // connection.
        m_port = htons(port);
        m_thread = std::thread([this, perSecond] { Run(perSecond); });
        while (!m_started)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Sender()
    {
        Stop();
        m_thread.join();
    }
    void Stop() { m_stop = true; }
    double CpuSeconds() const { return BenchProbes::ThreadCpuSeconds(m_handle); }

private:
    void Run(int perSecond)
    {
        m_handle = pthread_self();
        // Named, so a profile tells the senders from the program's threads.
        pthread_setname_np(m_handle, "bench-sender");
        m_started = true;
        // Nanoseconds between pictures: 10 per second gives 100,000,000. main keeps perSecond at 1
        // or more, so the division never sees zero.
        const qint64 interval = 1'000'000'000 / perSecond;
        timespec next {};
        // Deadlines are absolute, so the time SendOne takes does not stretch the interval and the
        // rate does not drift.
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!m_stop) {
            SendOne();
            next.tv_nsec += interval;
            // Keeps tv_nsec below one second, as clock_nanosleep requires; the interval is at most
            // one second, so one pass is enough.
            while (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
                next = now; // behind: no catching up in a burst
            else
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    void SendOne()
    {
        // A failed connection just skips this picture, and the next tick tries again.
        const int fd = BenchProbes::ConnectFrom(m_from, m_to, m_port, 1);
        if (fd < 0)
            return;
        qsizetype sent = 0;
        // Checking m_stop lets Stop cut a large picture short mid-send instead of waiting for the
        // rest to go out.
        while (sent < m_file.size() && !m_stop) {
            const ssize_t n
                = ::send(fd, m_file.constData() + sent, size_t(m_file.size() - sent), MSG_NOSIGNAL);
            // An interrupted send is retried; zero or any other error ends this picture and the
            // socket is closed below.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(fd);
    }

    QByteArray m_file;
    quint32 m_from = 0;
    quint32 m_to = 0;
    quint16 m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_started { false };
    pthread_t m_handle {};
    std::thread m_thread;
};

// The floor: accepts, reads every byte into one reused buffer with read(), closes.
class RawReceiver final : public QTcpServer
{
public:
    // The file size is kept so that Read can turn the bytes it has counted into whole pictures.
    explicit RawReceiver(qsizetype fileSize)
        : m_fileSize(fileSize)
    {
        // Port 0 lets the system pick a free port, which RunPath reads back with serverPort; in
        // raw mode every device's sender uses this one port.
        listen(QHostAddress(PcAddress), 0);
    }
    ~RawReceiver() override
    {
        // Each notifier is destroyed before its descriptor is closed, so none is left watching a
        // closed descriptor.
        for (auto& [fd, notifier] : m_open) {
            notifier.reset();
            ::close(fd);
        }
    }
    int pictures = 0;

protected:
    // Overriding incomingConnection takes the bare descriptor instead of letting QTcpServer wrap
    // it in a QTcpSocket, so the floor carries no Qt socket buffering. The descriptor is then made
    // non-blocking so that Read can drain it until EAGAIN without stalling the GUI thread.
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = int(descriptor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The lambda captures the descriptor, and Read finds its notifier in m_open by that value.
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
        m_open.emplace_back(fd, std::move(notifier));
    }

private:
    // Drains the socket; on EAGAIN it returns and leaves the connection open for the next
    // notification, while end of stream or any other error counts pictures and closes.
    void Read(int fd)
    {
        for (;;) {
            const ssize_t n = ::read(fd, m_buffer.data(), m_buffer.size());
            if (n > 0) {
                m_bytes += n;
                continue;
            }
            if (n < 0 && (errno == EINTR))
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break;
        }
        // Pictures come from the byte total: with a 1000-byte file, 2500 bytes give 2 pictures and
        // leave 500, which carry over to the bytes of later connections.
        pictures += int(m_bytes / m_fileSize);
        m_bytes %= m_fileSize;
        auto it = std::find_if(m_open.begin(), m_open.end(), [fd](const auto& e) { return e.first == fd; });
        if (it != m_open.end()) {
            // The notifier is disabled and deleted later rather than at once, because Read runs
            // inside that notifier's activated signal and deleting the sender mid-emission is not
            // allowed in Qt.
            it->second->setEnabled(false);
            it->second.release()->deleteLater();
            m_open.erase(it);
        }
        ::close(fd);
    }

    qsizetype m_fileSize;
    qint64 m_bytes = 0;
    // One 256 KiB buffer serves every read on every connection.
    std::vector<char> m_buffer = std::vector<char>(256 * 1024);
    // Owns the notifier of each open connection, keyed by its descriptor.
    std::vector<std::pair<int, std::unique_ptr<QSocketNotifier>>> m_open;
};

// Accepts a device's command session on port 23 and ignores what it says.
class ShellSink final : public QTcpServer
{
public:
    explicit ShellSink(const QString& address)
    {
        // Listens on the extender's own address, port 23, where the device opens its command
        // session.
        listen(QHostAddress(address), 23);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }
};

// Raw measures the bare read floor; Vantrel runs the real KSNDevice picture listener with a
// counting receiver.
enum class PathMode
{
    Raw,
    Vantrel,
};

struct PathSample
{
    double cpuPerPicture = 0; // microseconds, every thread but the senders
    double guiPerPicture = 0; // microseconds, the GUI thread alone
    double cores = 0; // receiving CPU seconds per second
    double picturesPerSecond = 0;
};

// Builds the receivers, starts one Sender per device, lets things settle, measures over the given
// seconds, then takes everything down before returning one sample.
PathSample RunPath(PathMode mode, int width, int devices, int perSecond, double seconds)
{
    // Each call takes a new run number, and with it new extender addresses.
    const int run = g_run++;
    const QByteArray file = TestPatternBmp::Make(width, 1);
    std::vector<std::unique_ptr<ShellSink>> sinks;
    std::vector<std::unique_ptr<KSNDevice>> boxes;
    std::vector<std::unique_ptr<Counter>> counters;
    std::unique_ptr<RawReceiver> raw;
    std::vector<std::unique_ptr<Sender>> senders;

    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.0.0.0");
    CaptureControl::Settings capture;
    if (mode == PathMode::Raw) {
        raw = std::make_unique<RawReceiver>(file.size());
    } else {
        // In Vantrel mode the receiver and transmitter bases both point at a block of devices free
        // ports on the PC address; raw mode never uses capture.
        const quint16 base = FreeListenerBlock(devices);
        capture.ReceiverBasePort = base;
        capture.TransmitterBasePort = base;
    }
    for (int i = 0; i < devices; ++i) {
        const QString from = ExtenderAddress(run, i);
        quint16 port = 0;
        if (mode == PathMode::Vantrel) {
            // The sink is listening on the device's address before the device is configured and
            // restarted.
            sinks.push_back(std::make_unique<ShellSink>(from));
            auto box = std::make_unique<KSNDevice>(i);
            box->SetCaptureSettings(capture);
            box->SetIPAddress(from);
            box->SetMyNIC(adapter);
            counters.push_back(std::make_unique<Counter>());
            box->AddPictureReceiver(counters.back().get());
            box->Capture().RestartCapture();
            // A port of 0 means the device has no picture listener, and the check below ends the
            // program.
            port = box->Capture().PictureListening() ? box->Capture().PictureListenerPort() : 0;
            boxes.push_back(std::move(box));
        } else {
            // In raw mode all senders share the RawReceiver's single port.
            port = raw->serverPort();
        }
        if (port == 0) {
            std::fprintf(stderr, "no picture listener for device %d\n", i);
            std::exit(1);
        }
        senders.push_back(std::make_unique<Sender>(from, port, file, perSecond));
    }
    // Sums the RawReceiver's count in raw mode, or every Counter's in Vantrel mode; the other
    // source contributes nothing.
    auto delivered = [&] {
        int total = raw ? raw->pictures : 0;
        for (const auto& c : counters)
            total += c->pictures;
        return total;
    };
    auto senderCpu = [&] {
        double total = 0;
        for (const auto& s : senders)
            total += s->CpuSeconds();
        return total;
    };

    // The first 500 ms, with connection setup and the first pictures, stay out of the measurement.
    RunEventLoop(500); // settle
    const int startPictures = delivered();
    // Every start value is taken after the settle, so the window covers the same span for every
    // reading.
    const double startProcess = BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double startSenders = senderCpu();
    const double startGui = BenchProbes::CpuSeconds();
    timespec wallStart {};
    clock_gettime(CLOCK_MONOTONIC, &wallStart);
    RunEventLoop(int(seconds * 1000));
    const double gui = BenchProbes::CpuSeconds() - startGui;
    // Receiving CPU is the whole process's CPU minus the senders' threads: 1.50 s for the process
    // and 0.30 s for the senders leave 1.20 s.
    const double receiving
        = BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startProcess - (senderCpu() - startSenders);
    timespec wallEnd {};
    clock_gettime(CLOCK_MONOTONIC, &wallEnd);
    // The nanosecond difference may be negative when a second boundary was crossed; adding it as a
    // double still gives the right total.
    const double wall
        = double(wallEnd.tv_sec - wallStart.tv_sec) + double(wallEnd.tv_nsec - wallStart.tv_nsec) / 1e9;
    const int pictures = delivered() - startPictures;

    // Stop the senders, then let the last connections finish.
    for (auto& s : senders)
        s->Stop();
    RunEventLoop(200);
    // Destroying the senders joins their threads.
    senders.clear();
    RunEventLoop(100);
    // Receivers are removed before closing because locals die in reverse order, so the counters
    // are destroyed before the boxes, and a box must not keep a pointer to one.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i]->RemovePictureReceiver(counters[i].get());
        boxes[i]->DoClose();
    }
    RunEventLoop(50);

    PathSample s;
    // A floor of 1 avoids dividing by zero when nothing arrived; 0.8 s over 200 pictures gives
    // 4000 us per picture.
    const int counted = std::max(pictures, 1);
    s.cpuPerPicture = receiving * 1e6 / counted;
    s.guiPerPicture = gui * 1e6 / counted;
    // Receiving CPU seconds per wall second: 1.2 s over 2 s is 0.6 cores.
    s.cores = receiving / wall;
    s.picturesPerSecond = pictures / wall;
    return s;
}

void PathTable(const std::vector<int>& widths, const std::vector<int>& deviceCounts, int repeats,
    double seconds, int perSecond)
{
    std::printf("Receive + decode + delivery against the raw read floor, %d pictures/s per device,\n"
                "CPU us per picture (all threads but the senders'): median (lowest..highest) of %d\n",
        perSecond, repeats);
    std::printf("%-6s %-7s %-24s %-24s %-24s %-8s %-9s %-9s %-9s\n", "width", "devices", "raw floor",
        "vantrel", "vantrel GUI thread", "ratio", "raw cores", "vt cores", "vt pic/s");
    for (const int width : widths) {
        for (const int devices : deviceCounts) {
            std::vector<double> rawCpu, ourCpu, ourGui, ratio, rawCores, ourCores, ourRate;
            for (int r = 0; r < repeats; ++r) {
                // Alternate which mode goes first, so a slow moment on the machine
                // does not always fall on the same one.
                PathSample floor;
                PathSample ours;
                if (r % 2 == 0) {
                    floor = RunPath(PathMode::Raw, width, devices, perSecond, seconds);
                    ours = RunPath(PathMode::Vantrel, width, devices, perSecond, seconds);
                } else {
                    ours = RunPath(PathMode::Vantrel, width, devices, perSecond, seconds);
                    floor = RunPath(PathMode::Raw, width, devices, perSecond, seconds);
                }
                rawCpu.push_back(floor.cpuPerPicture);
                ourCpu.push_back(ours.cpuPerPicture);
                ourGui.push_back(ours.guiPerPicture);
                // The tiny floor keeps the ratio finite if the raw sample measured no CPU at all.
                ratio.push_back(ours.cpuPerPicture / std::max(floor.cpuPerPicture, 1e-9));
                rawCores.push_back(floor.cores);
                ourCores.push_back(ours.cores);
                // Only the Vantrel side's delivery rate is kept; the raw floor's rate is not
                // reported.
                ourRate.push_back(ours.picturesPerSecond);
            }
            std::printf("%-6d %-7d %-24s %-24s %-24s %-8s %-9s %-9s %-9s\n", width, devices,
                qPrintable(Show(Summarise(rawCpu))), qPrintable(Show(Summarise(ourCpu))),
                qPrintable(Show(Summarise(ourGui))), qPrintable(Show(Summarise(ratio), 2)),
                qPrintable(QString::number(Median(rawCores), 'f', 3)),
                qPrintable(QString::number(Median(ourCores), 'f', 3)),
                qPrintable(QString::number(Median(ourRate), 'f', 0)));
            std::fflush(stdout);
        }
    }
}

// ---- 3. Wall -----------------------------------------------------------------

// Times the GUI thread's event-loop passes: from the moment its poll returns
// to the moment it polls again, the work one pass of the loop dispatched; an
// event that arrives meanwhile waits that long. poll() and ppoll() are wrapped
// below, so this works for the glib and the Unix event dispatcher alike.
struct PassTimer
{
    // Clears the counts but not awakeAt, so the first pass after a reset still runs from the last
    // wake.
    void Reset()
    {
        passes = 0;
        over16 = 0;
        longest = 0;
    }
    // Called as the GUI thread enters poll; the pass is the time since it last woke, and a call
    // before any wake (awakeAt 0) is not counted.
    void Sleeping()
    {
        if (awakeAt == 0)
            return;
        const double pass = MonotonicMs() - awakeAt;
        ++passes;
        longest = std::max(longest, pass);
        // Awake at 1000.0 ms and sleeping at 1020.5 ms makes a 20.5 ms pass, which counts here.
        if (pass > 16)
            ++over16;
    }
    void Awake() { awakeAt = MonotonicMs(); }
    int passes = 0;
    int over16 = 0;
    double longest = 0;
    double awakeAt = 0;
};

// Only the thread with t_guiThread set updates it from the wrappers, and RunWall resets and reads
// it on that same thread.
PassTimer g_passes;
// Set only in main; being thread_local, it stays false on the senders', the fetcher's and any
// other thread that calls poll.
thread_local bool t_guiThread = false;

struct WallSample
{
    double longestPassMs = 0;
    double passesOver16 = 0;
    double cores = 0; // every thread but the senders' and the client's
    double guiCores = 0;
    double picturesPerSecond = 0; // delivered to the tiles
    double paintsPerSecond = 0;
    double fetchesPerSecond = 0;
    int grabUp = 0; // devices whose grab session was up (name label drawn)
};

// Builds a real wall of tiles with senders and a fetching client, measures the GUI thread's passes
// and the program's CPU over the given seconds, then takes it all down.
WallSample RunWall(int width, int devices, int perSecond, double seconds)
{
    constexpr int WallWidth = 1920;
    constexpr int WallHeight = 1080;
    const int run = g_run++;
    const QByteArray file = TestPatternBmp::Make(width, 1);
    // Two blocks of devices ports on the PC address: the devices' picture listeners searched from
    // 20000, the tiles' picture servers from 12000.
    const quint16 listeners = FreeListenerBlock(devices);
    CaptureControl::Settings capture;
    capture.ReceiverBasePort = listeners;
    capture.TransmitterBasePort = listeners;
    // The picture servers, off the program's 8001 upwards.
    const quint16 servers = FreeListenerBlock(devices, 12000);
    if (listeners == 0 || servers == 0) {
        std::fprintf(stderr, "no free port block on %s\n", qPrintable(PcAddress));
        std::exit(1);
    }

    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.IPAddress = PcAddress;
    adapter.SubnetMask = QStringLiteral("255.0.0.0");

    auto window = std::make_unique<QWidget>();
    QPalette black = window->palette();
    black.setColor(QPalette::Window, Qt::black);
    window->setPalette(black);
    window->setAutoFillBackground(true);
    window->resize(WallWidth, WallHeight);
    int columns = 1;
    // Columns are the smallest count whose square holds every device: 64 gives 8 x 8 tiles of 240
    // x 135, and 10 gives 4 columns, 3 rows of 480 x 360.
    while (columns * columns < devices)
        ++columns;
    const int rows = (devices + columns - 1) / columns;
    const int tileWidth = WallWidth / columns;
    const int tileHeight = WallHeight / rows;

    std::vector<std::unique_ptr<ShellSink>> sinks;
    std::vector<std::unique_ptr<KSNDevice>> boxes;
    std::vector<KSNSourcePreviewCanvas*> tiles;
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < devices; ++i) {
        const QString from = ExtenderAddress(run, i);
        sinks.push_back(std::make_unique<ShellSink>(from));
        auto box = std::make_unique<KSNDevice>(i);
        box->SetCaptureSettings(capture);
        box->SetIPAddress(from);
        box->SetMyNIC(adapter);
        // Each tile is a child of the window and is deleted with it when window is reset.
        auto* tile = new KSNSourcePreviewCanvas(i, window.get(), QHostAddress(PcAddress), servers);
        tile->setGeometry((i % columns) * tileWidth, (i / columns) * tileHeight, tileWidth, tileHeight);
        tile->SetSourceDevice(box.get());
        tile->SetLabelsOn(true);
        tile->SetInited(true);
        tile->Server()->Listen();
        // Both the tile and a Counter receive each picture, so delivery is counted apart from
        // painting.
        box->AddPictureReceiver(tile);
        counters.push_back(std::make_unique<Counter>());
        box->AddPictureReceiver(counters.back().get());
        box->Capture().RestartCapture();
        // Any device or tile without its listener ends the program, since the sample would not be
        // comparable.
        if (!box->Capture().PictureListening() || !tile->Server()->IsListening()) {
            std::fprintf(stderr, "no listener for device %d\n", i);
            std::exit(1);
        }
        tiles.push_back(tile);
        boxes.push_back(std::move(box));
    }
    window->show();

    std::vector<std::unique_ptr<Sender>> senders;
    // Senders start only after every listener is up and the window is shown.
    for (int i = 0; i < devices; ++i)
        senders.push_back(std::make_unique<Sender>(
            ExtenderAddress(run, i), boxes[size_t(i)]->Capture().PictureListenerPort(), file, perSecond));
    // Device number 250 gives the client an address of its own apart from every device's, as long
    // as there are at most 250 devices; it asks one tile every 100 ms, cycling through all of
    // them.
    PictureFetcher fetcher(ExtenderAddress(run, 250), PcAddress, servers, devices, 100);

    auto painted = [&] {
        qint64 total = 0;
        for (const KSNSourcePreviewCanvas* tile : tiles)
            total += tile->CurrentFrames();
        return total;
    };
    auto delivered = [&] {
        qint64 total = 0;
        for (const auto& c : counters)
            total += c->pictures;
        return total;
    };
    // CPU of the threads that stand outside the program: the fetcher and every sender.
    auto outsideCpu = [&] {
        double total = fetcher.CpuSeconds();
        for (const auto& s : senders)
            total += s->CpuSeconds();
        return total;
    };

    RunEventLoop(500); // settle
    // Pass statistics restart after the settle, so setup and the first paints are left out.
    g_passes.Reset();
    const qint64 startPaints = painted();
    const qint64 startDelivered = delivered();
    const int startFetches = fetcher.answered;
    const double startProcess = BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double startOutside = outsideCpu();
    const double startGui = BenchProbes::CpuSeconds();
    const double wallStart = MonotonicMs();
    RunEventLoop(int(seconds * 1000));
    WallSample s;
    s.longestPassMs = g_passes.longest;
    s.passesOver16 = g_passes.over16;
    const double wall = (MonotonicMs() - wallStart) / 1e3;
    // GUI thread CPU seconds per wall second.
    s.guiCores = (BenchProbes::CpuSeconds() - startGui) / wall;
    // The program's CPU per wall second, minus the fetcher's and senders' threads over the same
    // window.
    s.cores
        = (BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startProcess - (outsideCpu() - startOutside))
        / wall;
    s.paintsPerSecond = double(painted() - startPaints) / wall;
    s.picturesPerSecond = double(delivered() - startDelivered) / wall;
    s.fetchesPerSecond = (fetcher.answered - startFetches) / wall;
    // Counts devices whose grab session is up at the end of the sample.
    for (const auto& box : boxes)
        s.grabUp += box->GrabSessionUp() ? 1 : 0;

    // Only flags the fetcher; its thread is joined when fetcher goes out of scope on return.
    fetcher.Stop();
    for (auto& sender : senders)
        sender->Stop();
    RunEventLoop(200);
    // Destroying the senders joins their threads.
    senders.clear();
    RunEventLoop(100);
    // Each tile and counter is detached from its device before the tile is closed.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i]->RemovePictureReceiver(tiles[i]);
        boxes[i]->RemovePictureReceiver(counters[i].get());
        tiles[i]->Close();
    }
    RunEventLoop(50);
    // The window, and with it every tile, goes before the boxes, because each tile was handed its
    // box through SetSourceDevice.
    window.reset();
    boxes.clear();
    // Lets deferred deletions and closing connections finish before the next run begins.
    RunEventLoop(50);
    return s;
}

void WallTable(const std::vector<QSize>& cells, int repeats, double seconds, int perSecond)
{
    std::printf("Wall: real tiles on a 1920x1080 window (offscreen), %d pictures/s per device, one picture\n"
                "server request every 100 ms; median (lowest..highest) of %d samples of %.1f s\n",
        perSecond, repeats, seconds);
    std::printf("%-7s %-6s %-24s %-20s %-22s %-22s %-9s %-9s %-9s %-7s\n", "devices", "width",
        "longest pass ms", "passes >16 ms", "cores", "GUI thread cores", "pic/s", "paints/s", "fetches/s",
        "grab up");
    for (const QSize& cell : cells) {
        // A cell's QSize carries the device count as width and the picture width as height, so
        // "64x320" means 64 devices sending 320-wide pictures.
        const int devices = cell.width();
        const int width = cell.height();
        std::vector<double> longest, over, cores, gui, pictures, paints, fetches;
        // Starts at the device count and keeps the lowest across repeats, so the column shows the
        // worst repeat.
        int grabUp = devices;
        // Summed over repeats and printed after "=" as the total count of long passes.
        double overTotal = 0;
        for (int r = 0; r < repeats; ++r) {
            const WallSample s = RunWall(width, devices, perSecond, seconds);
            longest.push_back(s.longestPassMs);
            over.push_back(s.passesOver16);
            overTotal += s.passesOver16;
            cores.push_back(s.cores);
            gui.push_back(s.guiCores);
            pictures.push_back(s.picturesPerSecond);
            paints.push_back(s.paintsPerSecond);
            fetches.push_back(s.fetchesPerSecond);
            grabUp = std::min(grabUp, s.grabUp);
        }
        std::printf("%-7d %-6d %-24s %-20s %-22s %-22s %-9s %-9s %-9s %-7s\n", devices, width,
            qPrintable(Show(Summarise(longest))),
            qPrintable(Show(Summarise(over), 0) + QStringLiteral(" =%1").arg(overTotal)),
            qPrintable(Show(Summarise(cores), 3)), qPrintable(Show(Summarise(gui), 3)),
            qPrintable(QString::number(Median(pictures), 'f', 0)),
            qPrintable(QString::number(Median(paints), 'f', 0)),
            qPrintable(QString::number(Median(fetches), 'f', 1)),
            qPrintable(QStringLiteral("%1/%2").arg(grabUp).arg(devices)));
        std::fflush(stdout);
    }
    std::printf("\n");
}

} // namespace

// The event dispatchers' sleeps, seen from the GUI thread (see PassTimer).
extern "C" int poll(pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(pollfd*, nfds_t, int);
    // Defining poll in the program makes calls from Qt's libraries land here; RTLD_NEXT finds the
    // next definition, the C library's, once.
    static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    // Calls from any thread but the GUI thread pass straight through.
    if (!t_guiThread)
        return real(fds, count, timeout);
    // Entering poll ends a pass, and waking from it starts the next.
    g_passes.Sleeping();
    const int result = real(fds, count, timeout);
    g_passes.Awake();
    return result;
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    using PPoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    // Same wrapping for ppoll, which some event dispatchers use instead of poll.
    static const PPoll real = reinterpret_cast<PPoll>(dlsym(RTLD_NEXT, "ppoll"));
    if (!t_guiThread)
        return real(fds, count, timeout, mask);
    g_passes.Sleeping();
    const int result = real(fds, count, timeout, mask);
    g_passes.Awake();
    return result;
}

int main(int argc, char* argv[])
{
    // Marked before QApplication exists, so every poll of the GUI thread is seen from the very
    // first.
    t_guiThread = true;
    // Defaults to the offscreen platform but keeps any platform the caller set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Picture path benchmark; see bench/README.md"));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("Shorter samples, 1 and 16 devices only."));
    const QCommandLineOption repeatsOption(QStringLiteral("repeats"),
        QStringLiteral("Samples per cell (at least 5)."), QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("Length of one path sample."), QStringLiteral("s"), QStringLiteral("2"));
    const QCommandLineOption rateOption(QStringLiteral("rate"),
        QStringLiteral("Pictures per second each device sends."), QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption widthsOption(QStringLiteral("widths"),
        QStringLiteral("Picture widths, comma-separated (default 320,960,1920)."), QStringLiteral("list"));
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
        QStringLiteral("Device counts, comma-separated (default 1,16,64; 1,16 with --quick)."),
        QStringLiteral("list"));
    const QCommandLineOption skipDecoder(
        QStringLiteral("no-decoder"), QStringLiteral("Skip the decoder table."));
    const QCommandLineOption skipPath(QStringLiteral("no-path"), QStringLiteral("Skip the path table."));
    const QCommandLineOption skipWall(QStringLiteral("no-wall"), QStringLiteral("Skip the wall table."));
    const QCommandLineOption wallCellsOption(QStringLiteral("wall-cells"),
        QStringLiteral("Wall cells as devices x width, comma-separated (default 64x320,64x480,16x1920)."),
        QStringLiteral("list"));
    const QCommandLineOption wallSecondsOption(QStringLiteral("wall-seconds"),
        QStringLiteral("Length of one wall sample."), QStringLiteral("s"), QStringLiteral("4"));
    parser.addOptions({ quick, repeatsOption, secondsOption, rateOption, widthsOption, devicesOption,
        skipDecoder, skipPath, skipWall, wallCellsOption, wallSecondsOption });
    parser.process(app);

    const bool isQuick = parser.isSet(quick);
    // At least 5 samples per cell, even when the option asks for fewer or does not parse (toInt
    // gives 0).
    const int repeats = std::max(5, parser.value(repeatsOption).toInt());
    // --quick shortens samples to 1 s only when --seconds was not given; any sample lasts at least
    // 0.2 s.
    const double seconds = isQuick && !parser.isSet(secondsOption)
        ? 1.0
        : std::max(0.2, parser.value(secondsOption).toDouble());
    const int perSecond = std::max(1, parser.value(rateOption).toInt());
    // Splits on commas and drops entries that are not positive; "320,abc,-5,960" gives {320, 960},
    // and a list with nothing left falls back to the default.
    auto list = [&parser](const QCommandLineOption& option, std::vector<int> fallback) {
        if (!parser.isSet(option))
            return fallback;
        std::vector<int> values;
        for (const QString& part : parser.value(option).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (const int value = part.trimmed().toInt(); value > 0)
                values.push_back(value);
        }
        return values.empty() ? fallback : values;
    };
    const std::vector<int> widths = list(widthsOption, { 320, 960, 1920 });
    const std::vector<int> deviceCounts
        = list(devicesOption, isQuick ? std::vector<int> { 1, 16 } : std::vector<int> { 1, 16, 64 });

    // Prints the core count and whether the decoder uses vector rows on this machine.
    std::printf("cores: %u, vector rows: %s\n\n", std::thread::hardware_concurrency(),
        BmpDecoder::VectorRows() ? "yes" : "no");
    if (!parser.isSet(skipDecoder))
        DecoderTable(widths, repeats, isQuick ? 0.05 : 0.2);
    if (!parser.isSet(skipPath))
        PathTable(widths, deviceCounts, repeats, seconds, perSecond);
    if (!parser.isSet(skipWall)) {
        std::vector<QSize> cells;
        const QString given = parser.isSet(wallCellsOption) ? parser.value(wallCellsOption)
                                                            : QStringLiteral("64x320,64x480,16x1920");
        for (const QString& part : given.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // "64x320" splits into 64 and 320; malformed parts such as "64x" or "64" are skipped.
            const QStringList pair = part.trimmed().split(QLatin1Char('x'));
            if (pair.size() == 2 && pair[0].toInt() > 0 && pair[1].toInt() > 0)
                cells.emplace_back(pair[0].toInt(), pair[1].toInt());
        }
        // At least 0.5 s per wall sample; --quick does not shorten it.
        const double wallSeconds = std::max(0.5, parser.value(wallSecondsOption).toDouble());
        std::printf("\n");
        WallTable(cells, repeats, wallSeconds, perSecond);
    }
    return 0;
}
