// The firmware upload: the POST on the wire and its statuses, against the
// simulated extender's web server.
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "device/DeviceTimings.h"
#include "device/FirmwareUpload.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/ThreadPoolManager.h"
#include "tests/support/BusyPool.h"
#include "tests/support/LoadedDevice.h"
#include "tests/support/TestFiles.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// The simulator's web server and the upload timings are both set to this port, so the URL carries
// ":18080".
constexpr quint16 kHttpPort = 18080; // on this test's own addresses only

QString Address(int host)
{
    return QStringLiteral("127.0.16.%1").arg(host); // 127.0.16.1 - 127.0.16.99
}

// Short waits (1 s stall, 2 s connect, 20 ms progress polling) let the stalled and refused rows
// end quickly.
UploadTimings TestUploadTimings()
{
    UploadTimings t;
    t.HttpPort = kHttpPort;
    t.FirmwareStallMs = 1000;
    t.FirmwareConnectTimeoutMs = 2000;
    t.FirmwareProgressMs = 20;
    return t;
}

// Sim is declared first, so it is destroyed after Device.
struct Rig
{
    std::unique_ptr<ExtenderSim> Sim;
    std::unique_ptr<KSNDevice> Device;
};

// A simulator with its web server as the knobs say, and a device logged in to it.
Rig Connected(int host, UploadKnobs knobs)
{
    Rig rig;
    rig.Sim = std::make_unique<ExtenderSim>(Address(host));
    // The port is overwritten here, so the simulator always listens where TestUploadTimings points
    // the device.
    knobs.HttpPort = kHttpPort;
    rig.Sim->SetUploadKnobs(knobs);
    // If the simulator fails to start, the function logs a warning and returns an empty Rig. The
    // caller's QVERIFY on rig.Device then fails the test.
    if (!rig.Sim->Start()) {
        qWarning().noquote() << "simulator on" << Address(host) << "did not start:" << rig.Sim->ErrorString();
        return {};
    }
    rig.Device = LoadedDevice::Connect(Address(host), LoadedDevice::Timings(), 0);
    // Upload timings are set only on a device that connected.
    if (rig.Device)
        rig.Device->Uploads().SetTimings(TestUploadTimings());
    return rig;
}

// Random contents mean a byte-for-byte compare catches any change, reordering or truncation of the
// file part.
QByteArray RandomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}
} // namespace

class TestFirmwareUpload : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void UrlFor_data();
    void UrlFor();
    void Outcomes_data();
    void Outcomes();
    void EmptyPathQueuesNothing();
    void NotAnIPv4AddressIsRefused();
    void SecondRequestWhileRunningIsRefused();
    void SecondRequestWhileQueuedIsRefused();
    void CloseStopsTheUploadAndItsReport();
    void CloseCancelsAQueuedTransfer();

private:
    QTemporaryDir m_dir;
};

void TestFirmwareUpload::cleanupTestCase()
{
    // Nothing of the tests still runs when the process ends.
    QVERIFY(BusyPool::WaitIdle());
    ThreadPoolManager::Stop();
}

// Port 80 is left out of the URL and any other port is written out. Anything that is not a dotted
// four-part IPv4 address gives no URL at all.
void TestFirmwareUpload::UrlFor_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("url");
    QTest::newRow("port 80") << QStringLiteral("192.168.1.20") << 80
                             << QStringLiteral("http://192.168.1.20/cgi-bin/astfwup.cgi");
    QTest::newRow("other port") << QStringLiteral("10.0.0.5") << 8080
                                << QStringLiteral("http://10.0.0.5:8080/cgi-bin/astfwup.cgi");
    QTest::newRow("three parts") << QStringLiteral("10.0.0") << 80 << QString();
    QTest::newRow("octet too big") << QStringLiteral("10.0.0.256") << 80 << QString();
    QTest::newRow("host name") << QStringLiteral("extender.local") << 80 << QString();
    QTest::newRow("path smuggled") << QStringLiteral("10.0.0.5/x?") << 80 << QString();
    QTest::newRow("IPv6") << QStringLiteral("::1") << 80 << QString();
    QTest::newRow("empty") << QString() << 80 << QString();
}

void TestFirmwareUpload::UrlFor()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, url);
    // value_or maps a refused address to an empty string, which the refused rows expect.
    QCOMPARE(FirmwareUpload::UrlFor(address, static_cast<quint16>(port)).value_or(QString()), url);
}

