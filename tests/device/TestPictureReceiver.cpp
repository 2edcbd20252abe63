#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProperty>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/CaptureSockets.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureLimits.h"
#include "device/picture/PictureMailbox.h"
#include "device/picture/PictureMemory.h"
#include "device/picture/PictureReceiver.h"
#include "device/picture/PictureThreads.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoneReceiver.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/MessageCounter.h"
#include "tests/support/NoFileHandlesLeft.h"
#include "tests/support/PicturePush.h"
#include "tests/support/ProcessSockets.h"
#include "tests/support/TestPictures.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Loopback block of this test executable: the PC is .1, the extenders .10 upwards.
const QString PcAddress = QStringLiteral("127.0.35.1");
constexpr int PictureThreadCount = 3;
constexpr int DeviceCount = 6;

// How the reading of a picture that holds its memory ends.
enum class ReadingEnd
{
    Complete,
    ExtenderCloses,
    Stalls,
    DeviceStops,
    ReceiverDestroyed,
};

enum class MidPictureEnd
{
    ExtenderCloses,
    ExtenderResets,
    DeviceClosed,
    DeviceDestroyed,
};

QString ExtenderAddress(int index)
{
    return QStringLiteral("127.0.35.%1").arg(10 + index);
}

struct Receiver final : CaptureImageReceiver
{
    QList<QImage> pictures;
    std::function<void()> onPicture;

    void ProcessImageCapture(const QImage& picture) override
    {
        pictures.append(picture);
        if (onPicture)
            onPicture();
    }
};

const CaptureControl::Settings& TestCapture()
{
    static const CaptureControl::Settings settings = [] {
        CaptureControl::Settings capture;
        capture.AcceptPauseMs = 100;
        const quint16 base = FreePortBlock(QHostAddress(PcAddress), DeviceCount);
        capture.ReceiverBasePort = base;
        capture.TransmitterBasePort = base;
        return capture;
    }();
    return settings;
}

// A device whose shell is down, listening for pictures from its extender.
std::unique_ptr<KSNDevice> StartRawDevice(int index, Receiver& receiver)
{
    auto device = std::make_unique<KSNDevice>(index);
    device->SetCaptureSettings(TestCapture());
    device->SetIPAddress(ExtenderAddress(index));
    device->SetMyName(QStringLiteral("Box %1").arg(index));
    device->SetMyNIC(LoopbackAdapter(PcAddress));
    device->AddPictureReceiver(&receiver);
    device->Capture().RestartCapture();
    return device;
}

// One connection from an extender's address to this test's listeners.
struct Push : PicturePush
{
    Push(const QString& from, quint16 port, const QByteArray& bytes, bool closeAfter = true)
        : PicturePush(from, QHostAddress(PcAddress), port, bytes, closeAfter)
    {
    }
};

// One extender pushing numbered pictures, each on a connection of its own
// that opens when the picture before has been delivered and its connection
// closed: a tile that falls behind has its oldest pictures dropped, which is
// not what this counts.
struct PictureChain
{
    QString from;
    quint16 port = 0;
    const Receiver& receiver;
    quint32 next = 1;
    quint32 last = 0;
    std::unique_ptr<Push> push;
    QObject context; // the steps' context: a push is never deleted from its own signal

    PictureChain(const QString& from, quint16 port, const Receiver& receiver, quint32 last)
        : from(from)
        , port(port)
        , receiver(receiver)
        , last(last)
    {
    }

    void Step()
    {
        if (next > last || (push && !push->closed) || receiver.pictures.size() + 1 < next)
            return;
        push = std::make_unique<Push>(from, port, TestPatternBmp::Make(64, next++));
        QObject::connect(
            &push->socket, &QTcpSocket::disconnected, &context, [this] { Step(); }, Qt::QueuedConnection);
    }
};

QList<quint32> Frames(const QList<QImage>& pictures)
{
    QList<quint32> frames;
    for (const QImage& picture : pictures)
        frames.append(TestPatternBmp::FrameNumber(picture).value_or(0));
    return frames;
}

// The half picture has been read off the connection: the kernel holds nothing
// more for it.
bool HalfTakenIn(const Push& half, quint16 port)
{
    if (half.socket.state() != QAbstractSocket::ConnectedState || half.socket.bytesToWrite() > 0)
        return false;
    const QList<OwnSocket> sockets = OwnSocketsOnPort(port);
    return std::any_of(sockets.cbegin(), sockets.cend(),
        [](const OwnSocket& socket) { return socket.state == 1 && socket.receiveQueue == 0; });
}

// Counts the starts of a receiver's timers of one interval from here on,
// through the timers' own active property, watched on the receiver's thread.
class TimerStarts
{
public:
    TimerStarts(PictureReceiver* receiver, int intervalMs)
        : m_receiver(receiver)
    {
        QMetaObject::invokeMethod(
            receiver,
            [this, intervalMs] {
                for (QTimer* timer : m_receiver->findChildren<QTimer*>()) {
                    if (timer->interval() != intervalMs)
                        continue;
                    ++m_timers;
                    m_notifiers.push_back(
                        std::make_unique<QPropertyNotifier>(timer->bindableActive().addNotifier(
                            [this, timer] { m_starts += timer->isActive(); })));
                }
            },
            Qt::BlockingQueuedConnection);
    }

    ~TimerStarts()
    {
        QMetaObject::invokeMethod(
            m_receiver, [this] { m_notifiers.clear(); }, Qt::BlockingQueuedConnection);
    }

    Q_DISABLE_COPY_MOVE(TimerStarts)

    int Timers() const { return m_timers; }
    int Starts() const { return m_starts.load(); }

private:
    PictureReceiver* m_receiver = nullptr;
    int m_timers = 0;
    std::atomic<int> m_starts { 0 };
    std::vector<std::unique_ptr<QPropertyNotifier>> m_notifiers;
};

