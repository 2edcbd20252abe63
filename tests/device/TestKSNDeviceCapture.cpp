#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

#include "device/CaptureControl.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/PictureHandOver.h"
#include "device/picture/PictureReceiver.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackAdapter.h"
#include "tests/support/NoFileHandlesLeft.h"
#include "tests/support/PicturePush.h"
#include "tests/support/ProcessSockets.h"
#include "tools/extender-sim/ExtenderSim.h"
#include "tools/extender-sim/TestPatternBmp.h"

namespace {

// Loopback block of this test executable: the PC is .1, extenders .2 upwards.
const QString PcAddress = QStringLiteral("127.0.32.1");
const QString SimAddress = QStringLiteral("127.0.32.2");
const QString RawAddress = QStringLiteral("127.0.32.3");

NetworkAdapter LocalAdapter()
{
    return LoopbackAdapter(PcAddress);
}

// A picture receiver that keeps what it gets and can run a check per picture.
struct Receiver final : CaptureImageReceiver
{
    QList<QImage> pictures;
    std::function<void(int count)> onPicture;

    void ProcessImageCapture(const QImage& picture) override
    {
        pictures.append(picture);
        if (onPicture)
            onPicture(int(pictures.size()));
    }
};

// This test's picture settings, given to each device it makes: free ports of
// its own address, never the program's, and a short stall limit.
const CaptureControl::Settings& TestCapture()
{
    static const CaptureControl::Settings settings = [] {
        CaptureControl::Settings capture;
        capture.StallTimeoutMs = 400;
        const quint16 base = FreePortBlock(QHostAddress(PcAddress), 2);
        capture.ReceiverBasePort = base;
        capture.TransmitterBasePort = base;
        return capture;
    }();
    return settings;
}

std::unique_ptr<KSNDevice> MakeDevice(
    int index, const QString& address, const CaptureControl::Settings& capture = TestCapture())
{
    auto device = std::make_unique<KSNDevice>(index);
    device->SetCaptureSettings(capture);
    device->SetIPAddress(address);
    device->SetMyName(QStringLiteral("Box %1").arg(index));
    device->SetMyNIC(LocalAdapter());
    return device;
}

// Connects in lite mode and waits for the parameters-loaded callback; false
// when it does not come.
bool ConnectLiteAndWait(KSNDevice& device)
{
    // Shared: the device keeps the callback after this returns.
    const auto loaded = std::make_shared<bool>(false);
    device.Load().SetConnectLite(true);
    device.SetParametersLoadedHandler([loaded](KSNDevice*) { *loaded = true; });
    device.Session().ConnectNow();
    return QTest::qWaitFor([&loaded] { return *loaded; }, 15000);
}

// Starts the simulated extender with the picture knobs and connects the first
// device to it in lite mode; null, with the reason in the log, when either fails.
std::unique_ptr<KSNDevice> ConnectToSim(ExtenderSim& sim, const PictureKnobs& knobs = {})
{
    sim.SetPictureKnobs(knobs);
    if (!sim.Start()) {
        qWarning() << "the simulated extender did not start:" << sim.ErrorString();
        return nullptr;
    }
    auto device = MakeDevice(0, SimAddress);
    if (!ConnectLiteAndWait(*device)) {
        qWarning() << "the parameters of" << SimAddress << "never loaded";
        return nullptr;
    }
    return device;
}

// Sends bytes to the listener from the given address over one connection, then closes.
struct RawPush : PicturePush
{
    RawPush(const QString& from, quint16 port, const QByteArray& bytes, bool closeAfter = true)
        : PicturePush(from, QHostAddress(PcAddress), port, bytes, closeAfter)
    {
    }
};

} // namespace

class TestKSNDeviceCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ListenerPorts_data();
    void ListenerPorts();
    void GrabsFromSimulatedExtender();
    void GrabSessionAnswersAreNotKept();
    void CloseMidPictureDeliversNothingMore();
    void SecondBatchGoesOutBeforeThe99thDelivery();
    void BadPicturesDoNotStarveTheBatches();
    void BadPicturesNeverBlockTheNext_data();
    void BadPicturesNeverBlockTheNext();
    void StalledConnectionIsDropped();
    void FloodOfBadPicturesIsSummarised();
    void RefusesConnectionsFromOtherAddresses();
    void PictureWithNoReceiverClosesListener();
    void LastReceiverLeavingClosesListener();
    void InitializeCaptureTwiceKeepsOneSession();
    void ResetCaptureWithSessionDownLeavesBothClosed();
    void ResetDuringFullResolutionGrabRestartsTheLiveGrab();
    void FloodOwesAtMostOneBatch();
    void FloodKeepsFewConnectionsWaiting();
    void SlowReaderGetsTheNewestPicture();
    void BusyPortIsRetriedAndExplained();
    void AcceptResumesAfterRunningOutOfFiles();
    void LostGrabSessionReconnects();
    void FrozenExtenderIsNoticed();
    void SilentPicturesKeepAnAnsweringSession();
    void SilentExtenderIsAskedLessOften();
    void SilentExtenderIsProbedAndComesBackAtOnce();
    void SlowPictureInTransitKeepsTheCapture();
    void SlowTileGetsTheNewestPicturesInOrder();
    void CloseWhileDecodingDeliversNothing_data();
    void CloseWhileDecodingDeliversNothing();
    void CloseWhileHandedOverDeliversNothing_data();
    void CloseWhileHandedOverDeliversNothing();