void TestFirmwareUpload::Outcomes_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("http");
    // The status column holds the exact value the upload must report; -1 skips that check and
    // leaves only the classification.
    QTest::addColumn<int>("size"); // -1: no such file
    QTest::addColumn<qint64>("status");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("stored"); // the extender got the whole form
    using O = FirmwareUpload::Outcome;
    QTest::newRow("success") << int(HttpFault::None) << true << 300000 << qint64(0) << int(O::Success)
                             << true;
    QTest::newRow("empty file") << int(HttpFault::None) << true << 0 << qint64(0) << int(O::Success) << true;
    QTest::newRow("404") << int(HttpFault::NotFound) << true << 5000 << qint64(1404) << int(O::HttpError)
                         << true;
    QTest::newRow("500") << int(HttpFault::ServerError) << true << 5000 << qint64(1500) << int(O::HttpError)
                         << true;
    QTest::newRow("stalled server") << int(HttpFault::Stall) << true << 5000 << qint64(28) << int(O::TimedOut)
                                    << true;
    QTest::newRow("reset") << int(HttpFault::Reset) << true << 300000 << qint64(-1) << int(O::ConnectionLost)
                           << false;
    QTest::newRow("refused") << int(HttpFault::None) << false << 5000 << qint64(7) << int(O::Refused)
                             << false;
    // With size -1 no file is written, so the upload must fail reading it before any POST is sent.
    QTest::newRow("missing file") << int(HttpFault::None) << true << -1 << qint64(26)
                                  << int(O::FileUnreadable) << false;
}

void TestFirmwareUpload::Outcomes()
{
    QFETCH(int, fault);
    QFETCH(bool, http);
    QFETCH(int, size);
    QFETCH(qint64, status);
    QFETCH(int, outcome);
    QFETCH(bool, stored);
    static int host = 10;
    UploadKnobs knobs;
    knobs.HttpEnabled = http;
    knobs.Fault = static_cast<HttpFault>(fault);
    Rig rig = Connected(++host, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());

    // The file sits in a folder: only its own name goes on the wire.
    const QString folder = m_dir.filePath(QStringLiteral("row%1/images").arg(host));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/image-1.2.bin");
    // Clamped to 0 so the missing-file row builds an empty array instead of one with a negative
    // size.
    const QByteArray bytes = RandomBytes(std::max(size, 0));
    if (size >= 0)
        QVERIFY(TestFiles::Write(path, bytes));

    QSignalSpy complete(&rig.Device->Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    // A true return means the upload was accepted, and the device's work task becomes
    // FirmwareUpload.
    QVERIFY(rig.Device->Uploads().UpdateFirmware(path));
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::FirmwareUpload));
    QVERIFY(complete.wait(15000));
    const qint64 got = complete.at(0).at(0).toLongLong();
    if (status >= 0)
        QCOMPARE(got, status);
    QCOMPARE(int(FirmwareUpload::Classify(got)), outcome);
    QCOMPARE(rig.Device->Uploads().FWUpdateStatus(), got);
    // After the report, ThreadDone is expected to still be false.
    QCOMPARE(rig.Device->Uploads().ThreadDone(), false);
    // One report per upload.
    QTest::qWait(300);
    QCOMPARE(complete.count(), 1);

    // The shell lines go first, in order.
    const QStringList lines = rig.Sim->Transcript(0);
    // The login's commands come first. The three clean-up commands must follow one another,
    // starting at "cd /share".
    const int cd = static_cast<int>(lines.indexOf(QStringLiteral("cd /share")));
    QVERIFY(cd >= 0);
    QCOMPARE(lines.mid(cd, 3),
        (QStringList { QStringLiteral("cd /share"), QStringLiteral("rm splashimage*"),
            QStringLiteral("cd /usr/local/bin") }));

    const QList<FirmwarePost> posts = rig.Sim->FirmwarePosts();
    // The refused, reset and missing-file rows must leave no recorded POST.
    if (!stored) {
        QVERIFY(posts.isEmpty());
    } else {
        QCOMPARE(posts.size(), 1);
        const FirmwarePost& post = posts.first();
        QCOMPARE(post.Method, QStringLiteral("POST"));
        QCOMPARE(post.Path, QStringLiteral("/cgi-bin/astfwup.cgi"));
        QVERIFY(post.ContentType.startsWith("multipart/form-data"));
        // The form has one part, "fwfile", whose file name has no folder.
        QCOMPARE(post.Parts, 1);
        QCOMPARE(post.PartName, QByteArray("fwfile"));
        QCOMPARE(post.FileName, QByteArray("image-1.2.bin"));
        QCOMPARE(post.FileBytes.size(), bytes.size());
        QVERIFY(post.FileBytes == bytes);
        // The simulator also stores the file under its upload folder, and that copy must match the
        // sent bytes.
        QCOMPARE(TestFiles::Read(rig.Sim->UploadFolder() + QStringLiteral("/firmware/image-1.2.bin")), bytes);
    }
    rig.Device->DoClose();
}