// Device index's receiver alone, hearing from its extender's address.
// drained: the device takes every picture at once; otherwise they stay in the
// mailbox. budget: the mailbox's, the program's when null.
LoneReceiver::Setup LoneSetup(int index, const PictureReceiver::Limits& limits = {}, bool drained = true,
    PictureBudget* budget = nullptr)
{
    return { QStringLiteral("Lone"), index, QHostAddress(PcAddress), QHostAddress(ExtenderAddress(index)),
        limits, drained, budget };
}

// Limits that read a picture's bytes as they come, however few: for tests
// that cut its reading anywhere.
PictureReceiver::Limits ReadAtOnce()
{
    PictureReceiver::Limits limits;
    limits.ReadyBytes = 1;
    return limits;
}

// The receiver has read every byte sent to it so far, by its own count: sent
// counts from the fixture's start. Watched closely, for tests that send many
// pieces and wait for each; the events run, so the extender's socket writes.
bool ReadUpTo(const LoneReceiver& lone, qint64 sent)
{
    QDeadlineTimer deadline(10000);
    while (lone.mailbox->bytesRead.load(std::memory_order_relaxed) < sent) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    return true;
}

// A grey bottom-up BMP of 24 or 32 bits a pixel, as an extender may send.
QByteArray GreyBmp(const QSize& size, int depth)
{
    const qsizetype row = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    QByteArray bytes(54 + row * size.height(), char(0x80));
    const auto put32
        = [&bytes](int at, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + at); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, quint32(bytes.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(quint16(depth), bytes.data() + 28);
    for (int at = 30; at < 54; at += 4)
        put32(at, 0);
    return bytes;
}

// The frames waiting in a mailbox, oldest first.
QList<quint32> WaitingFrames(PictureReceiver::Mailbox& mailbox)
{
    std::lock_guard lock(mailbox.mutex);
    QList<quint32> frames;
    for (const PictureReceiver::Mailbox::Entry& entry : mailbox.Pictures())
        frames.append(TestPatternBmp::FrameNumber(entry.picture).value_or(0));
    return frames;
}

// Pictures a mailbox took in so far: those waiting and those dropped.
qint64 TakenIn(PictureReceiver::Mailbox& mailbox)
{
    std::lock_guard lock(mailbox.mutex);
    return mailbox.Pictures().size() + mailbox.dropped;
}

// The BMP file with its rows stored top row first.
QByteArray TopDown(const QByteArray& bottomUp)
{
    QByteArray bytes = bottomUp;
    const auto* p = reinterpret_cast<const uchar*>(bottomUp.constData());
    const auto u32 = [p](int at) {
        return qint32(quint32(p[at]) | (quint32(p[at + 1]) << 8) | (quint32(p[at + 2]) << 16)
            | (quint32(p[at + 3]) << 24));
    };
    const qsizetype pixels = u32(10);
    const qint32 width = u32(18);
    const qint32 height = u32(22);
    const qsizetype row = ((qsizetype(width) * 24 + 31) / 32) * 4;
    for (qint32 y = 0; y < height; ++y)
        std::memcpy(bytes.data() + pixels + y * row, bottomUp.constData() + pixels + (height - 1 - y) * row,
            size_t(row));
    const quint32 flipped = quint32(-height);
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = char((flipped >> (8 * i)) & 0xFF);
    return bytes;
}

} // namespace

class TestPictureReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void DevicesSpreadOverThreadsKeepTheirOrder();
    void EndingMidPictureLeavesNoHandle_data();
    void EndingMidPictureLeavesNoHandle();
    void CutByItsOwnDevicesCloseIsNoFault_data();
    void CutByItsOwnDevicesCloseIsNoFault();
    void AcceptWaitsOutRunningOutOfFiles();
    void TakenOverWithoutHandlesHearsOnceTheyAreBack();
    void OversizedPictureIsRefusedWithItsReason();
    void WaitingPicturesAreBoundedByTheirMemory();
    void WaitingPicturesAreBoundedProgramWide();
    void EpisodeEndSaysHowManyWereDropped_data();
    void EpisodeEndSaysHowManyWereDropped();
    void QuietThreadLetsGoOfItsFreePictureMemory();
    void SteadyPicturesStartTheIdleCheckOnce();
    void BurstMemoryIsGivenBackWhilePicturesGoOn_data();
    void BurstMemoryIsGivenBackWhilePicturesGoOn();
    void TrickledRowsMatchTheDecode_data();
    void TrickledRowsMatchTheDecode();
    void EndMidRowsGivesThePictureBack_data();
    void EndMidRowsGivesThePictureBack();
    void GapBeforeThePixelsIsSkipped_data();
    void GapBeforeThePixelsIsSkipped();
    void MemoryReadIntoIsGivenBackOnEveryEnd_data();
    void MemoryReadIntoIsGivenBackOnEveryEnd();
};

void TestPictureReceiver::initTestCase()
{
    QVERIFY(TestCapture().ReceiverBasePort != 0);
    QVERIFY(PictureThreads::SetCount(PictureThreadCount));
}