private:
    void StartRawDevice(KSNDevice& device, Receiver& receiver);
};

void TestKSNDeviceCapture::initTestCase()
{
    QVERIFY(TestCapture().ReceiverBasePort != 0);
}

namespace {
// The grab line naming the first device's listener.
QString NcLine()
{
    return QStringLiteral("cat /dev/videoip | nc 127.0.32.1 %1").arg(TestCapture().ReceiverBasePort);
}

// An extender paced so the device reads every picture: a faster one has its
// surplus dropped, and the frames skip.
PictureKnobs PacedPictures()
{
    PictureKnobs knobs;
    knobs.PushDelayMs = 40;
    return knobs;
}

// The listener of the device with index 1.
quint16 SecondListener()
{
    return quint16(TestCapture().ReceiverBasePort + 1);
}
} // namespace

void TestKSNDeviceCapture::ListenerPorts_data()
{
    QTest::addColumn<bool>("transmitter");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("port");
    QTest::newRow("first receiver") << false << 0 << 45000;
    QTest::newRow("third receiver") << false << 2 << 45002;
    QTest::newRow("third transmitter") << true << 2 << 40002;
    QTest::newRow("past 65535") << false << 20536 << -1;
}

void TestKSNDeviceCapture::ListenerPorts()
{
    QFETCH(bool, transmitter);
    QFETCH(int, index);
    QFETCH(int, port);
    // The program's own ports, computed without binding them.
    const std::optional<quint16> actual
        = CaptureControl::ListenerPort(CaptureControl::Settings {}, transmitter, index);
    QCOMPARE(actual ? int(*actual) : -1, port);
}

void TestKSNDeviceCapture::GrabsFromSimulatedExtender()
{
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    QVERIFY(device->Connected());

    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 5, 20000);

    // The second session carries exactly the grab lines, as pairs.
    QTRY_VERIFY(sim.SessionCount() >= 2);
    const QStringList lines = sim.Transcript(1);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.at(0), QStringLiteral("echo 320 1 > /dev/videoip"));
    QCOMPARE(lines.at(1), NcLine());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), lines.at(i % 2));

    // Pictures arrive whole and in the order the extender sent them.
    std::optional<quint32> previous;
    for (const QImage& picture : receiver.pictures) {
        QCOMPARE(picture.size(), QSize(320, 180));
        const std::optional<quint32> frame = TestPatternBmp::FrameNumber(picture);
        QVERIFY(frame);
        if (previous)
            QCOMPARE(*frame, *previous + 1);
        previous = frame;
    }
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::GrabSessionAnswersAreNotKept()
{
    // The simulated shell echoes every grab line and answers it, as an
    // extender's does; a wall that runs for days must not keep those answers.
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim);
    QVERIFY(device);

    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 10, 20000);
    QCOMPARE(device->Capture().GrabSessionUnreadBytes(), qint64(0));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::CloseMidPictureDeliversNothingMore()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    const QByteArray picture = TestPatternBmp::Make(64, 5);
    RawPush half(RawAddress, SecondListener(), picture.first(picture.size() / 2), false);
    QTRY_VERIFY(half.socket.state() == QAbstractSocket::ConnectedState && half.socket.bytesToWrite() == 0);
    QTest::qWait(100); // the first half is taken in

    device->DoClose();
    QVERIFY(!device->Capture().PictureListening());
    // The extender finishes its picture after the close: nothing may take it.
    half.socket.write(picture.mid(picture.size() / 2));
    half.socket.disconnectFromHost();
    QTRY_VERIFY(half.closed);
    QTest::qWait(200);
    QCOMPARE(receiver.pictures.size(), 0);
    device->RemovePictureReceiver(&receiver);
}

