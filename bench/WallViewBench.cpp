// The wall as a user sees it, against the least any receiver must do.
//
// The bench process plays the extenders: a simulated shell per extender
// (extender-sim, 127.0.0.2 upwards, its "nc" pushing nothing) and a sender
// thread per extender that pushes a 24-bit BMP per fresh connection, at a
// steady rate, from the extender's address. Every picture carries its frame
// number as a row of black and white blocks across the picture, big enough to
// survive the scale down to a tile.
//
// Program samples launch this binary again as the program alone (--child): the
// real main window on an X server of the bench's own (Xvfb) or the offscreen
// platform, its picture listeners and picture servers on ports the bench gives
// it. After every paint of the window has been flushed, the child reads the
// frame numbers from the window's backing store (the image handed to the
// screen), so "shown" is what reached the screen,
// timed by the same monotonic clock the senders stamp their sends with. Its
// CPU time, page faults and memory are its own. Meanwhile a client fetches a
// tile's picture from its picture server ten times a second.
//
// Floor samples send the same pictures, over the same kind of connections, to
// a receiver thread in the bench that accepts and read()s every byte into one
// reused buffer.
//
// Cells are run round after round, the two kinds of sample alternating which
// goes first. See bench/README.md.
// Usage: wall-view-bench [--cells 64x320@10,...] [--seconds S] [--repeats N] [--platform xvfb|offscreen]
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBackingStore>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "app/MessageService.h"
#include "app/VantrelModule.h"
#include "bench/BenchProbes.h"
#include "bench/LoopbackWall.h"
#include "bench/PictureFetcher.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/SourcePreviewWindow.h"
#include "tests/support/TestDataHome.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/PictureKnobs.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Every picture connection ends here: the floor receiver binds its listeners to this address, and
// the port blocks handed to the program are checked free on it.
const QString PcAddress = QStringLiteral("127.0.0.1");
// The picture-server client's own address, apart from every extender's.
const QString ClientAddress = QStringLiteral("127.0.0.250");
constexpr int MaxDevices = 200;
// The size of the screen the child shows its window on, used for both the Xvfb screen and the
// offscreen platform's screen file.
constexpr int WallWidth = 1920;
constexpr int WallHeight = 1080;

QString ExtenderAddress(int device)
{
    return QStringLiteral("127.0.0.%1").arg(device + 2);
}

// Gives the 32-bit IPv4 address in network byte order, the form sockaddr_in.sin_addr.s_addr and
// BenchProbes::ConnectFrom take.
quint32 NetworkOrder(const QString& address)
{
    return htonl(QHostAddress(address).toIPv4Address());
}

// CLOCK_MONOTONIC is one clock for the whole system. A sender thread here and the child process
// therefore stamp on the same time line, and a lag is simply the read time minus the send time.
qint64 MonotonicNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// ---- the frame code ------------------------------------------------------
//
// Cells across the picture's whole width, in a band at BandMiddle of its
// height: a white cell, the frame number's 16 bits (highest first), 4 check
// bits, a black cell. Black or white tiles, and tiles showing text, fail the
// check.

constexpr int CodeCells = 22;
// The band runs from 62% to 74% of the picture's height, so BandMiddle is 0.68. The reader samples
// only that one row, which leaves room for scaling to shift the band a little.
constexpr double BandTop = 0.62;
constexpr double BandBottom = 0.74;
constexpr double BandMiddle = (BandTop + BandBottom) / 2;

// Sums the four nibbles of the frame number, inverts the sum and keeps its low 4 bits. Frame
// 0x1234 gives 1+2+3+4 = 10 (0xA) and check 0x5. Frame 0 gives check 0xF, so a band read as all
// black (frame 0, check 0) never passes.
quint32 CheckBits(quint16 frame)
{
    const quint32 sum = (frame & 0xF) + ((frame >> 4) & 0xF) + ((frame >> 8) & 0xF) + ((frame >> 12) & 0xF);
    return ~sum & 0xF;
}

// Cell 0 is white and cell 21 is black. Cells 1-16 carry bits 15 down to 0 of the frame, and cells
// 17-20 carry the check bits, highest first. For frame 5 (binary 101), cells 14 and 16 are white
// and cell 15 is black.
bool CellWhite(int cell, quint16 frame)
{
    if (cell == 0)
        return true;
    if (cell <= 16)
        return (frame >> (16 - cell)) & 1;
    if (cell <= 20)
        return (CheckBits(frame) >> (20 - cell)) & 1;
    return false;
}

// The frame number in the picture drawn at area (window pixels); nullopt when
// the cells there do not hold one.
std::optional<quint16> ReadFrame(const QImage& screen, const QRect& area)
{
    // Each of the 22 cells needs at least two pixels of width (44 in all), and the area needs some
    // height, before a sample can land inside a cell.
    if (area.width() < CodeCells * 2 || area.height() < 8)
        return std::nullopt;
    // The one row read, at 68% of the picture's drawn height measured from its top in window
    // pixels.
    const int y = area.top() + int(area.height() * BandMiddle);
    // QRect::right() is inclusive, so an area that reaches the image's last column still passes,
    // and one column further is refused.
    if (y < 0 || y >= screen.height() || area.left() < 0 || area.right() >= screen.width())
        return std::nullopt;
    const uchar* line = screen.constScanLine(y);
    bool white[CodeCells];
    for (int cell = 0; cell < CodeCells; ++cell) {
        // Samples each cell at its centre. For an area 220 wide, cell 0 is read at left+5 and cell
        // 21 at left+215, so the blur at cell edges after scaling is avoided.
        const int x = area.left() + int((cell + 0.5) * area.width() / CodeCells);
        // The pixel is read as a 32-bit QRgb from the backing store's scan line.
        const QRgb p = reinterpret_cast<const QRgb*>(line)[x];
        // A pixel counts as white when the mean of its channels is above 128, that is, when its
        // channel sum is over 384.
        white[cell] = qRed(p) + qGreen(p) + qBlue(p) > 3 * 128;
    }
    // The framing cells (white start, black end) turn away tiles of one colour before any bits are
    // decoded.
    if (!white[0] || white[CodeCells - 1])
        return std::nullopt;
    quint16 frame = 0;
    // Rebuilds the 16-bit number from cells 1-16, highest bit first, the inverse of CellWhite.
    for (int cell = 1; cell <= 16; ++cell)
        frame = quint16((frame << 1) | (white[cell] ? 1 : 0));
    quint32 check = 0;
    for (int cell = 17; cell <= 20; ++cell)
        check = (check << 1) | (white[cell] ? 1 : 0);
    // A mismatch means the row did not hold a code, for example because text was drawn over the
    // band or the picture was not in place.
    if (check != CheckBits(frame))
        return std::nullopt;
    return frame;
}