void TestPictureReceiver::DevicesSpreadOverThreadsKeepTheirOrder()
{
    constexpr quint32 PicturesEach = 25;
    const QList<int> before = PictureThreads::Loads();
    std::array<Receiver, DeviceCount> receivers;
    std::vector<std::unique_ptr<KSNDevice>> devices;
    std::vector<std::unique_ptr<PictureChain>> chains;
    for (int i = 0; i < DeviceCount; ++i)
        devices.push_back(StartRawDevice(i, receivers[i]));
    QList<int> loads = PictureThreads::Loads();
    for (int i = 0; i < loads.size(); ++i)
        loads[i] -= before.value(i);
    QCOMPARE(loads, QList<int>(PictureThreadCount, DeviceCount / PictureThreadCount));

    // Every extender pushes at once, so the threads all read at the same time.
    for (int i = 0; i < DeviceCount; ++i) {
        QVERIFY(devices[i]->Capture().PictureListening());
        chains.push_back(std::make_unique<PictureChain>(
            ExtenderAddress(i), devices[i]->Capture().PictureListenerPort(), receivers[i], PicturesEach));
        PictureChain* chain = chains.back().get();
        receivers[i].onPicture = [chain] { chain->Step(); };
        chain->Step();
    }
    QList<quint32> expected;
    for (quint32 frame = 1; frame <= PicturesEach; ++frame)
        expected.append(frame);
    for (int i = 0; i < DeviceCount; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(receivers[i].pictures.size() >= qsizetype(PicturesEach), 60000);
        QCOMPARE(Frames(receivers[i].pictures), expected);
    }
    for (int i = 0; i < DeviceCount; ++i) {
        devices[i]->RemovePictureReceiver(&receivers[i]);
        devices[i]->DoClose();
    }
}

void TestPictureReceiver::EndingMidPictureLeavesNoHandle_data()
{
    QTest::addColumn<MidPictureEnd>("end");
    QTest::newRow("extender closes") << MidPictureEnd::ExtenderCloses;
    QTest::newRow("extender resets") << MidPictureEnd::ExtenderResets;
    QTest::newRow("device closed") << MidPictureEnd::DeviceClosed;
    QTest::newRow("device destroyed") << MidPictureEnd::DeviceDestroyed;
}

void TestPictureReceiver::EndingMidPictureLeavesNoHandle()
{
    QFETCH(MidPictureEnd, end);
    Receiver receiver;
    auto device = StartRawDevice(1, receiver);
    QVERIFY(device->Capture().PictureListening());
    const quint16 port = device->Capture().PictureListenerPort();
    // Half of it is more than a picture waits for before it is read.
    const QByteArray picture = TestPatternBmp::Make(640, 5);
    Push half(ExtenderAddress(1), port, picture.first(picture.size() / 2), false);
    QTRY_VERIFY(HalfTakenIn(half, port));

    switch (end) {
    case MidPictureEnd::ExtenderResets: {
        const linger now { 1, 0 };
        QCOMPARE(
            ::setsockopt(int(half.socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
        half.socket.abort();
        break;
    }
    case MidPictureEnd::ExtenderCloses:
        half.socket.disconnectFromHost();
        break;
    case MidPictureEnd::DeviceClosed:
        device->DoClose();
        break;
    case MidPictureEnd::DeviceDestroyed:
        device->RemovePictureReceiver(&receiver);
        device.reset();
        break;
    }

    if (end == MidPictureEnd::DeviceClosed || end == MidPictureEnd::DeviceDestroyed) {
        // The extender finishes its picture after the close: nothing may take
        // it, and the listener and the connection are closed, each once.
        half.socket.write(picture.mid(picture.size() / 2));
        half.socket.disconnectFromHost();
        QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(0));
        QTRY_VERIFY(half.closed);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(receiver.pictures.size(), qsizetype(0));
        if (device)
            device->RemovePictureReceiver(&receiver);
        return;
    }
    // The connection is closed on the receiving side; the listener stays and
    // takes the next picture.
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(1));
    Push next(ExtenderAddress(1), port, TestPatternBmp::Make(64, 6));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), qsizetype(1), 10000);
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(6));
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(1));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(0));
}

void TestPictureReceiver::CutByItsOwnDevicesCloseIsNoFault_data()
{
    QTest::addColumn<bool>("deviceClosed");
    QTest::addColumn<int>("index"); // a device of its own: warnings of one are summarised
    QTest::newRow("the extender cuts it") << false << 30;
    QTest::newRow("its device closed first") << true << 31;
}

void TestPictureReceiver::CutByItsOwnDevicesCloseIsNoFault()
{
    // The device closes (as at the program's end) and the extender's
    // connection ends before the picture thread has stopped the reading:
    // that is no truncated picture of the extender's.
    QFETCH(bool, deviceClosed);
    QFETCH(int, index);
    LoneReceiver lone(LoneSetup(index));
    QVERIFY(lone.port != 0);
    MessageCounter truncated(QStringLiteral("Truncated picture dropped for Lone"));
    const QByteArray picture = TestPatternBmp::Make(640, 5);
    Push half(ExtenderAddress(index), lone.port, picture.first(picture.size() / 2), false);
    QTRY_VERIFY_WITH_TIMEOUT(lone.mailbox->readingBytes.load() > 0, 10000);
    if (deviceClosed) {
        std::lock_guard lock(lone.mailbox->mutex);
        lone.mailbox->closed = true;
    }
    half.socket.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(half.closed, 10000);
    // Its warning comes before the reading is let go of.
    QTRY_COMPARE_WITH_TIMEOUT(lone.mailbox->readingBytes.load(), qint64(0), 10000);
    QCOMPARE(truncated.Count(), deviceClosed ? 0 : 1);
}