void TestKSNDeviceCapture::SecondBatchGoesOutBeforeThe99thDelivery()
{
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);

    const qint64 batchBytes = 100
        * (QByteArray("echo 320 1 > /dev/videoip\n").size() + (NcLine() + QLatin1Char('\n')).toUtf8().size());
    qint64 handedAt99 = -1;
    qint64 handedAt98 = -1;
    int owedAt98 = -1;
    Receiver receiver;
    receiver.onPicture = [&](int count) {
        const qint64 handed = device->Capture().GrabCommandBytes();
        if (count == 98) {
            handedAt98 = handed;
            // Pairs still owed plus connections since the last batch went out.
            owedAt98 = device->Capture().GrabPairsOutstanding() + device->Capture().ImagePulls();
        }
        if (count == 99)
            handedAt99 = handed;
    };
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 101, 90000);
    // A delivery trails its connection; on a busy machine the 99th connection
    // may come before the 98th delivery. The second batch must then have gone
    // out with the last pair of the first owed, and not before.
    if (handedAt98 == batchBytes)
        QCOMPARE(owedAt98, 100);
    else
        QCOMPARE(std::pair(handedAt98, owedAt98), std::pair(2 * batchBytes, 101));
    QCOMPARE(handedAt99, 2 * batchBytes);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::BadPicturesDoNotStarveTheBatches()
{
    // Every pair of a batch brings one connection, good or bad; two cut
    // pictures in the first batch must not leave the wall waiting for a
    // 99th picture that can no longer come.
    ExtenderSim sim(SimAddress);
    PictureKnobs cut;
    cut.TruncateAt = 100;
    cut.TruncateCount = 2;
    auto device = ConnectToSim(sim, cut);
    QVERIFY(device);

    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY2_WITH_TIMEOUT(receiver.pictures.size() >= 110,
        qPrintable(QStringLiteral("%1 pictures").arg(receiver.pictures.size())), 20000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::StartRawDevice(KSNDevice& device, Receiver& receiver)
{
    device.AddPictureReceiver(&receiver);
    device.Capture().RestartCapture(); // the shell is down: started by hand
    QVERIFY(device.Capture().PictureListening());
    QCOMPARE(device.Capture().PictureListenerAddress(), QHostAddress(PcAddress));
}

void TestKSNDeviceCapture::BadPicturesNeverBlockTheNext_data()
{
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("reason");
    const QByteArray good = TestPatternBmp::Make(64, 1);
    QTest::newRow("truncated") << good.first(good.size() / 2) << "the picture ends early";
    QTest::newRow("headers only") << good.first(54) << "the picture ends early";
    QTest::newRow("not a BMP") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << "not a BMP file";
    QTest::newRow("absurd size") <<
        [] {
            QByteArray b = TestPatternBmp::Make(64, 1).first(54);
            qToLittleEndian<quint32>(200000, b.data() + 18);
            return b;
        }()
                                 << "picture of 200000 x 36 pixels is larger than an extender sends (at most "
                                    "4096 a side and 4096 x 2400 "
                                    "in all)";
}

void TestKSNDeviceCapture::BadPicturesNeverBlockTheNext()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, reason);
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    QSignalSpy unreadable(&device->Capture(), &KSNDeviceCapture::PicturesUnreadable);

    RawPush first(RawAddress, SecondListener(), bad);
    QTRY_VERIFY(first.closed);
    // The status says why, for the tile.
    QTRY_COMPARE_WITH_TIMEOUT(device->Status().PictureError, reason, 10000);
    const QByteArray good = TestPatternBmp::Make(96, 7);
    // Bytes behind the picture are not part of it.
    RawPush second(RawAddress, SecondListener(), good + QByteArray("trailing garbage"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
    QVERIFY(device->Status().PictureError.isEmpty());
    QCOMPARE(unreadable.count(), 2);
    QCOMPARE(receiver.pictures.at(0).size(), QSize(96, 54));
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(7));
    QTest::qWait(100);
    QCOMPARE(receiver.pictures.size(), 1);
    QVERIFY(device->Capture().PictureListening());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::StalledConnectionIsDropped()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    const QByteArray good = TestPatternBmp::Make(64, 3);
    RawPush stalled(RawAddress, SecondListener(), good.first(100), false);
    QTRY_VERIFY_WITH_TIMEOUT(stalled.closed, 10000);
    RawPush next(RawAddress, SecondListener(), good);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

namespace {
QStringList g_pictureWarnings;
QtMessageHandler g_previousHandler = nullptr;
void KeepPictureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("Invalid picture dropped")))
        g_pictureWarnings.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}
} // namespace

void TestKSNDeviceCapture::FloodOfBadPicturesIsSummarised()
{
    auto device = MakeDevice(2, RawAddress);
    device->SetMyName(QStringLiteral("Flooded box"));
    Receiver receiver;
    StartRawDevice(*device, receiver);
    g_pictureWarnings.clear();
    g_previousHandler = qInstallMessageHandler(KeepPictureWarnings);
    // 40 bad pictures, well within one 10-s window.
    for (int i = 0; i < 40; ++i) {
        RawPush bad(RawAddress, device->Capture().PictureListenerPort(), QByteArray("not a picture at all"));
        QTRY_VERIFY(bad.closed);
    }
    // A starved picture thread takes the whole flood at once and turns away
    // what is past its waiting bound, the good picture too: push good ones
    // until one is shown. Turned-away connections log nothing.
    std::unique_ptr<RawPush> good;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        if (!receiver.pictures.isEmpty())
            return true;
        if (!good || good->closed)
            good = std::make_unique<RawPush>(
                RawAddress, device->Capture().PictureListenerPort(), TestPatternBmp::Make(64, 5));
        return false;
    }()),
        20000);
    qInstallMessageHandler(g_previousHandler);
    QCOMPARE(g_pictureWarnings.size(), 1);
    QVERIFY(g_pictureWarnings.at(0).contains(QLatin1String("Flooded box")));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::RefusesConnectionsFromOtherAddresses()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    RawPush stranger(QStringLiteral("127.0.32.9"), SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_VERIFY(stranger.closed);
    RawPush extender(RawAddress, SecondListener(), TestPatternBmp::Make(64, 2));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(2));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::PictureWithNoReceiverClosesListener()
{
    // Started with nobody watching: the first picture closes the listener.
    auto device = MakeDevice(1, RawAddress);
    device->Capture().RestartCapture();
    QVERIFY(device->Capture().PictureListening());
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!device->Capture().PictureListening(), 10000);
    device->DoClose();
}