// The simulator's test pattern with the band cut out, so each sender only
// writes its band per picture.
struct Pattern
{
    // Keeps the simulator's whole BMP file as the fixed part of every picture. Only the bytes
    // between bandBegin and bandEnd are replaced per frame.
    explicit Pattern(int pictureWidth)
        : width(pictureWidth)
        , file(TestPatternBmp::Make(pictureWidth, 1))
    {
        const int height = TestPatternBmp::HeightFor(width);
        // BMP rows are padded to a multiple of 4 bytes. Width 320 gives 960 bytes, and width 322
        // gives 966, rounded up to 968.
        stride = (width * 3 + 3) & ~3;
        // Bottom-up rows: picture row y is file row height - 1 - y.
        const int top = int(height * BandTop);
        // Keeps the band at least one row tall, even for a very short picture.
        const int bottom = std::max(top + 1, int(height * BandBottom));
        bandBegin = 54 + qsizetype(height - bottom) * stride;
        bandEnd = 54 + qsizetype(height - top) * stride;
    }
    // Builds the first band row pixel by pixel, then copies it to the rest, so each frame costs
    // one row of work. Pixel x falls in cell x*22/width: at width 320, pixels 0-14 are cell 0 and
    // pixel 15 starts cell 1. All three bytes of a pixel get one value, so it is pure black or
    // white.
    void FillBand(std::vector<char>& band, quint16 frame) const
    {
        band.resize(size_t(bandEnd - bandBegin));
        for (int x = 0; x < width; ++x)
            std::memset(band.data() + x * 3, CellWhite(x * CodeCells / width, frame) ? 0xFF : 0x00, 3);
        // Copies whole strides, row padding included. The band's size is an exact multiple of the
        // stride, so the last copy ends at its end.
        for (qsizetype at = stride; at < qsizetype(band.size()); at += stride)
            std::memcpy(band.data() + at, band.data(), size_t(stride));
    }
    int width;
    QByteArray file;
    int stride = 0;
    qsizetype bandBegin = 0;
    qsizetype bandEnd = 0;
};

// ---- the program: the child process ----------------------------------------

// Reads the frame numbers the tiles show from the window's backing store once
// each paint of the window has been flushed.
class ScreenReader final : public QObject
{
public:
    // Keeps the picture's size only to find where it lands inside each tile. Filters both the
    // widget and its native window, when one exists, so an update request is caught whichever of
    // them receives it.
    ScreenReader(SourcePreviewWindow* window, int pictureWidth)
        : m_window(window)
        , m_picture(pictureWidth, TestPatternBmp::HeightFor(pictureWidth))
    {
        m_tiles = window->PreviewCanvases();
        // -1 marks a tile that has shown no readable frame yet. EveryTileShown waits for all of
        // them to change.
        m_last.assign(size_t(m_tiles.size()), -1);
        window->installEventFilter(this);
        if (window->windowHandle())
            window->windowHandle()->installEventFilter(this);
    }
    // One change of a tile's frame: the tile's index, the frame number and the monotonic time of
    // the read that first saw it.
    struct Seen
    {
        int tile;
        quint16 frame;
        qint64 ns;
    };
    std::vector<Seen> seen;
    // Accumulated over every Read, so the child can report the program's CPU time without the cost
    // of measuring it.
    double cpuSeconds = 0; // spent reading, left out of the program's
    qint64 reads = 0;
    // Counted per tile per read. A read of a 64-tile wall in which 3 tiles hold no code adds 3.
    qint64 unreadable = 0; // tile reads that held no frame number
    // The window as the platform shows it, to see where the cells are.
    void Save(const QString& file) const
    {
        // Writes the image only when the backing store paints into a QImage. It then lists each
        // tile's position, size and last frame on stderr, so the cells can be compared with the
        // saved picture.
        if (QBackingStore* store = m_window->backingStore();
            store && store->paintDevice()->devType() == QInternal::Image)
            static_cast<QImage*>(store->paintDevice())->save(file);
        for (int i = 0; i < m_tiles.size(); ++i)
            std::fprintf(stderr, "tile %d at %d,%d %dx%d, frame %d\n", i,
                m_tiles[i]->mapTo(m_window, QPoint()).x(), m_tiles[i]->mapTo(m_window, QPoint()).y(),
                m_tiles[i]->width(), m_tiles[i]->height(), m_last[size_t(i)]);
    }
    // True once every tile has decoded at least one frame, which is what the child's settle timer
    // waits for.
    bool EveryTileShown() const
    {
        return std::none_of(m_last.begin(), m_last.end(), [](int frame) { return frame < 0; });
    }

protected:
    // Lets every other event through. An update request is sent again to the same target while
    // m_inside is set, so that nested pass skips the filter and paints and flushes as usual.
    // Returning true then stops the original event, so the window paints once per request.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((watched != m_window && watched != m_window->windowHandle())
            || event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        // The window paints and flushes, then the result is read.
        m_inside = true;
        // sendEvent is synchronous: when it returns, the paint has been flushed to the backing
        // store and the read sees the finished picture.
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        Read();
        return true;
    }

private:
    // The time is taken before reading, so every tile changed by this flush gets the same stamp,
    // the moment just after the flush.
    void Read()
    {
        const double cpuStart = BenchProbes::CpuSeconds();
        const qint64 now = MonotonicNs();
        QBackingStore* store = m_window->backingStore();
        QPaintDevice* device = store ? store->paintDevice() : nullptr;
        // With no image behind the backing store, nothing is read and reads stays unchanged. A
        // sample that never reads reports an unreadable share of 1.
        if (!device || device->devType() != QInternal::Image)
            return;
        const QImage& screen = *static_cast<QImage*>(device);
        ++reads;
        for (int i = 0; i < m_tiles.size(); ++i) {
            const KSNSourcePreviewCanvas* tile = m_tiles[i];
            // Fit gives the picture's rectangle in the tile's own coordinates. Moving it by the
            // tile's offset in the window gives window pixels, which is how ReadFrame indexes the
            // backing store.
            const QRect area = Fit(tile->size()).translated(tile->mapTo(m_window, QPoint(0, 0)));
            const std::optional<quint16> frame = ReadFrame(screen, area);
            if (!frame) {
                ++unreadable;
                continue;
            }
            // Only changes are logged, so a frame that stays on screen across many flushes counts
            // once, and "shown" means distinct frames.
            if (*frame != m_last[size_t(i)]) {
                m_last[size_t(i)] = *frame;
                seen.push_back({ i, *frame, now });
            }
        }
        cpuSeconds += BenchProbes::CpuSeconds() - cpuStart;
    }
    // The picture's area in a tile: whole, aspect kept, centred.
    QRect Fit(const QSize& tile) const
    {
        const qint64 pw = m_picture.width();
        const qint64 ph = m_picture.height();
        if (pw * tile.height() > ph * tile.width()) {
            const int h = int(ph * tile.width() / pw);
            return QRect(0, (tile.height() - h) / 2, tile.width(), h);
        }
        const int w = int(pw * tile.height() / ph);
        return QRect((tile.width() - w) / 2, 0, w, tile.height());
    }

    SourcePreviewWindow* m_window;
    QSize m_picture;
    QList<KSNSourcePreviewCanvas*> m_tiles;
    std::vector<int> m_last;
    bool m_inside = false;
};