void TestPictureReceiver::AcceptWaitsOutRunningOutOfFiles()
{
    Receiver receiver;
    auto device = StartRawDevice(3, receiver);
    QVERIFY(device->Capture().PictureListening());
    // Out of handles from here on is about accepting: the picture thread has
    // taken the listener over by then.
    QTRY_VERIFY(device->Capture().AcceptingPictures());
    const quint16 port = device->Capture().PictureListenerPort();

    // The extender's socket is made first; its connect comes while the process
    // has no file handle left, so the accept fails.
    const int extender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(extender >= 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(QHostAddress(ExtenderAddress(3)).toIPv4Address());
    QCOMPARE(::bind(extender, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(QHostAddress(PcAddress).toIPv4Address());

    MessageCounter notAccepted(QStringLiteral("Picture connection not accepted for Box 3"));
    NoFileHandlesLeft noHandles;
    const int connected = ::connect(extender, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int connectError = errno;
    // Out of handles, the wait must not take one either.
    const bool warned = QTest::qWaitFor([&notAccepted] { return notAccepted.Count() > 0; }, 10000);
    const int taken = noHandles.Taken();
    QVERIFY(noHandles.Release());
    QVERIFY(taken > 0);
    QVERIFY2(connected == 0, strerror(connectError));
    QVERIFY(warned);

    // Handles are back: after its pause the listener takes the connection that waited.
    const QByteArray picture = TestPatternBmp::Make(64, 9);
    QCOMPARE(::write(extender, picture.constData(), size_t(picture.size())), ssize_t(picture.size()));
    ::close(extender);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), qsizetype(1), 10000);
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(9));
    QVERIFY(device->Capture().PictureListening());
    QVERIFY(device->Capture().AcceptingPictures());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(0));
}

void TestPictureReceiver::TakenOverWithoutHandlesHearsOnceTheyAreBack()
{
    // Every receiver of the earlier tests gone, and with it the picture
    // threads' pollers: the next one is made when this listener is taken over.
    QTRY_VERIFY(std::all_of(PictureThreads::Loads().cbegin(), PictureThreads::Loads().cend(),
        [](int load) { return load == 0; }));
    auto* receiver = new PictureReceiver(QStringLiteral("Deaf 4"));
    auto mailbox = std::make_shared<PictureReceiver::Mailbox>();
    auto delivered = std::make_shared<QList<QImage>>();
    LoneReceiver::DrainInto(mailbox, delivered);
    const quint16 port = FreePortBlock(QHostAddress(PcAddress), 1);
    const CaptureSockets::ListenResult listened = CaptureSockets::ListenOn(QHostAddress(PcAddress), port);
    QVERIFY(listened.fd >= 0);
    const int extender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(extender >= 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(QHostAddress(ExtenderAddress(4)).toIPv4Address());
    QCOMPARE(::bind(extender, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);

    MessageCounter cannotWatch(QStringLiteral("Picture connections cannot be watched"));
    {
        NoFileHandlesLeft noHandles;
        QVERIFY(noHandles.Taken() > 0);
        PictureReceiver::Limits limits;
        limits.AcceptPauseMs = 100;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, fd = qintptr(listened.fd), limits, mailbox, peer = QHostAddress(ExtenderAddress(4))] {
                receiver->Adopt(fd, limits, { peer }, mailbox, QStringLiteral("Deaf 4"));
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(!mailbox->accepting);
    }
    // The poller was made with no handle free.
    QCOMPARE(cannotWatch.Count(), 1);

    // Handles are back: after its pause the listener is watched and takes the extender's picture.
    QTRY_VERIFY(mailbox->accepting);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(QHostAddress(PcAddress).toIPv4Address());
    QCOMPARE(::connect(extender, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const QByteArray picture = TestPatternBmp::Make(64, 4);
    QCOMPARE(::write(extender, picture.constData(), size_t(picture.size())), ssize_t(picture.size()));
    ::close(extender);
    QTRY_COMPARE_WITH_TIMEOUT(delivered->size(), qsizetype(1), 10000);
    QCOMPARE(TestPatternBmp::FrameNumber(delivered->at(0)), std::optional<quint32>(4));

    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->closed = true;
    }
    QMetaObject::invokeMethod(
        receiver, [receiver] { receiver->Stop(); }, Qt::BlockingQueuedConnection);
    receiver->deleteLater();
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(0));
}

void TestPictureReceiver::OversizedPictureIsRefusedWithItsReason()
{
    Receiver receiver;
    auto device = StartRawDevice(5, receiver);
    QTRY_VERIFY(device->Capture().AcceptingPictures());
    const quint16 port = device->Capture().PictureListenerPort();
    QByteArray headers = TestPatternBmp::Make(64, 1).first(54);
    qToLittleEndian<quint32>(16384, headers.data() + 18);
    qToLittleEndian<quint32>(2441, headers.data() + 22);
    MessageCounter refused(QStringLiteral("Invalid picture dropped for Box 5 %1 : picture of 16384 x 2441 "
                                          "pixels is larger than an extender sends")
                               .arg(ExtenderAddress(5)));

    // Its 120 MB of rows would follow: the connection is closed at the headers.
    Push oversized(ExtenderAddress(5), port, headers + QByteArray(4096, '\0'), false);
    QTRY_VERIFY_WITH_TIMEOUT(oversized.closed, 10000);
    QCOMPARE(refused.Count(), 1);
    Push next(ExtenderAddress(5), port, TestPatternBmp::Make(64, 2));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), qsizetype(1), 10000);
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(2));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
    QTRY_COMPARE(OwnSocketsOnPort(port).size(), qsizetype(0));
}

void TestPictureReceiver::WaitingPicturesAreBoundedByTheirMemory()
{
    // A device that takes nothing: room for two of these pictures, not three.
    const qsizetype pictureBytes = qsizetype(64) * 3 * TestPatternBmp::HeightFor(64);
    PictureReceiver::Limits limits;
    limits.MaxMailboxBytes = 3 * pictureBytes - 1;
    LoneReceiver lone(LoneSetup(22, limits, false));
    QVERIFY(lone.port != 0);
    for (quint32 frame = 1; frame <= 4; ++frame) {
        Push push(ExtenderAddress(22), lone.port, TestPatternBmp::Make(64, frame));
        QTRY_VERIFY_WITH_TIMEOUT(push.closed, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            std::lock_guard lock(lone.mailbox->mutex);
            return lone.mailbox->Pictures().size() + lone.mailbox->dropped == frame;
        }()),
            10000);
    }
    std::lock_guard lock(lone.mailbox->mutex);
    QList<QImage> waiting;
    for (const PictureReceiver::Mailbox::Entry& entry : lone.mailbox->Pictures())
        waiting.append(entry.picture);
    // The newest stay, in order; the oldest gave way.
    QCOMPARE(Frames(waiting), QList<quint32>({ 3, 4 }));
    QCOMPARE(lone.mailbox->dropped, qint64(2));
}