void TestKSNDeviceCapture::LastReceiverLeavingClosesListener()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    Receiver other;
    StartRawDevice(*device, receiver);
    device->AddPictureReceiver(&other);
    QCOMPARE(device->Capture().PictureReceiverCount(), 2);
    device->RemovePictureReceiver(&receiver);
    QVERIFY(device->Capture().PictureListening());
    device->RemovePictureReceiver(&receiver); // not there any more: nothing changes
    QVERIFY(device->Capture().PictureListening());
    device->RemovePictureReceiver(&other);
    QVERIFY(!device->Capture().PictureListening());
    QCOMPARE(device->Capture().PictureReceiverCount(), 0);
    // Nobody listens any more: the extender's connection is refused.
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_COMPARE(push.socket.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(receiver.pictures.isEmpty() && other.pictures.isEmpty());
    device->DoClose();
}

void TestKSNDeviceCapture::InitializeCaptureTwiceKeepsOneSession()
{
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim);
    QVERIFY(device);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    device->Capture().RestartCapture();
    QVERIFY(device->Capture().PictureListening());
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.pictures.isEmpty(), 15000);
    // The shell session and one grab session.
    QCOMPARE(sim.SessionCount(), 2);
    // A second receiver does not restart a running capture.
    Receiver other;
    device->AddPictureReceiver(&other);
    QCOMPARE(sim.SessionCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!other.pictures.isEmpty(), 15000);
    device->RemovePictureReceiver(&receiver);
    device->RemovePictureReceiver(&other);
    device->DoClose();
}

void TestKSNDeviceCapture::ResetCaptureWithSessionDownLeavesBothClosed()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    device->ResetCapture();
    QVERIFY(!device->Capture().PictureListening());
    QVERIFY(device->Capture().GrabSessionClosed());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::ResetDuringFullResolutionGrabRestartsTheLiveGrab()
{
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    // Long enough that only the reset can bring the live pictures back in time.
    DeviceTimings timings = device->Context().Timings;
    timings.HighResGrabMs = 60000;
    device->SetTimings(timings);
    QSignalSpy failed(device.get(), &KSNDevice::HighResGrabFailed);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.pictures.isEmpty(), 20000);

    // The full-resolution picture never comes.
    PictureKnobs none = PacedPictures();
    none.NoPush = true;
    sim.SetPictureKnobs(none);
    device->GrabHighResImage();
    QVERIFY(device->HighResGrabPending());
    QTRY_VERIFY_WITH_TIMEOUT(sim.AllLines().contains(QStringLiteral("echo 1920 0 > /dev/videoip")), 10000);

    // "Reset Connection": the grab is given up and the live grab runs again.
    sim.SetPictureKnobs(PacedPictures());
    const qsizetype before = receiver.pictures.size();
    device->ResetCapture();
    QVERIFY(!device->HighResGrabPending());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= before + 5, 20000);
    QCOMPARE(receiver.pictures.constLast().width(), 320);
    QVERIFY(device->Capture().PictureListening());
    QCOMPARE(failed.count(), 0);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

namespace {
// Samples the device while an extender floods it, until enough batches went out.
struct FloodFigures
{
    int maxWaiting = 0;
    int maxOutstanding = 0;
    qint64 batches = 0;
};

FloodFigures RunFlood(ExtenderSim& sim, KSNDevice& device, Receiver& receiver, qint64 batches)
{
    const qint64 batchBytes = 100
        * (QByteArray("echo 320 1 > /dev/videoip\n").size() + (NcLine() + QLatin1Char('\n')).toUtf8().size());
    FloodFigures figures;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        figures.maxWaiting = std::max(figures.maxWaiting, device.Capture().WaitingPictureConnections());
        figures.maxOutstanding = std::max(figures.maxOutstanding, device.Capture().GrabPairsOutstanding());
    });
    sampler.start(2);
    device.AddPictureReceiver(&receiver);
    if (!QTest::qWaitFor([&] { return device.Capture().GrabCommandBytes() >= batches * batchBytes; }, 60000))
        qWarning() << "flood ended before" << batches << "batches";
    figures.batches = device.Capture().GrabCommandBytes() / batchBytes;
    Q_UNUSED(sim);
    return figures;
}
} // namespace