// Returns the number after a field of /proc/self/status; "VmRSS:  123456 kB" gives 123456, in kB.
// Returns -1 when the file cannot be read or the field is missing.
long StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Minor page faults of the whole child process since it started. The sample takes the difference
// between begin and finish.
long MinorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Flushes after each line because the bench parses lines as they come. It reads the fetcher's
// count when "start" and "end" arrive, so a late line would shift those counts.
void Say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs the program alone: settings for a square wall of loopback extenders, the real window, then
// a settle phase and a timed sample. Results go to stdout as lines the bench parses by their first
// word.
int RunChild(QApplication& app, int devices, int pictureWidth, quint16 listeners, quint16 servers,
    double seconds, double settleLimit)
{
    TestDataHome home;
    VantrelModule::Reset();
    QDir().mkpath(home.SettingsFolder());
    VantrelModule::SettingsFolder = home.SettingsFolder();
    // Messages go to stderr, which the bench discards unless WALL_VIEW_CHILD_LOG is set, and the
    // dismissal callback runs at once.
    MessageService::SetPresenter([](QWidget*, const QString& message, std::function<void()> dismissed) {
        std::fprintf(stderr, "message: %s\n", qPrintable(message));
        if (dismissed)
            dismissed();
    });
    QStringList addresses;
    for (int i = 0; i < devices; ++i)
        addresses.append(ExtenderAddress(i));
    // Finds the smallest square that holds the wall: 64 devices give 8 columns, 16 give 4 and 65
    // give 9.
    int columns = 1;
    while (columns * columns < devices)
        ++columns;
    if (!LoopbackWall::WriteSettings(home.SettingsFolder(), addresses, columns)) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return 2;
    }

    SourcePreviewWindow window;
    LoopbackWall::Configure(window, PcAddress, listeners, servers);
    window.Open();
    window.show();
    // A wall with another number of tiles than extenders would make the per-tile rates wrong, so
    // the sample stops with exit code 2.
    if (window.PreviewCanvases().size() != devices) {
        std::fprintf(stderr, "the wall has %d tiles for %d extenders\n", int(window.PreviewCanvases().size()),
            devices);
        return 2;
    }
    ScreenReader reader(&window, pictureWidth);

    // Baselines, set in begin, so settling and the extra second are left out of the cpu, reader
    // and minflt figures.
    double cpuStart = 0;
    double readerStart = 0;
    long faultsStart = 0;
    const qint64 settleStart = MonotonicNs();
    // Reports the sample in a fixed order, ending with "done". The bench stops reading at "done",
    // so that line must come last. The reported cpu is the process's CPU time minus what
    // ScreenReader spent reading.
    auto finish = [&] {
        const qint64 end = MonotonicNs();
        // CLOCK_PROCESS_CPUTIME_ID counts every thread of the process, so the program's network
        // and worker threads are all included.
        const double cpu = BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        const double readerCpu = reader.cpuSeconds - readerStart;
        const long faults = MinorFaults() - faultsStart;
        Say("end " + QByteArray::number(end));
        Say("cpu " + QByteArray::number(cpu - readerCpu, 'f', 6));
        Say("reader " + QByteArray::number(readerCpu, 'f', 6));
        Say("minflt " + QByteArray::number(qint64(faults)));
        Say("rss " + QByteArray::number(qint64(StatusKb("VmRSS"))));
        Say("reads " + QByteArray::number(reader.reads) + ' ' + QByteArray::number(reader.unreadable));
        QByteArray frames;
        for (const ScreenReader::Seen& s : reader.seen)
            frames += "frame " + QByteArray::number(s.tile) + ' ' + QByteArray::number(s.frame) + ' '
                + QByteArray::number(s.ns) + '\n';
        std::fwrite(frames.constData(), 1, size_t(frames.size()), stdout);
        Say("done");
        app.quit();
    };
    // The "start" stamp and finish's "end" stamp bound the sample. The bench keeps only frames
    // seen, and pictures sent, between them.
    auto begin = [&] {
        Say("start " + QByteArray::number(MonotonicNs()));
        // When WALL_VIEW_SNAPSHOT names a file, the window is saved there just as the sample
        // begins.
        if (qEnvironmentVariableIsSet("WALL_VIEW_SNAPSHOT"))
            reader.Save(qEnvironmentVariable("WALL_VIEW_SNAPSHOT"));
        cpuStart = BenchProbes::CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        readerStart = reader.cpuSeconds;
        faultsStart = MinorFaults();
        // Parented to the window, so the timer goes away with it if the event loop ends first.
        QTimer::singleShot(int(seconds * 1000), &window, finish);
    };
    // Until every tile has shown a picture (or the limit), then a second more.
    QTimer settle;
    // Checked every 250 ms. Once every tile has a frame, or settleLimit seconds have passed since
    // the window was shown, the timer stops and the sample begins one second later.
    QObject::connect(&settle, &QTimer::timeout, &window, [&] {
        const bool limit = double(MonotonicNs() - settleStart) / 1e9 > settleLimit;
        if (!reader.EveryTileShown() && !limit)
            return;
        settle.stop();
        // "settled limit" tells the bench that not every tile showed a picture, and it prints a
        // note for that cell.
        Say(limit ? "settled limit" : "settled");
        QTimer::singleShot(1000, &window, begin);
    });
    settle.start(250);
    const int result = app.exec();
    // Runs after the event loop has ended through finish's app.quit().
    window.CloseAllDevices();
    return result;
}