void TestPictureReceiver::WaitingPicturesAreBoundedProgramWide()
{
    // Room for four of these pictures in all, shared by three devices that
    // take nothing; each device alone may hold far more.
    const qsizetype pictureBytes = qsizetype(64) * 3 * TestPatternBmp::HeightFor(64);
    auto now = std::make_shared<qint64>(0);
    PictureBudget budget(4 * pictureBytes, [now] { return *now; });
    // Both the episode's start and its end.
    MessageCounter episodeLines(QStringLiteral("Pictures waiting for their tiles"));
    enum
    {
        Good,
        Hostile,
        Second,
    };
    std::vector<std::unique_ptr<LoneReceiver>> lone;
    for (int i = 0; i < 3; ++i) {
        lone.push_back(std::make_unique<LoneReceiver>(LoneSetup(24 + i, {}, false, &budget)));
        QVERIFY(lone.back()->port != 0);
    }
    qint64 pushed = 0;
    const auto push = [&](int device, quint32 frame) {
        Push picture(ExtenderAddress(24 + device), lone[device]->port, TestPatternBmp::Make(64, frame));
        ++pushed;
        QTRY_VERIFY_WITH_TIMEOUT(picture.closed, 10000);
        // One after another, so the order they arrive in is known.
        QTRY_COMPARE_WITH_TIMEOUT(
            TakenIn(*lone[0]->mailbox) + TakenIn(*lone[1]->mailbox) + TakenIn(*lone[2]->mailbox), pushed,
            10000);
        // The bound is kept just after the picture is taken in, outside the
        // mailbox's lock.
        QTRY_VERIFY_WITH_TIMEOUT(budget.Waiting() <= budget.MaxBytes(), 10000);
    };

    // The good device's picture is the oldest, but it holds no more than its share.
    push(Good, 1);
    for (quint32 frame = 101; frame <= 105; ++frame)
        push(Hostile, frame);
    QCOMPARE(WaitingFrames(*lone[Good]->mailbox), QList<quint32>({ 1 }));
    QCOMPARE(WaitingFrames(*lone[Hostile]->mailbox), QList<quint32>({ 103, 104, 105 }));
    // Of the devices over their share the oldest picture goes, program-wide:
    // the hostile one's, older than the second's; the newest stays.
    push(Second, 201);
    push(Second, 202);
    QCOMPARE(WaitingFrames(*lone[Good]->mailbox), QList<quint32>({ 1 }));
    QCOMPARE(WaitingFrames(*lone[Hostile]->mailbox), QList<quint32>({ 105 }));
    QCOMPARE(WaitingFrames(*lone[Second]->mailbox), QList<quint32>({ 201, 202 }));
    QCOMPARE(budget.Waiting(), 4 * pictureBytes);
    QCOMPARE(budget.Dropped(), qint64(4));
    // Logged once the budget's lock is let go.
    QTRY_COMPARE_WITH_TIMEOUT(episodeLines.Count(), 1, 10000);

    // The devices take what waits; after a quiet spell the episode is over.
    pushed = 0;
    for (const auto& receiver : lone) {
        std::lock_guard lock(receiver->mailbox->mutex);
        receiver->mailbox->Take();
        pushed += receiver->mailbox->dropped;
    }
    QCOMPARE(budget.Waiting(), qsizetype(0));
    *now += PictureBudget::QuietMs;
    push(Good, 2);
    QTRY_COMPARE_WITH_TIMEOUT(episodeLines.Count(), 2, 10000);
    // A new flood is a new episode, reported once again.
    for (quint32 frame = 106; frame <= 110; ++frame)
        push(Hostile, frame);
    QCOMPARE(WaitingFrames(*lone[Hostile]->mailbox), QList<quint32>({ 108, 109, 110 }));
    QTRY_COMPARE_WITH_TIMEOUT(episodeLines.Count(), 3, 10000);
}

void TestPictureReceiver::EpisodeEndSaysHowManyWereDropped_data()
{
    QTest::addColumn<int>("drops");
    QTest::addColumn<QString>("words");
    QTest::newRow("one") << 1 << QStringLiteral("again; 1 was dropped");
    QTest::newRow("three") << 3 << QStringLiteral("again; 3 were dropped");
}

void TestPictureReceiver::EpisodeEndSaysHowManyWereDropped()
{
    QFETCH(int, drops);
    QFETCH(QString, words);
    const QImage picture(64, 48, QImage::Format_RGB888);
    auto now = std::make_shared<qint64>(0);
    // Room for one picture: each one added drops the one before.
    PictureBudget budget(picture.sizeInBytes(), [now] { return *now; });
    PictureMailbox mailbox(budget);
    MessageCounter ended(words);
    const auto add = [&] {
        quint64 sequence = 0;
        {
            std::lock_guard lock(mailbox.mutex);
            sequence = mailbox.Add(picture, QImage(), PictureLimits().MaxMailboxBytes);
        }
        budget.Enforce(sequence);
    };
    for (int i = 0; i <= drops; ++i)
        add();
    QCOMPARE(budget.Dropped(), qint64(drops));
    {
        std::lock_guard lock(mailbox.mutex);
        mailbox.Take();
    }
    *now += PictureBudget::QuietMs;
    add();
    QCOMPARE(ended.Count(), 1);
}