void TestKSNDeviceCapture::FloodOwesAtMostOneBatch()
{
    // An extender that pushes every picture at once: the wall must not ask
    // for more than it reads, however long it runs.
    ExtenderSim sim(SimAddress);
    PictureKnobs flood;
    flood.Flood = true;
    auto device = ConnectToSim(sim, flood);
    QVERIFY(device);
    Receiver receiver;
    const FloodFigures figures = RunFlood(sim, *device, receiver, 12);
    QVERIFY2(figures.batches >= 12, qPrintable(QString::number(figures.batches)));
    // The last pair of a batch may still run when the next goes out.
    QVERIFY2(figures.maxOutstanding <= 101, qPrintable(QString::number(figures.maxOutstanding)));
    QVERIFY(!receiver.pictures.isEmpty());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::FloodKeepsFewConnectionsWaiting()
{
    ExtenderSim sim(SimAddress);
    PictureKnobs flood;
    flood.Flood = true;
    auto device = ConnectToSim(sim, flood);
    QVERIFY(device);
    Receiver receiver;
    const FloodFigures figures = RunFlood(sim, *device, receiver, 3);
    QVERIFY2(figures.maxWaiting <= device->Context().Capture.MaxWaitingConnections,
        qPrintable(QString::number(figures.maxWaiting)));
    QVERIFY(device->Capture().PicturesDropped() > 0);
    for (const QImage& picture : std::as_const(receiver.pictures))
        QVERIFY(TestPatternBmp::FrameNumber(picture));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::SlowReaderGetsTheNewestPicture()
{
    // A tile that takes long over each picture: pictures that waited past the
    // age limit give way to newer ones instead of queueing up.
    // The listener takes its limits when it opens.
    CaptureControl::Settings capture = TestCapture();
    // Long enough that the newest picture is read within it however slow the
    // machine is.
    capture.MaxPictureAgeMs = 1000;
    // The first connection is held on purpose: it must not be dropped as
    // stalled however slow the machine is.
    capture.StallTimeoutMs = 60000;
    auto device = MakeDevice(1, RawAddress, capture);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    const QByteArray first = TestPatternBmp::Make(64, 1);
    // The first one is read at once; three wait behind it while it stalls.
    // Connections are accepted in the order they connected.
    RawPush reading(RawAddress, SecondListener(), first.first(100), false);
    QTRY_VERIFY(
        reading.socket.bytesToWrite() == 0 && reading.socket.state() == QAbstractSocket::ConnectedState);
    RawPush old1(RawAddress, SecondListener(), TestPatternBmp::Make(64, 2));
    RawPush old2(RawAddress, SecondListener(), TestPatternBmp::Make(64, 3));
    QTRY_COMPARE(device->Capture().WaitingPictureConnections(), 2);
    // Both were accepted before this: they are past the age limit once it has
    // passed from here.
    QElapsedTimer waited;
    waited.start();
    QTRY_VERIFY(waited.elapsed() > 2 * capture.MaxPictureAgeMs);
    RawPush newest(RawAddress, SecondListener(), TestPatternBmp::Make(64, 4));
    QTRY_COMPARE(device->Capture().WaitingPictureConnections(), 3);
    reading.socket.write(first.mid(100));
    reading.socket.disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 2, 10000);
    QTest::qWait(200);
    QCOMPARE(receiver.pictures.size(), 2);
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(1)), std::optional<quint32>(4));
    QCOMPARE(device->Capture().PicturesDropped(), qint64(2));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::BusyPortIsRetriedAndExplained()
{
    // Something else holds the port (an outgoing connection, a second copy of
    // the program): the listener says why and tries again until it gets it.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(PcAddress), SecondListener()));
    CaptureControl::Settings capture = TestCapture();
    capture.ListenRetryMs = 200;
    auto device = MakeDevice(1, RawAddress, capture);
    QSignalSpy changes(&device->Capture(), &KSNDeviceCapture::PictureListenFailed);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    device->Capture().RestartCapture();
    QVERIFY(!device->Capture().PictureListening());
    QCOMPARE(device->Capture().PictureListenError(), QStringLiteral("port %1 in use").arg(SecondListener()));
    QCOMPARE(changes.size(), 1);
    QTest::qWait(500); // a few tries while the port is still held
    QVERIFY(!device->Capture().PictureListening());
    QCOMPARE(changes.size(), 1);

    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(device->Capture().PictureListening(), 5000);
    QVERIFY(device->Capture().PictureListenError().isEmpty());
    QCOMPARE(changes.size(), 2);
    QVERIFY(changes.at(1).at(0).toString().isEmpty());
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::AcceptResumesAfterRunningOutOfFiles()
{
    CaptureControl::Settings capture = TestCapture();
    capture.AcceptPauseMs = 200;
    auto device = MakeDevice(1, RawAddress, capture);
    Receiver receiver;
    StartRawDevice(*device, receiver);
    // The picture thread has taken the listener over before the handles run out.
    QTRY_VERIFY(device->Capture().AcceptingPictures());

    // The extender's connection comes while the process has no file handle
    // left: the accept fails.
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    NoFileHandlesLeft noHandles;
    QTest::qWait(400);
    const int taken = noHandles.Taken();
    QVERIFY(noHandles.Release());
    QVERIFY(taken > 0);

    // Handles are back: the listener takes the connection that waited.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 5000);
    QVERIFY(device->Capture().PictureListening());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::LostGrabSessionReconnects()
{
    // The extender drops the grab session, then refuses the first new
    // connects: the session comes back on its own while the shell is up.
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    DeviceTimings timings = device->Context().Timings;
    timings.FirstReconnectMs = 200;
    timings.ReconnectLadderMs = { 200, 400 };
    timings.LadderFallbackMs = 400;
    device->SetTimings(timings);
    QSignalSpy grab(&device->Capture(), &KSNDeviceCapture::GrabSessionChanged);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 3, 20000);
    QCOMPARE(grab.size(), 1);
    QCOMPARE(grab.at(0).at(0).toBool(), true);

    QVERIFY(sim.SetPortMode(23, PortMode::Refuse));
    QVERIFY(sim.DropSession(1));
    QTRY_VERIFY(!device->GrabSessionUp());
    QTRY_COMPARE(grab.size(), 2);
    QCOMPARE(grab.at(1).at(0).toBool(), false);
    QTest::qWait(700); // tries that are refused
    QVERIFY(device->Connected());
    // Listening again may need a moment while the refused tries settle.
    QTRY_VERIFY2(sim.SetPortMode(23, PortMode::Listen), qPrintable(sim.ErrorString()));
    QTRY_VERIFY_WITH_TIMEOUT(device->GrabSessionUp(), 5000);
    QTRY_COMPARE(grab.size(), 3);
    QCOMPARE(grab.at(2).at(0).toBool(), true);
    const qsizetype before = receiver.pictures.size();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= before + 3, 20000);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::FrozenExtenderIsNoticed()
{
    // The extender hangs with its connections open: the first silence restarts
    // the capture, the second drops the shell session as lost.
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    CaptureControl::Settings capture = device->Context().Capture;
    capture.PictureWatchdogMs = 600;
    device->SetCaptureSettings(capture);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 3, 20000);
    const int sessions = sim.SessionCount();
    // The sessions the extender had when the shell session was dropped: a
    // busy machine may run through both silences between two looks.
    int sessionsAtDrop = -1;
    QObject watching;
    connect(device.get(), &KSNDevice::BoxDisconnected, &watching, [&] {
        if (sessionsAtDrop < 0)
            sessionsAtDrop = sim.SessionCount();
    });

    sim.SetFrozen(true);
    // The restart opens a new grab session on the frozen extender before the
    // shell session is dropped as lost.
    QTRY_VERIFY_WITH_TIMEOUT(!device->Connected(), 20000);
    QTRY_VERIFY(disconnected.size() >= 1);
    QVERIFY2(sessionsAtDrop > sessions, qPrintable(QString::number(sessionsAtDrop)));
    QVERIFY(!device->GrabSessionUp());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::SilentPicturesKeepAnAnsweringSession()
{
    // The extender answers every line but pushes no picture: the capture is
    // restarted as often as the silence lasts, and the shell session stays.
    ExtenderSim sim(SimAddress);
    PictureKnobs none;
    none.NoPush = true;
    auto device = ConnectToSim(sim, none);
    QVERIFY(device);
    CaptureControl::Settings capture = device->Context().Capture;
    capture.PictureWatchdogMs = 300;
    device->SetCaptureSettings(capture);
    QSignalSpy disconnected(device.get(), &KSNDevice::BoxDisconnected);
    int grabSessions = 0;
    QObject watching;
    connect(&device->Capture(), &KSNDeviceCapture::GrabSessionChanged, &watching,
        [&grabSessions](bool up) { grabSessions += up; });
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    // Each restart is a new grab session; several silences in a row, each
    // waited out longer than the last (a safety net long enough for a busy
    // machine).
    QTRY_VERIFY_WITH_TIMEOUT(grabSessions >= 5, 60000);
    QCOMPARE(disconnected.count(), 0);
    QVERIFY(device->Connected());
    QVERIFY(sim.Sessions().at(0).Open);
    QVERIFY(receiver.pictures.isEmpty());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

namespace {
// An extender that answers every line but whose pushes bring nothing, and its
// device capturing with quick write-offs, its grab sessions counted.
struct SilentCapture
{
    explicit SilentCapture(int watchdogMs)
        : sim(SimAddress)
    {
        PictureKnobs none;
        none.NoPush = true;
        device = ConnectToSim(sim, none);
        if (!device)
            return;
        CaptureControl::Settings capture = device->Context().Capture;
        capture.BatchIdleMs = 100;
        capture.PictureWatchdogMs = watchdogMs;
        device->SetCaptureSettings(capture);
        QObject::connect(&device->Capture(), &KSNDeviceCapture::GrabSessionChanged, &watching,
            [this](bool up) { grabSessions += up; });
        device->AddPictureReceiver(&receiver);
    }
    ~SilentCapture()
    {
        if (!device)
            return;
        device->RemovePictureReceiver(&receiver);
        device->DoClose();
    }
    SilentCapture(const SilentCapture&) = delete;
    SilentCapture& operator=(const SilentCapture&) = delete;

    ExtenderSim sim;
    std::unique_ptr<KSNDevice> device;
    QObject watching;
    int grabSessions = 0;
    Receiver receiver;
};

qsizetype PipeLines(const SessionRecord& session)
{
    return std::count_if(session.Lines.cbegin(), session.Lines.cend(),
        [](const QString& line) { return line.contains(QStringLiteral("| nc ")); });
}
} // namespace

void TestKSNDeviceCapture::SilentExtenderIsAskedLessOften()
{
    // The extender answers every line but its pushes bring nothing: once its
    // first batch is written off it is asked one pair at a time, across the
    // watchdog's restarts, and the first picture brings the normal pace back.
    SilentCapture silent(1600);
    QVERIFY(silent.device);
    ExtenderSim& sim = silent.sim;
    KSNDevice* device = silent.device.get();
    Receiver& receiver = silent.receiver;
    const int& grabSessions = silent.grabSessions;
    QTRY_VERIFY_WITH_TIMEOUT(grabSessions >= 5, 60000);
    // The first grab session was asked for a whole batch; every one that
    // replaced a silent one (all but the newest have ended) only for single
    // pairs, a hundred processes on the extender spared at each restart.
    // The simulator records a session as it takes it, which may come after
    // the device has seen it connect.
    QTRY_VERIFY_WITH_TIMEOUT(sim.Sessions().size() >= 6, 30000);
    const QList<SessionRecord> sessions = sim.Sessions();
    QVERIFY(PipeLines(sessions.at(1)) >= 100);
    for (qsizetype i = 2; i < sessions.size() - 1; ++i) {
        const qsizetype pipes = PipeLines(sessions.at(i));
        QVERIFY2(pipes >= 1 && pipes < 100, qPrintable(QStringLiteral("session %1: %2").arg(i).arg(pipes)));
    }

    // The extender sends again: pictures come, and the pace is the normal one.
    sim.SetPictureKnobs(PacedPictures());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 3, 30000);
    QCOMPARE(device->Capture().BatchesWrittenOff(), 0);
}

void TestKSNDeviceCapture::SilentExtenderIsProbedAndComesBackAtOnce()
{
    // Within one grab session (the watchdog far off), each batch written off
    // is followed by a single pair, not by another hundred; the first picture
    // after the silence brings whole batches again.
    SilentCapture silent(120000);
    QVERIFY(silent.device);
    ExtenderSim& sim = silent.sim;
    KSNDevice* device = silent.device.get();
    Receiver& receiver = silent.receiver;
    const int& grabSessions = silent.grabSessions;
    QTRY_VERIFY_WITH_TIMEOUT(device->Capture().BatchesWrittenOff() >= 5, 60000);
    const auto grabSession = [&sim] {
        const QList<SessionRecord> sessions = sim.Sessions();
        const auto found = std::find_if(sessions.cbegin(), sessions.cend(),
            [](const SessionRecord& session) { return PipeLines(session) > 0; });
        return found == sessions.cend() ? SessionRecord {} : *found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(PipeLines(grabSession()) > 100, 30000);
    // Every pair past the first batch answers a write-off counted before it.
    const qsizetype pipes = PipeLines(grabSession());
    const int writeOffs = device->Capture().BatchesWrittenOff();
    QVERIFY2(pipes <= 100 + writeOffs,
        qPrintable(QStringLiteral("%1 pipes, %2 write-offs").arg(pipes).arg(writeOffs)));
    // A probe is a whole pair: its pipe comes after the grab line.
    const QStringList lines = grabSession().Lines;
    qsizetype lastPipe = lines.size() - 1;
    while (lastPipe >= 0 && !lines.at(lastPipe).contains(QStringLiteral("| nc ")))
        --lastPipe;
    QVERIFY(lastPipe >= 1);
    QVERIFY(lines.at(lastPipe - 1).startsWith(QStringLiteral("echo ")));

    // The extender sends again: a probe brings its first picture, and the
    // pictures after it come from a whole batch.
    sim.SetPictureKnobs(PacedPictures());
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 3, 30000);
    QCOMPARE(device->Capture().BatchesWrittenOff(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(PipeLines(grabSession()) >= pipes + 100, 30000);
    QCOMPARE(grabSessions, 1);
}

void TestKSNDeviceCapture::SlowPictureInTransitKeepsTheCapture()
{
    // Each picture takes longer to arrive than the watchdog's period, its
    // bytes flowing all the while (a slow link, a starved extender): the
    // capture is not restarted under it, and the pictures come.
    ExtenderSim sim(SimAddress);
    PictureKnobs slow;
    slow.ChunkSize = 2048;
    slow.ChunkDelayMs = 50;
    auto device = ConnectToSim(sim, slow);
    QVERIFY(device);
    CaptureControl::Settings capture = device->Context().Capture;
    capture.PictureWatchdogMs = 2000;
    capture.StallTimeoutMs = 10000;
    device->SetCaptureSettings(capture);
    QVERIFY(TestPatternBmp::Make(device->Capture().GrabResolution(), 1).size() / slow.ChunkSize
            * slow.ChunkDelayMs
        > 2 * capture.PictureWatchdogMs);
    int grabSessions = 0;
    QObject watching;
    connect(&device->Capture(), &KSNDeviceCapture::GrabSessionChanged, &watching,
        [&grabSessions](bool up) { grabSessions += up; });
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 2, 60000);
    QCOMPARE(grabSessions, 1);
    // Nor was the batch written off under it: no more pairs piled up behind.
    const QList<SessionRecord> sessions = sim.Sessions();
    QCOMPARE(std::accumulate(sessions.cbegin(), sessions.cend(), qsizetype(0),
                 [](qsizetype sum, const SessionRecord& session) { return sum + PipeLines(session); }),
        qsizetype(100));
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::SlowTileGetsTheNewestPicturesInOrder()
{
    // The GUI thread stalls over the first picture while the extender goes on:
    // the picture thread keeps decoding, and of what piles up the tile gets
    // the newest few, in order.
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    Receiver receiver;
    // The stall lasts until the picture thread has read more than it may keep
    // waiting for the tile, however slowly it goes: what the extender has
    // sent may still wait in the system's buffers on a loaded machine.
    const int more
        = PictureReceiver::Mailbox::MaxPictures + device->Context().Capture.MaxWaitingConnections + 2;
    bool pushedEnough = false;
    receiver.onPicture = [&sim, &device, more, &pushedEnough](int count) {
        if (count != 1)
            return;
        const KSNDeviceCapture& capture = device->Capture();
        const qint64 enough
            = capture.PictureBytesRead() + more * TestPatternBmp::Make(sim.GrabWidth(), 1).size();
        QDeadlineTimer deadline(60000);
        while (capture.PictureBytesRead() < enough && !deadline.hasExpired())
            QThread::msleep(10);
        pushedEnough = capture.PictureBytesRead() >= enough;
    };
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 9, 90000);
    QVERIFY(pushedEnough);
    std::optional<quint32> previous = TestPatternBmp::FrameNumber(receiver.pictures.at(1));
    QVERIFY(previous);
    QVERIFY2(*previous > *TestPatternBmp::FrameNumber(receiver.pictures.at(0)) + 1, "nothing was dropped");
    // In order; mostly one after another, but a starved machine may let the
    // picture thread give a stale waiting picture up for a newer one.
    int gaps = 0;
    for (int i = 2; i < 9; ++i) {
        const std::optional<quint32> frame = TestPatternBmp::FrameNumber(receiver.pictures.at(i));
        QVERIFY(frame);
        QVERIFY2(*frame > *previous, "out of order");
        gaps += *frame != *previous + 1;
        previous = frame;
    }
    QVERIFY2(gaps <= 2, "the queue did not keep the newest pictures together");
    QVERIFY(device->Capture().PicturesDropped() > 0);
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

void TestKSNDeviceCapture::CloseWhileDecodingDeliversNothing_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

void TestKSNDeviceCapture::CloseWhileDecodingDeliversNothing()
{
    // Full-width pictures one after another without a pause: the picture
    // thread is decoding when the device goes.
    QFETCH(bool, destroy);
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim);
    QVERIFY(device);
    device->SetGrabResolution(1920);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.pictures.isEmpty(), 120000);
    const quint16 port = device->Capture().PictureListenerPort();
    QVERIFY(port != 0);
    if (destroy)
        device.reset();
    else
        device->DoClose();
    const qsizetype seen = receiver.pictures.size();
    // The picture thread has stopped the reading once the listener and its
    // connections are closed: what it finished before is posted by then, and
    // handed over once nothing waits in the hand-over.
    QTRY_VERIFY_WITH_TIMEOUT(OwnSocketsOnPort(port).isEmpty(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(PictureHandOver::Pending(), 0, 60000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(receiver.pictures.size(), seen);
    if (device)
        QVERIFY(!device->Capture().PictureListening());
}

void TestKSNDeviceCapture::CloseWhileHandedOverDeliversNothing_data()
{
    CloseWhileDecodingDeliversNothing_data();
}

void TestKSNDeviceCapture::CloseWhileHandedOverDeliversNothing()
{
    // A picture already on its way to the GUI thread when the device goes.
    QFETCH(bool, destroy);
    ExtenderSim sim(SimAddress);
    auto device = ConnectToSim(sim, PacedPictures());
    QVERIFY(device);
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.pictures.isEmpty(), 20000);
    // The event loop does not run here, so the next picture waits in the hand-over.
    QDeadlineTimer deadline(20000);
    while (PictureHandOver::Pending() == 0 && !deadline.hasExpired())
        QThread::msleep(1);
    QVERIFY(PictureHandOver::Pending() > 0);
    if (destroy)
        device.reset();
    else
        device->DoClose();
    const qsizetype seen = receiver.pictures.size();
    const quint64 handOvers = PictureHandOver::HandOvers();
    QTRY_VERIFY_WITH_TIMEOUT(PictureHandOver::HandOvers() > handOvers, 10000);
    QCOMPARE(receiver.pictures.size(), seen);
}

QTEST_GUILESS_MAIN(TestKSNDeviceCapture)
#include "TestKSNDeviceCapture.moc"