void TestFirmwareUpload::EmptyPathQueuesNothing()
{
    KSNDevice device(0);
    device.SetIPAddress(Address(60));
    device.SetWorkToDo(KSNDevice::WorkTasks::Idle);
    QSignalSpy complete(&device.Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    // An empty path is refused outright: no file is kept, the task stays Idle, and no report
    // follows.
    QVERIFY(!device.Uploads().UpdateFirmware(QString()));
    QCOMPARE(device.Uploads().FirmwareFile(), QString());
    QCOMPARE(device.WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QTest::qWait(200);
    QCOMPARE(complete.count(), 0);
    device.DoClose();
}

void TestFirmwareUpload::NotAnIPv4AddressIsRefused()
{
    KSNDevice device(0);
    device.Uploads().SetTimings(TestUploadTimings());
    // The address carries a path and a query. The upload must refuse it as BadAddress rather than
    // post to another script.
    device.SetIPAddress(QStringLiteral("127.0.16.61/cgi-bin/other.cgi?"));
    const QString path = m_dir.filePath(QStringLiteral("bad-address.bin"));
    QVERIFY(TestFiles::Write(path, "abc"));
    QSignalSpy complete(&device.Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    QVERIFY(device.Uploads().UpdateFirmware(path));
    QVERIFY(complete.wait(5000));
    QCOMPARE(complete.at(0).at(0).toLongLong(), FirmwareUpload::BadAddress);
    QCOMPARE(FirmwareUpload::Classify(FirmwareUpload::BadAddress), FirmwareUpload::Outcome::BadAddress);
    // Not even the clean-up before a transfer waits for the shell.
    QCOMPARE(device.Session().Login().Queued(), QStringList());
    device.DoClose();
}

void TestFirmwareUpload::SecondRequestWhileRunningIsRefused()
{
    UploadKnobs knobs;
    knobs.HttpEnabled = true;
    // The stall keeps the first upload running long enough for the second request to meet it.
    knobs.Fault = HttpFault::Stall;
    Rig rig = Connected(62, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QString path = m_dir.filePath(QStringLiteral("twice.bin"));
    QVERIFY(TestFiles::Write(path, RandomBytes(1000)));
    QSignalSpy complete(&rig.Device->Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    QVERIFY(rig.Device->Uploads().UpdateFirmware(path));
    // Waits until the POST has reached the simulator, so the second call comes while the transfer
    // runs.
    QTRY_VERIFY_WITH_TIMEOUT(rig.Sim->FirmwarePosts().size() == 1, 5000);
    QVERIFY(!rig.Device->Uploads().UpdateFirmware(path));
    QVERIFY(complete.wait(10000));
    QTest::qWait(300);
    // Only one report and one POST: the refused second request sends nothing.
    QCOMPARE(complete.count(), 1);
    QCOMPARE(rig.Sim->FirmwarePosts().size(), 1);
    rig.Device->DoClose();
}

void TestFirmwareUpload::SecondRequestWhileQueuedIsRefused()
{
    UploadKnobs knobs;
    knobs.HttpEnabled = true;
    Rig rig = Connected(65, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QString first = m_dir.filePath(QStringLiteral("first.bin"));
    const QString second = m_dir.filePath(QStringLiteral("second.bin"));
    const QByteArray bytes = RandomBytes(1000);
    QVERIFY(TestFiles::Write(first, bytes));
    QVERIFY(TestFiles::Write(second, RandomBytes(500)));
    QSignalSpy complete(&rig.Device->Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    QSignalSpy refused(&rig.Device->Uploads(), &KSNDeviceUploads::CommandRefused);

    // Every worker busy: the first upload waits in the queue, not started.
    auto busy = std::make_unique<BusyPool>();
    // With every worker held, the first upload is accepted but cannot start.
    QVERIFY(busy->WaitAllHeld());
    QVERIFY(rig.Device->Uploads().UpdateFirmware(first));
    // The second is told no, and says why; the first keeps its file.
    QVERIFY(!rig.Device->Uploads().UpdateFirmware(second));
    QCOMPARE(refused.count(), 1);
    const QString why = refused.at(0).at(0).toString();
    // The refusal text names the refused file and the waiting one, and says the first is waiting
    // to start.
    QVERIFY2(why.startsWith(QStringLiteral("Firmware file \"%1\"").arg(second)) && why.contains(first)
            && why.contains(QStringLiteral("waiting to start")),
        qPrintable(why));
    QCOMPARE(rig.Device->Uploads().FirmwareFile(), first);
    // Freeing the workers lets the queued first upload run.
    busy.reset();

    QVERIFY(complete.wait(15000));
    QCOMPARE(FirmwareUpload::Classify(complete.at(0).at(0).toLongLong()), FirmwareUpload::Outcome::Success);
    QCOMPARE(rig.Sim->FirmwarePosts().size(), 1);
    QCOMPARE(rig.Sim->FirmwarePosts().at(0).FileName, QByteArray("first.bin"));
    QVERIFY(rig.Sim->FirmwarePosts().at(0).FileBytes == bytes);
    // Once the first is done the next one is taken.
    QVERIFY(rig.Device->Uploads().UpdateFirmware(second));
    QTRY_COMPARE_WITH_TIMEOUT(complete.count(), 2, 15000);
    QCOMPARE(rig.Sim->FirmwarePosts().size(), 2);
    QCOMPARE(rig.Sim->FirmwarePosts().at(1).FileName, QByteArray("second.bin"));
    QCOMPARE(refused.count(), 1);
    rig.Device->DoClose();
}

void TestFirmwareUpload::CloseStopsTheUploadAndItsReport()
{
    UploadKnobs knobs;
    knobs.HttpEnabled = true;
    knobs.Fault = HttpFault::Stall;
    Rig rig = Connected(63, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    UploadTimings slow = TestUploadTimings();
    // A 60 s stall wait keeps the transfer hanging until DoClose ends it.
    slow.FirmwareStallMs = 60000;
    rig.Device->Uploads().SetTimings(slow);
    const QString path = m_dir.filePath(QStringLiteral("closed.bin"));
    QVERIFY(TestFiles::Write(path, RandomBytes(2000)));
    QSignalSpy complete(&rig.Device->Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    QVERIFY(rig.Device->Uploads().UpdateFirmware(path));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Sim->FirmwarePosts().size() == 1, 5000);
    rig.Device->DoClose();
    QTest::qWait(1500);
    // A close in the middle of a transfer ends it without any report.
    QCOMPARE(complete.count(), 0);
    // The device may go while the worker winds down.
    rig.Device.reset();
    QTest::qWait(300);
}

void TestFirmwareUpload::CloseCancelsAQueuedTransfer()
{
    UploadKnobs knobs;
    knobs.HttpEnabled = true;
    Rig rig = Connected(64, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QString path = m_dir.filePath(QStringLiteral("queued.bin"));
    QVERIFY(TestFiles::Write(path, RandomBytes(1000)));

    // Every worker busy: the transfer waits in the queue.
    BusyPool busy;
    QVERIFY(busy.WaitAllHeld());
    QSignalSpy complete(&rig.Device->Uploads(), &KSNDeviceUploads::FirmwareUploadComplete);
    // The device's own task waits too; the transfer is queued as its task would.
    QVERIFY(rig.Device->Uploads().UpdateFirmware(path));
    // Called on the test thread while every worker is still held, so the transfer's own work item
    // joins the queue.
    rig.Device->Uploads().FWUpdateMethod();
    QTest::qWait(50);
    // Closing before the workers are released means the queued transfer is cancelled before it can
    // start.
    rig.Device->DoClose();
    busy.Release();
    // The device may go at once: the cancelled transfer never starts.
    rig.Device.reset();
    // A second is long enough for a transfer that started to reach the simulator; none may arrive.
    QTest::qWait(1000);
    QVERIFY(rig.Sim->FirmwarePosts().isEmpty());
    QCOMPARE(complete.count(), 0);
}

// Unlike the other test files, this one runs under a full application object.
QTEST_MAIN(TestFirmwareUpload)
#include "TestFirmwareUpload.moc"