void TestPictureReceiver::QuietThreadLetsGoOfItsFreePictureMemory()
{
    // The thread's memory is this receiver's alone: every earlier one is gone.
    QTRY_VERIFY(std::all_of(PictureThreads::Loads().cbegin(), PictureThreads::Loads().cend(),
        [](int load) { return load == 0; }));
    PictureReceiver::Limits limits;
    limits.IdleMemoryMs = 200;
    LoneReceiver lone(LoneSetup(23, limits));
    QVERIFY(lone.port != 0);
    {
        Push push(ExtenderAddress(23), lone.port, TestPatternBmp::Make(640, 1));
        QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(1), 10000);
    }
    const qsizetype pictureBytes = lone.delivered->at(0).sizeInBytes();
    QCOMPARE(lone.memory->Pictures().BufferBytes(), pictureBytes);
    // The tile lets go of it; what the thread holds is now free.
    lone.delivered->clear();
    QCOMPARE(lone.memory->Pictures().InUse(), 0);
    // Then the extender's last connection, with no picture, and silence.
    Push last(ExtenderAddress(23), lone.port, QByteArray("not a picture"));
    QTRY_VERIFY_WITH_TIMEOUT(last.closed, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(lone.memory->Pictures().BufferBytes(), qsizetype(0), 10000);
}

void TestPictureReceiver::SteadyPicturesStartTheIdleCheckOnce()
{
    // A check period longer than the test: only pictures could start it.
    PictureReceiver::Limits limits;
    limits.IdleMemoryMs = 3600 * 1000;
    LoneReceiver lone(LoneSetup(25, limits));
    QVERIFY(lone.port != 0);
    {
        Push first(ExtenderAddress(25), lone.port, TestPatternBmp::Make(64, 1));
        QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(1), 10000);
    }
    const TimerStarts starts(lone.receiver, limits.IdleMemoryMs);
    QCOMPARE(starts.Timers(), 1);
    // The check started by the first picture runs on: the ones after it
    // are noted, none starts it again.
    for (quint32 frame = 2; frame <= 11; ++frame) {
        Push push(ExtenderAddress(25), lone.port, TestPatternBmp::Make(64, frame));
        QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(frame), 10000);
    }
    QCOMPARE(starts.Starts(), 0);
}

void TestPictureReceiver::BurstMemoryIsGivenBackWhilePicturesGoOn_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("24-bit burst") << 24;
    QTest::newRow("32-bit burst") << 32;
}

void TestPictureReceiver::BurstMemoryIsGivenBackWhilePicturesGoOn()
{
    QFETCH(int, depth);
    // The thread's memory is this receiver's alone: every earlier one is gone.
    QTRY_VERIFY(std::all_of(PictureThreads::Loads().cbegin(), PictureThreads::Loads().cend(),
        [](int load) { return load == 0; }));
    LoneReceiver lone(LoneSetup(27 + depth / 32));
    QVERIFY(lone.port != 0);
    const QSize large(1600, 900);
    for (int i = 0; i < 3; ++i) {
        Push push(ExtenderAddress(27 + depth / 32), lone.port, GreyBmp(large, depth));
        QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(1), 10000);
        // The tile keeps only the newest.
        lone.delivered->clear();
    }
    const qsizetype largeBytes = qsizetype(large.width()) * large.height() * 3;
    const auto kept
        = [&lone] { return lone.memory->Pictures().BufferBytes() + lone.memory->SpareBufferBytes(); };
    QVERIFY(kept() >= largeBytes);
    // Normal pictures go on; what the burst needed is let go of as they come.
    for (quint32 frame = 1; frame <= 200 && kept() >= largeBytes; ++frame) {
        Push push(ExtenderAddress(27 + depth / 32), lone.port, TestPatternBmp::Make(64, frame));
        QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(1), 10000);
        lone.delivered->clear();
    }
    QVERIFY2(kept() < largeBytes, qPrintable(QString::number(kept())));
    QCOMPARE(lone.memory->SpareBuffers(), 0);
}

// An odd width, so every row of the file ends in a byte of padding.
constexpr int TrickleWidth = 37;
constexpr qsizetype TrickleRow = 112;

void TestPictureReceiver::TrickledRowsMatchTheDecode_data()
{
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<qsizetype>("piece");
    for (const bool topDown : { false, true }) {
        const char* order = topDown ? "top-down" : "bottom-up";
        QTest::addRow("%s, 1 byte", order) << topDown << qsizetype(1);
        QTest::addRow("%s, 3 bytes", order) << topDown << qsizetype(3);
        QTest::addRow("%s, row - 1", order) << topDown << TrickleRow - 1;
        QTest::addRow("%s, row", order) << topDown << TrickleRow;
        QTest::addRow("%s, row + 1", order) << topDown << TrickleRow + 1;
        QTest::addRow("%s, whole", order) << topDown << qsizetype(0);
    }
}

void TestPictureReceiver::TrickledRowsMatchTheDecode()
{
    QFETCH(bool, topDown);
    QFETCH(qsizetype, piece);
    LoneReceiver lone(LoneSetup(20, ReadAtOnce()));
    QVERIFY(lone.port != 0);
    const QByteArray bottomUp = BmpBytes(NoisePicture(QSize(TrickleWidth, 4), 3));
    QCOMPARE(bottomUp.size(), 54 + 4 * TrickleRow);
    const QByteArray bytes = topDown ? TopDown(bottomUp) : bottomUp;
    const QImage expected = BmpDecoder::Decode(bytes).image;
    QVERIFY(!expected.isNull());

    Push extender(ExtenderAddress(20), lone.port, QByteArray(), false);
    QTRY_COMPARE(extender.socket.state(), QAbstractSocket::ConnectedState);
    const qsizetype step = piece > 0 ? piece : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // Each piece is read before the next is sent, so the reads end where the pieces do.
        QVERIFY(ReadUpTo(lone, at));
        extender.socket.write(bytes.mid(at, step));
        extender.socket.flush();
    }
    QTRY_COMPARE_WITH_TIMEOUT((*lone.delivered).size(), qsizetype(1), 10000);
    QCOMPARE((*lone.delivered).at(0), expected);
}