// ---- the extenders' side ---------------------------------------------------

// Pushes its pattern once per connection at a steady rate, like an extender,
// with the frame number in the band; plain blocking sockets on a thread of its
// own. Keeps when each frame's send began and when each picture went out whole.
class FrameSender
{
public:
    // The thread is started last in the constructor, after every field it uses has been set.
    // m_sendStart has one slot for each 16-bit frame code, and 0 means that code has not been
    // sent.
    FrameSender(int device, quint16 port, const Pattern& pattern, int perSecond, double phase)
        : m_pattern(pattern)
        , m_sendStart(65536, 0)
    {
        m_from = NetworkOrder(ExtenderAddress(device));
        m_to = NetworkOrder(PcAddress);
        m_port = htons(port);
        m_completed.reserve(4096);
        m_thread = std::thread([this, perSecond, phase] { Run(perSecond, phase); });
    }
    ~FrameSender() { Join(); }
    // Stops and waits for the thread; what it kept may be read after.
    void Join()
    {
        // The thread sees the flag within one sleep of at most 50 ms, or between partial sends.
        // After the join, m_sendStart and m_completed may be read without racing the thread.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // With codes wrapping at 65536, a slot holds the latest send of that code.
    qint64 SendStart(quint16 frame) const { return m_sendStart[frame]; }
    // Half-open: a picture completed exactly at `to` belongs to the next window.
    qint64 CompletedBetween(qint64 from, qint64 to) const
    {
        return std::count_if(
            m_completed.begin(), m_completed.end(), [&](qint64 t) { return t >= from && t < to; });
    }

private:
    // At 10 pictures a second the interval is 100,000,000 ns. The phase staggers the senders:
    // device 3 of 64 starts 3/64 of an interval, about 4.7 ms, after device 0, so pictures do not
    // all arrive at once.
    void Run(int perSecond, double phase)
    {
        pthread_setname_np(pthread_self(), "bench-sender");
        const qint64 interval = 1'000'000'000 / perSecond;
        qint64 next = MonotonicNs() + qint64(phase * double(interval));
        std::vector<char> band;
        // Counting starts at 1, so code 0, whose slot is still 0, is not sent until the counter
        // wraps.
        quint32 frame = 1;
        while (!m_stop) {
            const qint64 now = MonotonicNs();
            if (now < next) {
                std::this_thread::sleep_for(
                    std::chrono::nanoseconds(std::min<qint64>(next - now, 50'000'000)));
                continue;
            }
            // The code wraps after 65535, which at 25 pictures a second takes about 43 minutes,
            // far longer than a sample.
            const quint16 code = quint16(frame++ & 0xFFFF);
            m_pattern.FillBand(band, code);
            // Stamped before the connect, so the lag includes connecting and the whole transfer.
            m_sendStart[code] = MonotonicNs();
            if (SendOne(band))
                m_completed.push_back(MonotonicNs());
            // When a send ran long, the next time becomes one interval before now instead of the
            // missed slots. At most one picture goes out at once to catch up, rather than a burst
            // of every missed frame.
            next = std::max(next + interval, MonotonicNs() - interval); // behind: no burst
        }
    }

    // Repeats partial sends until everything is out. MSG_NOSIGNAL turns a peer's close into an
    // error return instead of a SIGPIPE that would end the bench. A stop in the middle returns
    // false, so the picture does not count as sent.
    bool SendAll(int fd, const char* data, size_t size, int flags)
    {
        while (size > 0 && !m_stop) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return size == 0;
    }

    // One connection per picture, made from the extender's own address, as the program expects.
    // MSG_MORE on the first two parts lets the kernel join them with the next one instead of
    // sending small segments.
    bool SendOne(const std::vector<char>& band)
    {
        const int fd = BenchProbes::ConnectFrom(m_from, m_to, m_port, 2);
        if (fd < 0)
            return false;
        const QByteArray& file = m_pattern.file;
        // A picture counts as sent only when all three parts went out. A refused connect, for
        // example before the child's listeners are up, counts as not sent.
        const bool whole = SendAll(fd, file.constData(), size_t(m_pattern.bandBegin), MSG_MORE)
            && SendAll(fd, band.data(), band.size(), MSG_MORE)
            && SendAll(fd, file.constData() + m_pattern.bandEnd, size_t(file.size() - m_pattern.bandEnd), 0);
        ::close(fd);
        return whole;
    }

    const Pattern& m_pattern;
    quint32 m_from = 0;
    quint32 m_to = 0;
    quint16 m_port = 0;
    std::vector<qint64> m_sendStart; // by frame code
    std::vector<qint64> m_completed;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// The floor: one thread, a listener per device, epoll, accept4, read() into one
// reused buffer, close. A picture is taken when its connection brought the
// whole file.
class FloorReceiver
{
public:
    // One listener per device on PcAddress at basePort+i. A failed bind or listen clears m_ok, and
    // RunFloor then gives up that sample.
    FloorReceiver(quint16 basePort, int devices, qsizetype fileSize)
        : m_fileSize(fileSize)
        , m_taken(size_t(devices))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < devices; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = NetworkOrder(PcAddress);
            address.sin_port = htons(quint16(basePort + i));
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::listen(fd, 64) != 0)
                m_ok = false;
            Watch(fd, i, -1);
            m_listeners.push_back(fd);
        }
        m_thread = std::thread([this] { Run(); });
        // Waits until the thread has stored its handle, because CpuSeconds reads m_handle right
        // after construction.
        while (!m_started)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~FloorReceiver()
    {
        StopAndJoin();
        for (const Connection& c : m_connections)
            if (c.fd >= 0)
                ::close(c.fd);
        for (const int fd : m_listeners)
            ::close(fd);
        ::close(m_epoll);
    }
    bool Ok() const { return m_ok; }
    // CPU time of the receiver thread alone. It is comparable to the child's process figure
    // because the receiver's only work is this thread.
    double CpuSeconds() const { return BenchProbes::ThreadCpuSeconds(m_handle); }
    // After StopAndJoin only.
    qint64 TakenBetween(qint64 from, qint64 to) const
    {
        qint64 total = 0;
        for (const std::vector<qint64>& device : m_taken)
            total
                += std::count_if(device.begin(), device.end(), [&](qint64 t) { return t >= from && t < to; });
        return total;
    }
    void StopAndJoin()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Connection
    {
        int fd = -1;
        int device = 0;
        qint64 bytes = 0;
    };

