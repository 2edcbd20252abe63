#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <utility>

#include "device/BmpDecoder.h"
#include "device/CaptureControl.h"
#include "device/CaptureImageReceiver.h"
#include "device/KSNDevice.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackAdapter.h"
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

std::unique_ptr<KSNDevice> MakeDevice(int index, const QString& address)
{
    auto device = std::make_unique<KSNDevice>(index);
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
    device.SetConnectLite(true);
    device.SetParametersLoadedHandler([loaded](KSNDevice*) { *loaded = true; });
    device.ConnectNow();
    return QTest::qWaitFor([&loaded] { return *loaded; }, 15000);
}

// Sends bytes to the listener from the given address over one connection, then closes.
struct RawPush
{
    QTcpSocket socket;
    bool closed = false;

    RawPush(const QString& from, quint16 port, const QByteArray& bytes, bool closeAfter = true)
    {
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.bind(QHostAddress(from));
        QObject::connect(&socket, &QTcpSocket::connected, [this, bytes, closeAfter] {
            socket.write(bytes);
            if (closeAfter)
                socket.disconnectFromHost();
        });
        socket.connectToHost(QHostAddress(PcAddress), port);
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

private:
    void StartRawDevice(KSNDevice& device, Receiver& receiver);
};

void TestKSNDeviceCapture::initTestCase()
{
    CaptureControl::Defaults().StallTimeoutMs = 400;
    // The listeners take free ports of this test's address, never the program's.
    const quint16 base = FreePortBlock(QHostAddress(PcAddress), 2);
    QVERIFY(base != 0);
    CaptureControl::Defaults().ReceiverBasePort = base;
    CaptureControl::Defaults().TransmitterBasePort = base;
}

namespace {
// The grab line naming the first device's listener.
QString NcLine()
{
    return QStringLiteral("cat /dev/videoip | nc 127.0.32.1 %1")
        .arg(CaptureControl::Defaults().ReceiverBasePort);
}

// The listener of the device with index 1.
quint16 SecondListener()
{
    return quint16(CaptureControl::Defaults().ReceiverBasePort + 1);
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
    const CaptureControl::Settings moved
        = std::exchange(CaptureControl::Defaults(), CaptureControl::Settings {});
    const std::optional<quint16> actual = CaptureControl::ListenerPort(transmitter, index);
    CaptureControl::Defaults() = moved;
    QCOMPARE(actual ? int(*actual) : -1, port);
}

void TestKSNDeviceCapture::GrabsFromSimulatedExtender()
{
    ExtenderSim sim(SimAddress);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(0, SimAddress);
    QVERIFY(ConnectLiteAndWait(*device));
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
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(0, SimAddress);
    QVERIFY(ConnectLiteAndWait(*device));

    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 10, 20000);
    QCOMPARE(device->GrabSessionUnreadBytes(), qint64(0));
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
    QVERIFY(!device->PictureListening());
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
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(0, SimAddress);
    QVERIFY(ConnectLiteAndWait(*device));

    const qint64 batchBytes = 100
        * (QByteArray("echo 320 1 > /dev/videoip\n").size() + (NcLine() + QLatin1Char('\n')).toUtf8().size());
    qint64 handedAt99 = -1;
    qint64 handedAt98 = -1;
    Receiver receiver;
    receiver.onPicture = [&](int count) {
        const qint64 handed = device->GrabCommandBytes();
        if (count == 98)
            handedAt98 = handed;
        if (count == 99)
            handedAt99 = handed;
    };
    device->AddPictureReceiver(&receiver);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.pictures.size() >= 101, 90000);
    QCOMPARE(handedAt98, batchBytes);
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
    sim.SetPictureKnobs(cut);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(0, SimAddress);
    QVERIFY(ConnectLiteAndWait(*device));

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
    device.RestartCapture(); // the shell is down: started by hand
    QVERIFY(device.PictureListening());
    QCOMPARE(device.PictureListenerAddress(), QHostAddress(PcAddress));
}

void TestKSNDeviceCapture::BadPicturesNeverBlockTheNext_data()
{
    QTest::addColumn<QByteArray>("bad");
    const QByteArray good = TestPatternBmp::Make(64, 1);
    QTest::newRow("truncated") << good.first(good.size() / 2);
    QTest::newRow("headers only") << good.first(54);
    QTest::newRow("not a BMP") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello");
    QTest::newRow("absurd size") << [] {
        QByteArray b = TestPatternBmp::Make(64, 1).first(54);
        qToLittleEndian<quint32>(200000, b.data() + 18);
        return b;
    }();
}

void TestKSNDeviceCapture::BadPicturesNeverBlockTheNext()
{
    QFETCH(QByteArray, bad);
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    StartRawDevice(*device, receiver);

    RawPush first(RawAddress, SecondListener(), bad);
    QTRY_VERIFY(first.closed);
    const QByteArray good = TestPatternBmp::Make(96, 7);
    // Bytes behind the picture are not part of it.
    RawPush second(RawAddress, SecondListener(), good + QByteArray("trailing garbage"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
    QCOMPARE(receiver.pictures.at(0).size(), QSize(96, 54));
    QCOMPARE(TestPatternBmp::FrameNumber(receiver.pictures.at(0)), std::optional<quint32>(7));
    QTest::qWait(100);
    QCOMPARE(receiver.pictures.size(), 1);
    QVERIFY(device->PictureListening());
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
        RawPush bad(RawAddress, device->PictureListenerPort(), QByteArray("not a picture at all"));
        QTRY_VERIFY(bad.closed);
    }
    RawPush good(RawAddress, device->PictureListenerPort(), TestPatternBmp::Make(64, 5));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.pictures.size(), 1, 10000);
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
    device->RestartCapture();
    QVERIFY(device->PictureListening());
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!device->PictureListening(), 10000);
    device->DoClose();
}

void TestKSNDeviceCapture::LastReceiverLeavingClosesListener()
{
    auto device = MakeDevice(1, RawAddress);
    Receiver receiver;
    Receiver other;
    StartRawDevice(*device, receiver);
    device->AddPictureReceiver(&other);
    QCOMPARE(device->PictureReceiverCount(), 2);
    device->RemovePictureReceiver(&receiver);
    QVERIFY(device->PictureListening());
    device->RemovePictureReceiver(&receiver); // not there any more: nothing changes
    QVERIFY(device->PictureListening());
    device->RemovePictureReceiver(&other);
    QVERIFY(!device->PictureListening());
    QCOMPARE(device->PictureReceiverCount(), 0);
    // Nobody listens any more: the extender's connection is refused.
    RawPush push(RawAddress, SecondListener(), TestPatternBmp::Make(64, 1));
    QTRY_COMPARE(push.socket.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(receiver.pictures.isEmpty() && other.pictures.isEmpty());
    device->DoClose();
}

void TestKSNDeviceCapture::InitializeCaptureTwiceKeepsOneSession()
{
    ExtenderSim sim(SimAddress);
    QVERIFY2(sim.Start(), qPrintable(sim.ErrorString()));
    auto device = MakeDevice(0, SimAddress);
    QVERIFY(ConnectLiteAndWait(*device));
    Receiver receiver;
    device->AddPictureReceiver(&receiver);
    device->RestartCapture();
    QVERIFY(device->PictureListening());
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
    QVERIFY(!device->PictureListening());
    QVERIFY(device->GrabSessionClosed());
    device->RemovePictureReceiver(&receiver);
    device->DoClose();
}

QTEST_GUILESS_MAIN(TestKSNDeviceCapture)
#include "TestKSNDeviceCapture.moc"