void TestPictureReceiver::EndMidRowsGivesThePictureBack_data()
{
    QTest::addColumn<bool>("newerWaiting");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("bitFields");
    // Every kind whose rows are read straight into the picture.
    const struct
    {
        const char* name;
        int bits;
        bool bitFields;
    } kinds[] = { { "24-bit", 24, false }, { "32-bit", 32, false }, { "32-bit alpha", 32, true } };
    for (const auto& kind : kinds) {
        QTest::addRow("%s, extender closes", kind.name) << false << kind.bits << kind.bitFields;
        QTest::addRow("%s, newer connection takes over", kind.name) << true << kind.bits << kind.bitFields;
    }
}

void TestPictureReceiver::EndMidRowsGivesThePictureBack()
{
    QFETCH(bool, newerWaiting);
    QFETCH(int, bits);
    QFETCH(bool, bitFields);
    LoneReceiver lone(LoneSetup(21, ReadAtOnce()));
    QVERIFY(lone.port != 0);
    const ImageRing& ring = lone.memory->Pictures();
    const int inUse = ring.InUse();
    BmpForm form;
    form.bits = bits;
    form.bitFields = bitFields;
    form.header = bitFields ? 124 : 40;
    const QByteArray picture = FormedBmp(form, 5);
    const QByteArray newer = FormedBmp(form, 6);
    const QImage expected = BmpDecoder::Decode(newer).image;
    QVERIFY(!expected.isNull());
    Push half(ExtenderAddress(21), lone.port, picture.first(picture.size() / 2), false);
    QTRY_VERIFY(HalfTakenIn(half, lone.port));
    // The rows read so far are in a picture of the ring already.
    QCOMPARE(ring.InUse(), inUse + 1);
    const quint64 allocations = ring.Allocations();

    std::unique_ptr<Push> next;
    if (newerWaiting) {
        next = std::make_unique<Push>(ExtenderAddress(21), lone.port, newer);
        QTRY_COMPARE(lone.mailbox->waiting.load(), 1);
    }
    half.socket.disconnectFromHost();
    if (!newerWaiting) {
        QTRY_COMPARE(ring.InUse(), inUse);
        next = std::make_unique<Push>(ExtenderAddress(21), lone.port, newer);
    }
    QTRY_COMPARE_WITH_TIMEOUT((*lone.delivered).size(), qsizetype(1), 10000);
    QCOMPARE(lone.delivered->at(0), expected);
    QVERIFY(SameBytes(lone.delivered->at(0), expected));
    // The newer picture went into the memory the cut one gave back.
    QCOMPARE(ring.Allocations(), allocations);
    QCOMPARE(ring.InUse(), inUse + 1);
}

// How the extender's bytes come to the receiver.
enum class Pieces
{
    Whole, // written at once, read as the kernel hands them over
    Boundaries, // cut where the picture's parts and the receiver's header buffer end, each read alone
};

constexpr qsizetype MiB = 1024 * 1024;

// Every form of picture the decoder takes, through the rows of a 24-bit or
// plain 32-bit one and the buffer of any other.
struct GapForm
{
    const char* name;
    int bits;
    int header;
    bool bitFields;
};
constexpr std::array<GapForm, 10> GapForms { {
    { "1-bit", 1, 40, false },
    { "4-bit", 4, 40, false },
    { "8-bit", 8, 40, false },
    { "8-bit OS/2", 8, 12, false },
    { "16-bit", 16, 40, false },
    { "16-bit 5-6-5", 16, 40, true },
    { "24-bit", 24, 40, false },
    { "24-bit OS/2", 24, 12, false },
    { "32-bit", 32, 40, false },
    { "32-bit alpha v5", 32, 124, true },
} };

// The ends of the pieces: where the headers, the palette, the receiver's
// header buffer (and its repeats through the gap) and the first rows end.
QList<qsizetype> BoundaryCuts(const QByteArray& bytes)
{
    const BmpDecoder::Probe probe = BmpDecoder::Examine(bytes);
    const qsizetype header = BmpDecoder::MaxHeaderBytes;
    const qsizetype pixels = probe.pixelOffset;
    const qsizetype row = probe.rowBytes;
    QList<qsizetype> cuts { 1, 14, 18, 54, header - 1, header, header + 1, 2 * header, 2 * header + 1,
        pixels - header - 1, pixels - header, pixels - 1, pixels, pixels + 1, pixels + row - 1, pixels + row,
        pixels + 64 * row + 1, bytes.size() - 1 };
    cuts.removeIf([&bytes](qsizetype cut) { return cut <= 0 || cut >= bytes.size(); });
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

void TestPictureReceiver::GapBeforeThePixelsIsSkipped_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("header");
    QTest::addColumn<bool>("bitFields");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<qsizetype>("gap");
    QTest::addColumn<Pieces>("pieces");
    // Around the end of the receiver's header buffer, a few times its size,
    // more than one read of the gap takes, and up to the largest gap a picture
    // may have.
    const std::array<qsizetype, 9> gaps { 0, 1, 99, 100, 101, 155, 309, 65537, MiB };
    for (const GapForm& form : GapForms) {
        // Only rows read straight into the picture (24 and 32 bits) have their
        // gap read apart, into the header buffer; any other picture reads its
        // gap into its buffer with the rest, where a cut in one gap is a cut
        // in any other: cut under and over the header buffer.
        const bool rowsApart = form.bits >= 24;
        for (const bool topDown : { false, true }) {
            if (topDown && form.header == 12)
                continue; // its height has no sign
            const char* order = topDown ? "top-down" : "bottom-up";
            for (const qsizetype gap : gaps) {
                QTest::addRow("%s %s, gap %lld, whole", form.name, order, qlonglong(gap))
                    << form.bits << form.header << form.bitFields << topDown << gap << Pieces::Whole;
                // A MiB gap cut at the same boundaries reads as the one of
                // 65537 bytes does, one piece after another: the fuzz target's
                // large seeds cut it there, and a long fuzz run anywhere.
                if (gap == MiB || (!rowsApart && gap != 0 && gap != 155))
                    continue;
                QTest::addRow("%s %s, gap %lld, cut", form.name, order, qlonglong(gap))
                    << form.bits << form.header << form.bitFields << topDown << gap << Pieces::Boundaries;
            }
            QTest::addRow("%s %s, gap 1 MiB + 1", form.name, order)
                << form.bits << form.header << form.bitFields << topDown << MiB + 1 << Pieces::Whole;
        }
    }
}