    // The 64-bit event data holds the descriptor's role. A listener carries its device index with
    // the upper half zero, and a connection carries its slot with bit 32 set, so slot 5 is
    // 0x1'00000005.
    void Watch(int fd, int device, int slot)
    {
        epoll_event event {};
        event.events = EPOLLIN;
        // Listeners by device, connections by slot (+1 << 32).
        event.data.u64 = slot < 0 ? quint64(device) : (quint64(1) << 32) | quint64(slot);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    // A 50 ms wait bounds how long StopAndJoin waits. At most 64 ready descriptors are handled per
    // wake-up, and the rest stay ready for the next one.
    void Run()
    {
        m_handle = pthread_self();
        pthread_setname_np(m_handle, "bench-floor");
        m_started = true;
        epoll_event events[64];
        while (!m_stop) {
            // When n is -1 (for example EINTR), the loop body does nothing and waits again.
            const int n = epoll_wait(m_epoll, events, 64, 50);
            for (int k = 0; k < n; ++k) {
                const quint64 data = events[k].data.u64;
                if (data >> 32)
                    Read(int(data & 0xFFFFFFFF));
                else
                    Accept(int(data));
            }
        }
    }

    // Accepts until accept4 fails, which for a non-blocking listener with an empty queue is
    // EAGAIN. Several connections queued under one wake-up are all taken at once. Each reuses the
    // lowest free slot, so the table only grows to the most connections open at one time.
    void Accept(int device)
    {
        for (;;) {
            const int fd
                = accept4(m_listeners[size_t(device)], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            int slot = 0;
            while (slot < int(m_connections.size()) && m_connections[size_t(slot)].fd >= 0)
                ++slot;
            if (slot == int(m_connections.size()))
                m_connections.emplace_back();
            m_connections[size_t(slot)] = { fd, device, 0 };
            Watch(fd, device, slot);
        }
    }

    // Reads until the socket is empty (EAGAIN: wait for more) or the peer has finished or failed
    // (0 or another error). Only in the second case is the connection judged and closed.
    void Read(int slot)
    {
        Connection& c = m_connections[size_t(slot)];
        for (;;) {
            const ssize_t n = ::read(c.fd, m_buffer.data(), m_buffer.size());
            if (n > 0) {
                c.bytes += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break;
        }
        // A connection that delivered at least the file's size counts as one picture taken,
        // stamped when it ended.
        if (c.bytes >= m_fileSize)
            m_taken[size_t(c.device)].push_back(MonotonicNs());
        ::close(c.fd);
        // Freeing the slot lets Accept reuse it. Closing the only descriptor also removes it from
        // the epoll set.
        c.fd = -1;
    }

    qsizetype m_fileSize;
    int m_epoll = -1;
    bool m_ok = true;
    std::vector<int> m_listeners;
    std::vector<Connection> m_connections;
    std::vector<std::vector<qint64>> m_taken;
    // One 256 KiB buffer for every connection. Its contents are overwritten and never looked at,
    // which is the least a receiver can do.
    std::vector<char> m_buffer = std::vector<char>(256 * 1024);
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_started { false };
    pthread_t m_handle {};
    std::thread m_thread;
};

// ---- samples and the table ---------------------------------------------------

struct Cell
{
    // Parsed from "devices x width @ rate": the number of extenders, the picture width in pixels
    // and the pictures per second each extender sends.
    int devices = 0;
    int width = 0;
    int rate = 0;
};

struct ProgramSample
{
    bool ok = false;
    // CPU seconds per wall-clock second of the sample, so 0.5 means half of one core.
    double cores = 0;
    double shownPerTile = 0; // distinct frames per tile per second
    double sentPerTile = 0; // pictures the senders got out whole
    // Milliseconds from a frame's send start to the read that first found it on screen.
    double lagP50 = 0;
    double lagP95 = 0;
    // The child's minor page faults over the sample, divided by the pictures sent in it.
    double faultsPerPicture = 0;
    double rssMb = 0;
    double fetchesPerSecond = 0;
    // Unreadable tile reads out of all tile reads, from 0 to 1.
    double unreadableShare = 0;
};

struct FloorSample
{
    bool ok = false;
    double cores = 0;
    double takenPerTile = 0;
};

// Nearest rank: the value at index ceil(p*n)-1 after sorting. With 20 values, p = 0.95 gives index
// 18, the 19th smallest. With 5 values, p = 0.5 gives index 2, the middle one.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[at];
}

// A run of count ports on PcAddress, searched from `from` with 32000 passed as the upper bound.
// Callers take 0 to mean no such run was found.
quint16 FreeBlock(int count, int from)
{
    return BenchProbes::FreePortBlock(QHostAddress(PcAddress), count, from, 32000);
}

// Sender i pushes to basePort+i with phase i/devices, so one block of ports serves every device in
// order.
std::vector<std::unique_ptr<FrameSender>> StartSenders(
    const Cell& cell, const Pattern& pattern, quint16 basePort)
{
    std::vector<std::unique_ptr<FrameSender>> senders;
    for (int i = 0; i < cell.devices; ++i)
        senders.push_back(std::make_unique<FrameSender>(
            i, quint16(basePort + i), pattern, cell.rate, double(i) / double(cell.devices)));
    return senders;
}

// The senders run for one second before measuring, so connection setup and the first pictures fall
// outside the sample. The senders are stopped before the receiver, so no connection is cut by the
// receiver itself. At 64 devices over 10 s, 6400 pictures taken give 10 takes per tile per second.
FloorSample RunFloor(const Cell& cell, const Pattern& pattern, double seconds)
{
    FloorSample s;
    const quint16 ports = FreeBlock(cell.devices, 21000);
    if (ports == 0)
        return s;
    FloorReceiver floor(ports, cell.devices, pattern.file.size());
    if (!floor.Ok())
        return s;
    auto senders = StartSenders(cell, pattern, ports);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const qint64 start = MonotonicNs();
    const double cpuStart = floor.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
    const qint64 end = MonotonicNs();
    const double cpu = floor.CpuSeconds() - cpuStart;
    senders.clear();
    floor.StopAndJoin();
    const double wall = double(end - start) / 1e9;
    s.cores = cpu / wall;
    s.takenPerTile = double(floor.TakenBetween(start, end)) / cell.devices / wall;
    s.ok = true;
    return s;
}

// Starts the senders and the picture-server client before the child, so pictures are offered from
// the moment its listeners open. The child's lines are read until "done" or a time limit. The
// sample then combines the child's screen reads with the senders' records of what went out.
ProgramSample RunProgram(const QString& self, const QProcessEnvironment& screen, const Cell& cell,
    const Pattern& pattern, double seconds, double settleLimit)
{
    ProgramSample s;
    const quint16 listeners = FreeBlock(cell.devices, 21000);
    // The servers' block starts 100 ports past the listeners' for each started hundred devices: 64
    // devices put it at listeners+100, and 150 devices at listeners+200. The two blocks therefore
    // cannot overlap.
    const quint16 servers
        = listeners == 0 ? 0 : FreeBlock(cell.devices, listeners + 100 * ((cell.devices + 99) / 100));
    if (listeners == 0 || servers == 0) {
        std::fprintf(stderr, "no free port block on %s\n", qPrintable(PcAddress));
        return s;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setProcessEnvironment(screen);
    // The child's stderr is discarded unless WALL_VIEW_CHILD_LOG names a file to append it to.
    child.setStandardErrorFile(QProcess::nullDevice());
    if (qEnvironmentVariableIsSet("WALL_VIEW_CHILD_LOG"))
        child.setStandardErrorFile(qEnvironmentVariable("WALL_VIEW_CHILD_LOG"), QIODevice::Append);
    auto senders = StartSenders(cell, pattern, listeners);
    std::unique_ptr<PictureFetcher> fetcher
        = std::make_unique<PictureFetcher>(ClientAddress, PcAddress, servers, cell.devices, 100);
    child.start(self,
        { QStringLiteral("--child"), QStringLiteral("--devices"), QString::number(cell.devices),
            QStringLiteral("--width"), QString::number(cell.width), QStringLiteral("--listeners"),
            QString::number(listeners), QStringLiteral("--servers"), QString::number(servers),
            QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--settle"),
            QString::number(settleLimit) });
    qint64 start = 0;
    qint64 end = 0;
    int fetchesAtStart = 0;
    int fetchesAtEnd = 0;
    double cpu = 0;
    long faults = 0;
    long rss = 0;
    qint64 reads = 0;
    qint64 unreadable = 0;
    bool settledInTime = true;
    std::vector<ScreenReader::Seen> seen;
    // Allows the sample, the full settle limit and 60 s more before giving up on a child that
    // never says "done".
    const double limitMs = BenchProbes::MonotonicMs() + (seconds + settleLimit + 60) * 1000;
    bool done = false;
    while (!done && BenchProbes::MonotonicMs() < limitMs) {
        // Waits for output in 200 ms steps and stops as soon as the child has exited, instead of
        // waiting out the whole limit.
        if (!child.canReadLine() && !child.waitForReadyRead(200)) {
            if (child.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (child.canReadLine()) {
            const QList<QByteArray> f = child.readLine().trimmed().split(' ');
            const QByteArray& key = f.value(0);
            if (key == "start") {
                start = f.value(1).toLongLong();
                // The fetcher's answer count at "start" and at "end" gives the fetch rate over the
                // same window as the frames.
                fetchesAtStart = fetcher->answered;
            } else if (key == "end") {
                end = f.value(1).toLongLong();
                fetchesAtEnd = fetcher->answered;
            } else if (key == "settled") {
                settledInTime = f.value(1) != "limit";
            } else if (key == "cpu") {
                cpu = f.value(1).toDouble();
            } else if (key == "minflt") {
                faults = f.value(1).toLong();
            } else if (key == "rss") {
                rss = f.value(1).toLong();
            } else if (key == "reads") {
                reads = f.value(1).toLongLong();
                unreadable = f.value(2).toLongLong();
            } else if (key == "frame") {
                seen.push_back({ f.value(1).toInt(), quint16(f.value(2).toUInt()), f.value(3).toLongLong() });
            } else if (key == "done") {
                done = true;
            }
        }
    }
    // The fetcher is removed and every sender joined before the senders' records are read, because
    // FrameSender's data may only be read after Join.
    fetcher.reset();
    for (auto& sender : senders)
        sender->Join();
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    // A child that crashed, timed out or reported an empty window gives a sample with ok false,
    // which PrintTable leaves out.
    if (!done || end <= start) {
        std::fprintf(stderr, "the program's sample did not finish\n");
        return s;
    }
    if (!settledInTime)
        std::fprintf(stderr, "  (%dx%d@%d: not every tile showed a picture before the sample)\n",
            cell.devices, cell.width, cell.rate);
    const double wall = double(end - start) / 1e9;
    qint64 sent = 0;
    for (const auto& sender : senders)
        sent += sender->CompletedBetween(start, end);
    std::vector<double> lags;
    qint64 shown = 0;
    for (const ScreenReader::Seen& e : seen) {
        // Only frames seen inside the sample window count, and only from tiles the bench has a
        // sender for.
        if (e.ns < start || e.ns >= end || e.tile >= cell.devices)
            continue;
        ++shown;
        const qint64 sentAt = senders[size_t(e.tile)]->SendStart(e.frame);
        // A code never sent has slot 0, and a code already reused by a later send has a time after
        // the read; both are left out of the lag.
        if (sentAt > 0 && sentAt <= e.ns)
            lags.push_back(double(e.ns - sentAt) / 1e6);
    }
    s.cores = cpu / wall;
    s.shownPerTile = double(shown) / cell.devices / wall;
    s.sentPerTile = double(sent) / cell.devices / wall;
    s.lagP50 = Percentile(lags, 0.50);
    s.lagP95 = Percentile(lags, 0.95);
    // At least 1 in the divisor, so a sample in which nothing was sent does not divide by zero.
    s.faultsPerPicture = double(faults) / double(std::max<qint64>(sent, 1));
    s.rssMb = double(rss) / 1024.0;
    s.fetchesPerSecond = double(fetchesAtEnd - fetchesAtStart) / wall;
    // Each read covers every tile. With 100 reads of 64 tiles and 320 unreadable, the share is
    // 320/6400 = 0.05.
    s.unreadableShare = reads > 0 ? double(unreadable) / double(reads * cell.devices) : 1.0;
    s.ok = true;
    return s;
}

// Prints a column's values over the rounds as "median (min-max)", or "-" when no round has both
// samples.
QString Show(const std::vector<double>& v, int precision)
{
    if (v.empty())
        return QStringLiteral("-");
    return QStringLiteral("%1 (%2-%3)")
        .arg(BenchProbes::Median(v), 0, 'f', precision)
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', precision)
        .arg(*std::max_element(v.begin(), v.end()), 0, 'f', precision);
}

// The first three fields of /proc/loadavg (1, 5 and 15 minute averages), or "?" when it cannot be
// read.
QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

struct Samples
{
    std::vector<ProgramSample> program;
    std::vector<FloorSample> floor;
};

// Round r's program sample is paired with round r's floor sample, and a pair counts only when both
// succeeded. The ratio column therefore compares measurements from the same round.
void PrintTable(const std::vector<Cell>& cells, const std::vector<Samples>& samples)
{
    struct Column
    {
        const char* name;
        int precision;
        std::function<std::optional<double>(const ProgramSample&, const FloorSample&)> value;
    };
    const std::vector<Column> columns = {
        { "program cores", 3, [](const ProgramSample& p, const FloorSample&) { return p.cores; } },
        { "floor cores", 3, [](const ProgramSample&, const FloorSample& f) { return f.cores; } },
        { "program/floor", 1,
            [](const ProgramSample& p, const FloorSample& f) { return p.cores / std::max(f.cores, 1e-6); } },
        { "shown/tile/s", 1, [](const ProgramSample& p, const FloorSample&) { return p.shownPerTile; } },
        { "floor takes/tile/s", 1,
            [](const ProgramSample&, const FloorSample& f) { return f.takenPerTile; } },
        { "sent/tile/s", 1, [](const ProgramSample& p, const FloorSample&) { return p.sentPerTile; } },
        { "lag p50 ms", 0, [](const ProgramSample& p, const FloorSample&) { return p.lagP50; } },
        { "lag p95 ms", 0, [](const ProgramSample& p, const FloorSample&) { return p.lagP95; } },
        { "faults/picture", 1,
            [](const ProgramSample& p, const FloorSample&) { return p.faultsPerPicture; } },
        { "RSS MB", 0, [](const ProgramSample& p, const FloorSample&) { return p.rssMb; } },
        { "fetches/s", 1, [](const ProgramSample& p, const FloorSample&) { return p.fetchesPerSecond; } },
        { "unreadable %", 1,
            [](const ProgramSample& p, const FloorSample&) { return p.unreadableShare * 100.0; } },
    };
    std::printf("\n%-16s", "cell");
    for (const Column& c : columns)
        std::printf(" | %-22s", c.name);
    std::printf("\n");
    for (size_t k = 0; k < cells.size(); ++k) {
        std::printf("%-16s",
            qPrintable(
                QStringLiteral("%1 x %2 @ %3").arg(cells[k].devices).arg(cells[k].width).arg(cells[k].rate)));
        for (const Column& c : columns) {
            std::vector<double> values;
            const Samples& s = samples[k];
            for (size_t r = 0; r < std::min(s.program.size(), s.floor.size()); ++r)
                if (s.program[r].ok && s.floor[r].ok)
                    if (const std::optional<double> v = c.value(s.program[r], s.floor[r]))
                        values.push_back(*v);
            std::printf(" | %-22s", qPrintable(Show(values, c.precision)));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// An X server with one 1920x1080 screen on the first free display from :90;
// its DISPLAY and the xcb platform go into env. Null when none would start.
std::unique_ptr<QProcess> StartXvfb(QProcessEnvironment& env)
{
    for (int display = 90; display < 140; ++display) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            continue;
        auto server = std::make_unique<QProcess>();
        server->setStandardOutputFile(QProcess::nullDevice());
        server->setStandardErrorFile(QProcess::nullDevice());
        server->start(QStringLiteral("Xvfb"),
            { QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(WallWidth).arg(WallHeight), QStringLiteral("-nolisten"),
                QStringLiteral("tcp"), QStringLiteral("-noreset") });
        // A server that does not even start (for example Xvfb missing) ends the search at once,
        // since other displays would fail the same way.
        if (!server->waitForStarted(5000))
            return nullptr;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        // Up when its socket is there; gone when the display was taken after all.
        for (int i = 0; i < 100 && !QFile::exists(socket) && server->state() == QProcess::Running; ++i)
            server->waitForFinished(100);
        // A server that exited usually found its display taken, so the next display is tried.
        if (server->state() != QProcess::Running)
            continue;
        // Still running but with no socket after 10 s: the server is killed and no display is
        // used.
        if (!QFile::exists(socket)) {
            server->kill();
            server->waitForFinished(5000);
            return nullptr;
        }
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return server;
    }
    return nullptr;
}

// "64x320@10" gives 64 devices, width 320 and rate 10, and "16x1920" takes rate 10. Any part out
// of range ends the bench with exit code 2, while empty parts between commas are skipped.
std::vector<Cell> ParseCells(const QString& text)
{
    std::vector<Cell> cells;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList rate = part.trimmed().split(QLatin1Char('@'));
        const QStringList size = rate.value(0).split(QLatin1Char('x'));
        Cell cell { size.value(0).toInt(), size.value(1).toInt(), rate.size() > 1 ? rate[1].toInt() : 10 };
        if (cell.devices < 1 || cell.devices > MaxDevices || cell.width < 64 || cell.rate < 1) {
            std::fprintf(stderr, "not a cell: %s (devices x width @ rate, 1-%d devices, width 64+)\n",
                qPrintable(part), MaxDevices);
            std::exit(2);
        }
        cells.push_back(cell);
    }
    return cells;
}

} // namespace

int main(int argc, char* argv[])
{
    // The child is recognised only by "--child" as the first argument, before any Qt object
    // exists, because it needs a QApplication for widgets while the bench needs only a
    // QCoreApplication.
    const bool isChild = argc > 1 && std::strcmp(argv[1], "--child") == 0;
    // The bench always sets QT_QPA_PLATFORM in the child's environment, so this default matters
    // only when the child is started by hand.
    if (isChild && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (isChild)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The wall as a user sees it, against the raw floor; see bench/README.md"));
    parser.addHelpOption();
    const QCommandLineOption cellsOption(QStringLiteral("cells"),
        QStringLiteral("Cells as devices x width @ pictures/s per extender, comma-separated."),
        QStringLiteral("list"), QStringLiteral("64x320@10,64x480@10,16x1920@10,64x1920@10,64x320@25"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
        QStringLiteral("Length of one sample (default 10)."), QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption repeatsOption(QStringLiteral("repeats"),
        QStringLiteral("Rounds over every cell (default 3)."), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption settleOption(QStringLiteral("settle"),
        QStringLiteral("Longest wait for every tile's first picture (default 30)."), QStringLiteral("s"),
        QStringLiteral("30"));
    const QCommandLineOption platformOption(QStringLiteral("platform"),
        QStringLiteral(
            "Where the program shows its window: xvfb (an X server of the bench's own; the default "
            "when Xvfb is installed) or offscreen."),
        QStringLiteral("name"),
        QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ? QStringLiteral("offscreen")
                                                                         : QStringLiteral("xvfb"));
    // The program's side of a sample; the bench starts it itself.
    QCommandLineOption hiddenChild(QStringLiteral("child"));
    hiddenChild.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption devicesOption(QStringLiteral("devices"), QString(), QStringLiteral("n"));
    QCommandLineOption widthOption(QStringLiteral("width"), QString(), QStringLiteral("n"));
    QCommandLineOption listenersOption(QStringLiteral("listeners"), QString(), QStringLiteral("port"));
    QCommandLineOption serversOption(QStringLiteral("servers"), QString(), QStringLiteral("port"));
    for (QCommandLineOption* o : { &devicesOption, &widthOption, &listenersOption, &serversOption })
        o->setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({ cellsOption, secondsOption, repeatsOption, settleOption, platformOption, hiddenChild,
        devicesOption, widthOption, listenersOption, serversOption });
    parser.process(*app);
    // Both are at least one second; 0 or text that is not a number gives 1.
    const double seconds = std::max(1.0, parser.value(secondsOption).toDouble());
    const double settleLimit = std::max(1.0, parser.value(settleOption).toDouble());

    if (isChild)
        return RunChild(*static_cast<QApplication*>(app.get()), parser.value(devicesOption).toInt(),
            parser.value(widthOption).toInt(), quint16(parser.value(listenersOption).toUInt()),
            quint16(parser.value(serversOption).toUInt()), seconds, settleLimit);

    const std::vector<Cell> cells = ParseCells(parser.value(cellsOption));
    const int repeats = std::max(1, parser.value(repeatsOption).toInt());
    // Enough shells for the largest cell. A smaller cell uses the first of them, because device i
    // always has the same address.
    int extenders = 0;
    for (const Cell& cell : cells)
        extenders = std::max(extenders, cell.devices);

    // The extenders' shells, for every cell; their "nc" pushes nothing.
    PictureKnobs noPush;
    // The shells' own "nc" pushes nothing, so every picture comes from a FrameSender and carries a
    // frame code.
    noPush.NoPush = true;
    std::vector<std::unique_ptr<ExtenderSim>> sims;
    for (int i = 0; i < extenders; ++i) {
        sims.push_back(std::make_unique<ExtenderSim>(QHostAddress(ExtenderAddress(i))));
        sims.back()->SetPictureKnobs(noPush);
        if (!sims.back()->Start()) {
            std::fprintf(stderr, "extender %s: %s\n", qPrintable(ExtenderAddress(i)),
                qPrintable(sims.back()->ErrorString()));
            return 2;
        }
    }

    // Where the program shows its window: a 1920x1080 screen of an X server of
    // the bench's own, or of the offscreen platform.
    const QString platform = parser.value(platformOption);
    QProcessEnvironment screen = QProcessEnvironment::systemEnvironment();
    QTemporaryDir folder;
    std::unique_ptr<QProcess> xServer;
    if (platform == QStringLiteral("xvfb")) {
        xServer = StartXvfb(screen);
        if (!xServer) {
            std::fprintf(stderr, "cannot start Xvfb (use --platform offscreen)\n");
            return 2;
        }
    } else if (platform == QStringLiteral("offscreen")) {
        // Gives the offscreen platform one 1920x1080 screen at 96 dpi and scale 1, the same size
        // as the Xvfb screen, so tile sizes match on both.
        const QString screenFile = folder.filePath(QStringLiteral("screen.json"));
        QFile file(screenFile);
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly))
            return 2;
        file.write(
            QStringLiteral("{ \"screens\": [ { \"name\": \"wall\", \"x\": 0, \"y\": 0, \"width\": %1, "
                           "\"height\": %2, \"logicalDpiX\": 96, \"logicalDpiY\": 96, \"dpr\": 1 } ] }\n")
                .arg(WallWidth)
                .arg(WallHeight)
                .toUtf8());
        file.close();
        screen.insert(
            QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screenFile);
    } else {
        std::fprintf(stderr, "--platform is xvfb or offscreen\n");
        return 2;
    }

    std::printf("wall-view-bench: %u cores, %d round(s) of %.0f s samples, load %s\n",
        std::thread::hardware_concurrency(), repeats, seconds, qPrintable(LoadAverage()));
    std::printf("program: the main window on %s, read from its backing store after each flush; floor: read() "
                "of the same connections\n",
        xServer ? qPrintable(QStringLiteral("Xvfb ") + screen.value(QStringLiteral("DISPLAY")))
                : "the offscreen platform");
    std::fflush(stdout);
    // The bench's own binary is started again with --child for each program sample.
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Samples> samples(cells.size());
    for (int r = 0; r < repeats; ++r) {
        for (size_t k = 0; k < cells.size(); ++k) {
            const Cell& cell = cells[k];
            const Pattern pattern(cell.width);
            ProgramSample program;
            FloorSample floor;
            // Alternate which goes first, so a slow moment does not always fall on one.
            if ((r + int(k)) % 2 == 0) {
                floor = RunFloor(cell, pattern, seconds);
                program = RunProgram(self, screen, cell, pattern, seconds, settleLimit);
            } else {
                program = RunProgram(self, screen, cell, pattern, seconds, settleLimit);
                floor = RunFloor(cell, pattern, seconds);
            }
            // Called after both samples of a cell, before the next cell starts.
            for (const auto& sim : sims)
                sim->ClearSessions();
            samples[k].program.push_back(program);
            samples[k].floor.push_back(floor);
            std::printf(
                "round %d, %d x %d @ %d: program %.3f cores, shown %.1f/tile/s, lag p50 %.0f p95 %.0f ms; "
                "floor %.3f cores, takes %.1f/tile/s; load %s\n",
                r + 1, cell.devices, cell.width, cell.rate, program.cores, program.shownPerTile,
                program.lagP50, program.lagP95, floor.cores, floor.takenPerTile, qPrintable(LoadAverage()));
            std::fflush(stdout);
        }
    }
    // Every round's samples are in by now, so the table shows each cell's median and spread across
    // rounds.
    PrintTable(cells, samples);
    std::printf("load at the end: %s\n", qPrintable(LoadAverage()));
    for (auto& sim : sims)
        sim->Stop();
    if (xServer) {
        xServer->terminate();
        xServer->waitForFinished(5000);
    }
    return 0;
}