void TestPictureReceiver::GapBeforeThePixelsIsSkipped()
{
    QFETCH(int, bits);
    QFETCH(int, header);
    QFETCH(bool, bitFields);
    QFETCH(bool, topDown);
    QFETCH(qsizetype, gap);
    QFETCH(Pieces, pieces);
    BmpForm form;
    form.bits = bits;
    form.header = header;
    form.bitFields = bitFields;
    form.topDown = topDown;
    form.gap = gap;
    const QByteArray bytes = FormedBmp(form);
    form.gap = 0;
    const QImage expected = BmpDecoder::Decode(FormedBmp(form)).image;
    QVERIFY(!expected.isNull());

    LoneReceiver lone(LoneSetup(24, ReadAtOnce()));
    QVERIFY(lone.port != 0);
    Push extender(ExtenderAddress(24), lone.port, QByteArray(), false);
    QTRY_COMPARE(extender.socket.state(), QAbstractSocket::ConnectedState);
    QList<qsizetype> ends = pieces == Pieces::Boundaries ? BoundaryCuts(bytes) : QList<qsizetype>();
    ends.append(bytes.size());
    qsizetype at = 0;
    for (const qsizetype end : std::as_const(ends)) {
        // Each piece is read before the next is sent, so the reads end where the pieces do.
        QVERIFY(ReadUpTo(lone, at));
        extender.socket.write(bytes.mid(at, end - at));
        extender.socket.flush();
        at = end;
    }

    if (gap > MiB) {
        // Refused at its headers with the reason, not waited for.
        QTRY_VERIFY_WITH_TIMEOUT(extender.closed, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(([&] {
            std::lock_guard lock(lone.mailbox->mutex);
            return lone.mailbox->unreadable;
        }()),
            QStringLiteral("pixel data offset too large"), 10000);
        QCOMPARE(lone.delivered->size(), qsizetype(0));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(lone.delivered->size(), qsizetype(1), 10000);
    QCOMPARE(lone.delivered->at(0), expected);
    QVERIFY(SameBytes(lone.delivered->at(0), expected));
    QTRY_VERIFY_WITH_TIMEOUT(extender.closed, 10000);
}

// A large picture, 32-bit as an extender may send it, and what reading it
// holds: the picture.
const QSize LargeSize(1200, 800);
constexpr qsizetype LargeReading = qsizetype(1200) * 800 * 4;
// The headers and the first rows: enough for its pixels to be read.
constexpr qsizetype LargeStart = 80 * 1024;

void TestPictureReceiver::MemoryReadIntoIsGivenBackOnEveryEnd_data()
{
    QTest::addColumn<ReadingEnd>("end");
    QTest::newRow("picture complete") << ReadingEnd::Complete;
    QTest::newRow("extender closes") << ReadingEnd::ExtenderCloses;
    QTest::newRow("stalls") << ReadingEnd::Stalls;
    QTest::newRow("device stops") << ReadingEnd::DeviceStops;
    QTest::newRow("receiver destroyed") << ReadingEnd::ReceiverDestroyed;
}

void TestPictureReceiver::MemoryReadIntoIsGivenBackOnEveryEnd()
{
    QFETCH(ReadingEnd, end);
    const QByteArray large = GreyBmp(LargeSize, 32);
    const QImage expected = BmpDecoder::Decode(large).image;
    QVERIFY(!expected.isNull());
    PictureBudget budget;
    PictureReceiver::Limits limits;
    limits.StallTimeoutMs = end == ReadingEnd::Stalls ? 1000 : 120000;
    auto reader = std::make_unique<LoneReceiver>(LoneSetup(40, limits, true, &budget));
    QVERIFY(reader->port != 0);
    Push first(ExtenderAddress(40), reader->port, large.first(LargeStart), false);
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), LargeReading, 10000);
    QCOMPARE(reader->mailbox->readingMemory.load(), LargeReading);

    switch (end) {
    case ReadingEnd::Complete:
        first.socket.write(large.sliced(LargeStart));
        QTRY_COMPARE_WITH_TIMEOUT(reader->delivered->size(), qsizetype(1), 10000);
        QVERIFY(SameBytes(reader->delivered->at(0), expected));
        break;
    case ReadingEnd::ExtenderCloses:
        first.socket.disconnectFromHost();
        break;
    case ReadingEnd::Stalls:
        break;
    case ReadingEnd::DeviceStops:
        QMetaObject::invokeMethod(
            reader->receiver, [&reader] { reader->receiver->Stop(); }, Qt::BlockingQueuedConnection);
        break;
    case ReadingEnd::ReceiverDestroyed:
        std::exchange(reader->receiver, nullptr)->deleteLater();
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(budget.Reading(), qsizetype(0), 10000);
    QCOMPARE(budget.ReadingPeak(), LargeReading);
    if (end != ReadingEnd::ReceiverDestroyed)
        QTRY_COMPARE_WITH_TIMEOUT(reader->mailbox->readingMemory.load(), qsizetype(0), 10000);
}

QTEST_GUILESS_MAIN(TestPictureReceiver)
#include "TestPictureReceiver.moc"
