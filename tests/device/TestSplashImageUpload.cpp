// The splash picture push to the extender's nc listener, and its display.
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceLoad.h"
#include "device/KSNDeviceSession.h"
#include "device/KSNDeviceUploads.h"
#include "device/SplashImageUpload.h"
#include "device/ThreadPoolManager.h"
#include "device/session/TCPSocketPlus.h"
#include "tests/support/TestFiles.h"
#include "tools/extender-sim/ExtenderSim.h"

namespace {
// Each test passes its own host number, so each simulator listens on an address of its own and
// tests run one after another cannot meet leftover sessions.
QString Address(int host)
{
    return QStringLiteral("127.0.16.%1").arg(130 + host); // 127.0.16.130 - 127.0.16.199
}

// Short connect timings that the timing checks below rely on: 100 ms poll, 200 ms pause, 1500 ms
// limit.
UploadTimings TestUploadTimings()
{
    UploadTimings t;
    t.SplashConnectPollMs = 100;
    t.SplashConnectPauseMs = 200;
    t.SplashConnectLimitMs = 1500;
    return t;
}

// Sim is declared first, so it is destroyed last and the Device goes before the simulator it talks
// to.
struct Rig
{
    std::unique_ptr<ExtenderSim> Sim;
    std::unique_ptr<KSNDevice> Device;
};

std::unique_ptr<KSNDevice> NewDevice(int host)
{
    // All of the device's timings shrunk to a hundredth, then connect and login cut to 300 ms
    // each. The watchdog is set to 60 s.
    DeviceTimings timings = DeviceTimings().Scaled(0.01);
    timings.ConnectTimeoutMs = 300;
    timings.LoginGraceMs = 300;
    timings.WatchdogMs = 60000;
    auto device = std::make_unique<KSNDevice>(0);
    device->SetTimings(timings);
    device->Uploads().SetTimings(TestUploadTimings());
    device->SetIPAddress(Address(host));
    // Connects with the short load that Connected waits on below.
    device->Load().SetConnectLite(true);
    return device;
}

// A simulator and a device logged in to it.
Rig Connected(int host, const UploadKnobs& knobs = {})
{
    Rig rig;
    rig.Sim = std::make_unique<ExtenderSim>(Address(host));
    rig.Sim->SetUploadKnobs(knobs);
    // An empty Rig with a null Device is the failure case. Every caller checks rig.Device before
    // using it.
    if (!rig.Sim->Start())
        return {};
    rig.Device = NewDevice(host);
    rig.Device->Session().ConnectNow();
    // The short load ends on the shell's first answer, the banner, which can
    // come before the simulator has read the load's two line feeds; a test
    // that counts the lines sent from here on must count only its own.
    const ExtenderSim* sim = rig.Sim.get();
    const KSNDevice* device = rig.Device.get();
    if (!QTest::qWaitFor(
            [sim, device] { return device->Load().AreParametersLoaded() && sim->Transcript(0).size() >= 2; },
            5000))
        return {};
    return rig;
}

// Only whole 4-byte words are filled (size / 4 of them), so the sizes used here are multiples of
// 4. A size of 0 fills nothing.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Counts the nc lines the simulator got on all sessions. A count of 0 shows no listener command
// was ever sent.
int NcLines(const ExtenderSim& sim)
{
    int count = 0;
    for (const QString& line : sim.AllLines())
        count += line.startsWith(QStringLiteral("nc ")) ? 1 : 0;
    return count;
}
} // namespace

class TestSplashImageUpload : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase();
    void PushStoresTheFile_data();
    void PushStoresTheFile();
    void VariantPushes();
    void RefusedNames_data();
    void RefusedNames();
    void NoPictureSendsNothing();
    void MissingFileSendsNothing();
    void ListenerClosingEarlyIsAFailure();
    void NothingListeningGivesUp();
    void VariantGivesUpAfterItsLimit();
    void ConnectLoopTriesTwice();
    void ConnectLoopNeverGoesOutUnbound();
    void CloseStopsThePush();
    void DisplayLines_data();
    void DisplayLines();
    void ShowThenHide();
    void UnsafeNumberIsNotShown();
    void ShowTaskFromThePool_data();
    void ShowTaskFromThePool();

private:
    QTemporaryDir m_dir;
};

void TestSplashImageUpload::cleanupTestCase()
{
    // ShowTaskFromThePool queues work on the shared pool, which is stopped once all tests have
    // run.
    ThreadPoolManager::Stop();
}

void TestSplashImageUpload::PushStoresTheFile_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("picture") << 200000;
    QTest::newRow("empty file") << 0;
}

void TestSplashImageUpload::PushStoresTheFile()
{
    QFETCH(int, size);
    // The static persists across data rows, so each row gets a fresh simulator: host 2, then 3.
    static int host = 1;
    Rig rig = Connected(++host);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QByteArray bytes = RandomBytes(size);
    const QString path = m_dir.filePath(QStringLiteral("push%1.jpg").arg(host));
    QVERIFY(TestFiles::Write(path, bytes));
    rig.Device->Uploads().SetSplashImageFile(path);
    // The task is set so the test can see a Sent result clear it to Idle.
    rig.Device->SetWorkToDo(KSNDevice::WorkTasks::SplashUploadStart);

    QSignalSpy start(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadStart);
    QSignalSpy progress(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadProgress);
    QSignalSpy finished(&rig.Device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    // StartSplashUpload answers Pending at once, and ImageUploadStart has already been emitted by
    // the time it returns.
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), false),
        int(SplashImageUpload::Pending));
    QCOMPARE(start.count(), 1);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(SplashImageUpload::Sent));
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));

    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->ListenerRecords().size(), 1, 5000);
    const ListenerRecord record = rig.Sim->ListenerRecords().first();
    QCOMPARE(record.Name, QStringLiteral("splashimage3.jpg"));
    QVERIFY(!record.Dropped);
    QCOMPARE(record.Bytes.size(), bytes.size());
    QVERIFY(record.Bytes == bytes);
    QCOMPARE(TestFiles::Read(rig.Sim->UploadFolder() + QStringLiteral("/share/splashimage3.jpg")), bytes);
    // The listener is started with nc on port 5000, and its output goes into /share under the
    // requested name.
    QVERIFY(rig.Sim->AllLines().contains(QStringLiteral("nc -l -p 5000 > /share/splashimage3.jpg")));

    if (size > 0) {
        QVERIFY(progress.count() > 0);
        for (const QList<QVariant>& event : std::as_const(progress)) {
            QVERIFY(event.at(0).toLongLong() >= 0);
            // Each progress event's second value stays between 0 and the file size.
            QVERIFY(event.at(1).toLongLong() >= 0 && event.at(1).toLongLong() <= size);
        }
        // After a push of any bytes, the last progress event's second value is 0.
        QCOMPARE(progress.last().at(1).toLongLong(), 0);
    }
    // Gives a second finished signal time to arrive if one were coming. Exactly one must be seen.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    rig.Device->DoClose();
}

void TestSplashImageUpload::VariantPushes()
{
    Rig rig = Connected(10);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QByteArray bytes = RandomBytes(50000);
    const QString path = m_dir.filePath(QStringLiteral("variant.jpg"));
    QVERIFY(TestFiles::Write(path, bytes));
    rig.Device->Uploads().SetSplashImageFile(path);
    QSignalSpy start(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadStart);
    QSignalSpy curlStart(&rig.Device->Uploads(), &KSNDeviceUploads::CurlUploadStart);
    QSignalSpy finished(&rig.Device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    // With the second argument true, the push reports CurlUploadStart instead of ImageUploadStart.
    // The listener still gets the same bytes.
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("splashimage4.jpg"), true),
        int(SplashImageUpload::Pending));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(SplashImageUpload::Sent));
    QCOMPARE(start.count(), 0);
    QCOMPARE(curlStart.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->ListenerRecords().size(), 1, 5000);
    QVERIFY(rig.Sim->ListenerRecords().first().Bytes == bytes);
    rig.Device->DoClose();
}

void TestSplashImageUpload::RefusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << QStringLiteral("../etc/passwd");
    QTest::newRow("folder") << QStringLiteral("a/b.jpg");
    QTest::newRow("hidden") << QStringLiteral(".profile");
    QTest::newRow("space") << QStringLiteral("a b.jpg");
    QTest::newRow("command") << QStringLiteral("x.jpg;reboot");
    QTest::newRow("substitution") << QStringLiteral("$(reboot).jpg");
    QTest::newRow("redirect") << QStringLiteral("x.jpg>y");
    QTest::newRow("empty") << QString();
    // One character over MaxFileNameLength. The check at 988 shows that exactly MaxFileNameLength
    // is still accepted.
    QTest::newRow("one past the length bound") << QString(SplashImageUpload::MaxFileNameLength + 1, 'a');
    // A very long name, to check that the refusal message stays short rather than echoing the
    // name.
    QTest::newRow("10 kB") << QString(10240, 'A');
}

void TestSplashImageUpload::RefusedNames()
{
    QFETCH(QString, name);
    static int host = 20;
    Rig rig = Connected(++host);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    const QString path = m_dir.filePath(QStringLiteral("refused.jpg"));
    QVERIFY(TestFiles::Write(path, "picture"));
    rig.Device->Uploads().SetSplashImageFile(path);
    QSignalSpy start(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadStart);
    QSignalSpy refused(rig.Device.get(), &KSNDevice::CommandRefused);
    // Both forms refuse the name before anything goes out, and each refusal emits CommandRefused,
    // hence the count of 2 below.
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(name, false), int(SplashImageUpload::BadName));
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(name, true), int(SplashImageUpload::BadName));
    // Told, not only returned; the message stays short whatever the name.
    QCOMPARE(refused.count(), 2);
    const QString message = refused.at(0).at(0).toString();
    QVERIFY(message.size() < 400);
    // Says once that nothing went out.
    QVERIFY2(message.endsWith(QStringLiteral("or \"-\". Nothing was sent.")), qPrintable(message));
    QTest::qWait(100);
    // After a short wait, no nc line and no start signal show that nothing reached the extender.
    QCOMPARE(NcLines(*rig.Sim), 0);
    QCOMPARE(start.count(), 0);
    // Letters, digits, underscore, hyphen and one dot make a plain name.
    QVERIFY(SplashImageUpload::IsPlainFileName(QStringLiteral("splash_image-3.jpg")));
    QVERIFY(SplashImageUpload::IsPlainFileName(QString(SplashImageUpload::MaxFileNameLength, 'a')));
    rig.Device->DoClose();
}

void TestSplashImageUpload::NoPictureSendsNothing()
{
    Rig rig = Connected(40);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // No splash file was ever set, so both forms answer NoPicture and leave the task as it was.
    rig.Device->SetWorkToDo(KSNDevice::WorkTasks::SplashUploadStart);
    QSignalSpy start(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadStart);
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), false),
        int(SplashImageUpload::NoPicture));
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), true),
        int(SplashImageUpload::NoPicture));
    QTest::qWait(100);
    QCOMPARE(start.count(), 0);
    QCOMPARE(NcLines(*rig.Sim), 0);
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::SplashUploadStart));
    rig.Device->DoClose();
}

void TestSplashImageUpload::MissingFileSendsNothing()
{
    Rig rig = Connected(41);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // A path to a file that does not exist gives PictureUnreadable, and no listener command is
    // sent.
    rig.Device->Uploads().SetSplashImageFile(m_dir.filePath(QStringLiteral("no-such-picture.jpg")));
    QSignalSpy start(&rig.Device->Uploads(), &KSNDeviceUploads::ImageUploadStart);
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), false),
        int(SplashImageUpload::PictureUnreadable));
    QTest::qWait(100);
    QCOMPARE(start.count(), 0);
    QCOMPARE(NcLines(*rig.Sim), 0);
    rig.Device->DoClose();
}

void TestSplashImageUpload::ListenerClosingEarlyIsAFailure()
{
    UploadKnobs knobs;
    // The simulator's listener closes early, so the push cannot complete.
    knobs.ListenerCloseAfter = 1000;
    Rig rig = Connected(42, knobs);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // More than the sockets' buffers hold, so bytes are still being sent when it goes.
    const QString path = m_dir.filePath(QStringLiteral("large.jpg"));
    QVERIFY(TestFiles::Write(path, RandomBytes(32 * 1024 * 1024)));
    rig.Device->Uploads().SetSplashImageFile(path);
    rig.Device->SetWorkToDo(KSNDevice::WorkTasks::SplashUploadStart);
    QSignalSpy finished(&rig.Device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    QCOMPARE(rig.Device->Uploads().StartSplashUpload(QStringLiteral("large.jpg"), false),
        int(SplashImageUpload::Pending));
    QVERIFY(finished.wait(20000));
    // On SendFailed the task is left at SplashUploadStart, unlike the Sent case, which clears it
    // to Idle.
    QCOMPARE(finished.at(0).at(0).toInt(), int(SplashImageUpload::SendFailed));
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::SplashUploadStart));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->ListenerRecords().size(), 1, 5000);
    // The listener's record marks the transfer as dropped.
    QVERIFY(rig.Sim->ListenerRecords().first().Dropped);
    rig.Device->DoClose();
}

void TestSplashImageUpload::NothingListeningGivesUp()
{
    // No extender at all: the listener line waits in the queue, nothing accepts.
    auto device = NewDevice(43);
    const QString path = m_dir.filePath(QStringLiteral("nobody.jpg"));
    QVERIFY(TestFiles::Write(path, "picture"));
    device->Uploads().SetSplashImageFile(path);
    QSignalSpy finished(&device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), false),
        int(SplashImageUpload::Pending));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(SplashImageUpload::NoConnection));
    // One connect loop: two tries and two pauses.
    QVERIFY(clock.elapsed() >= 2 * (100 + 200) - 50);
    QVERIFY(clock.elapsed() < TestUploadTimings().SplashConnectLimitMs);
    device->DoClose();
}

void TestSplashImageUpload::VariantGivesUpAfterItsLimit()
{
    auto device = NewDevice(44);
    const QString path = m_dir.filePath(QStringLiteral("nobody1.jpg"));
    QVERIFY(TestFiles::Write(path, "picture"));
    device->Uploads().SetSplashImageFile(path);
    QSignalSpy finished(&device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), true),
        int(SplashImageUpload::Pending));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(SplashImageUpload::NoConnection));
    // The second form keeps trying until the 1500 ms limit has passed, not for only two tries.
    QVERIFY(clock.elapsed() >= TestUploadTimings().SplashConnectLimitMs);
    device->DoClose();
}

void TestSplashImageUpload::ConnectLoopTriesTwice()
{
    TCPSocketPlus socket;
    socket.SetAddress(Address(45));
    socket.SetPort(5000);
    std::optional<bool> result;
    QElapsedTimer clock;
    clock.start();
    // Two failed tries with 100 and 300 as the waits take at least 2·(100 + 300) − 50 = 750 ms.
    // ConnectLoopRunning is true as soon as the loop starts.
    socket.ConnectLoop([&result](bool connected) { result = connected; }, 100, 300);
    QVERIFY(socket.ConnectLoopRunning());
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    QCOMPARE(*result, false);
    QVERIFY(clock.elapsed() >= 2 * (100 + 300) - 50);
    // A failed loop leaves the socket's port as it was set.
    QCOMPARE(socket.ThePort(), quint16(5000));

    // A listener: connected on the first try, at once.
    ExtenderSim sim(Address(45));
    sim.SetPortMode(5000, PortMode::Listen);
    QVERIFY(sim.Start());
    result.reset();
    clock.restart();
    // The same socket is reused after its failed loop. With a listener present it connects on the
    // first try, before the first 1000 ms wait.
    socket.ConnectLoop([&result](bool connected) { result = connected; }, 1000, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    QCOMPARE(*result, true);
    QVERIFY(clock.elapsed() < 1000);
    socket.Close();
}

void TestSplashImageUpload::ConnectLoopNeverGoesOutUnbound()
{
    // The adapter's address is gone: every try's bind fails, and none may
    // reach the extender from whatever address the system would pick.
    ExtenderSim sim(Address(47));
    sim.SetPortMode(5000, PortMode::Listen);
    QVERIFY(sim.Start());
    TCPSocketPlus socket;
    socket.SetAddress(Address(47));
    socket.SetPort(5000);
    socket.SetLocalAddressToBind(QStringLiteral("192.0.2.1"));
    std::optional<bool> result;
    socket.ConnectLoop([&result](bool connected) { result = connected; }, 100, 300);
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 5000);
    QCOMPARE(*result, false);
    // No session reached the simulator, which shows no try went out from another local address.
    QCOMPARE(sim.SessionCount(), 0);
    socket.Close();
}

void TestSplashImageUpload::CloseStopsThePush()
{
    auto device = NewDevice(46);
    UploadTimings t = TestUploadTimings();
    // A 2000 ms pause keeps the loop waiting when DoClose comes at 300 ms. The 5 s wait then
    // covers any try that could still be due.
    t.SplashConnectPauseMs = 2000;
    device->Uploads().SetTimings(t);
    const QString path = m_dir.filePath(QStringLiteral("closed.jpg"));
    QVERIFY(TestFiles::Write(path, "picture"));
    device->Uploads().SetSplashImageFile(path);
    QSignalSpy finished(&device->Uploads(), &KSNDeviceUploads::SplashImageUploadFinished);
    QSignalSpy progress(&device->Uploads(), &KSNDeviceUploads::ImageUploadProgress);
    QCOMPARE(device->Uploads().StartSplashUpload(QStringLiteral("splashimage3.jpg"), false),
        int(SplashImageUpload::Pending));
    QTest::qWait(300);
    device->DoClose();
    QTest::qWait(5000);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(progress.count(), 0);
}

void TestSplashImageUpload::DisplayLines_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("show");
    QTest::addColumn<QStringList>("lines");
    // Showing goes into /share, stops the link, shows splashimage plus the number, then returns to
    // /usr/local/bin.
    QTest::newRow("show 3") << QStringLiteral("3") << true
                            << QStringList { QStringLiteral("cd /share"), QStringLiteral("e e_stop_link"),
                                   QStringLiteral("e e_gui_show_picture::splashimage3.jpg::n"),
                                   QStringLiteral("cd /usr/local/bin") };
    // An empty number shows splashimage.jpg with nothing between the name and the dot.
    QTest::newRow("show without number")
        << QString() << true
        << QStringList { QStringLiteral("cd /share"), QStringLiteral("e e_stop_link"),
               QStringLiteral("e e_gui_show_picture::splashimage.jpg::n"),
               QStringLiteral("cd /usr/local/bin") };
    // Hiding names no picture: it sends e_reconnect between the same two cd lines.
    QTest::newRow("hide") << QStringLiteral("3") << false
                          << QStringList { QStringLiteral("cd /share"), QStringLiteral("e e_reconnect"),
                                 QStringLiteral("cd /usr/local/bin") };
}

void TestSplashImageUpload::DisplayLines()
{
    QFETCH(QString, number);
    QFETCH(bool, show);
    QFETCH(QStringList, lines);
    static int host = 50;
    Rig rig = Connected(++host);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    rig.Device->Uploads().SetSplashImageNumber(number);
    rig.Device->SetWorkToDo(show ? KSNDevice::WorkTasks::SplashShow : KSNDevice::WorkTasks::SplashHide);
    // Lines sent before this point, including the load's, are left out of the comparison.
    const auto before = rig.Sim->Transcript(0).size();
    QVERIFY(rig.Device->Uploads().SplashImageDisplay(show));
    // SplashImageDisplay clears the task before it returns, before the lines reach the simulator.
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->Transcript(0).size(), before + lines.size(), 5000);
    QCOMPARE(rig.Sim->Transcript(0).mid(before), lines);
    rig.Device->DoClose();
}

void TestSplashImageUpload::ShowThenHide()
{
    Rig rig = Connected(59);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    rig.Device->Uploads().SetSplashImageNumber(QStringLiteral("12"));
    const auto before = rig.Sim->Transcript(0).size();
    QVERIFY(rig.Device->Uploads().SplashImageDisplay(true));
    // Show and hide issued back to back: all seven lines arrive in that order on the one session.
    QVERIFY(rig.Device->Uploads().SplashImageDisplay(false));
    const QStringList lines { QStringLiteral("cd /share"), QStringLiteral("e e_stop_link"),
        QStringLiteral("e e_gui_show_picture::splashimage12.jpg::n"), QStringLiteral("cd /usr/local/bin"),
        QStringLiteral("cd /share"), QStringLiteral("e e_reconnect"), QStringLiteral("cd /usr/local/bin") };
    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->Transcript(0).size(), before + lines.size(), 5000);
    QCOMPARE(rig.Sim->Transcript(0).mid(before), lines);
    rig.Device->DoClose();
}

void TestSplashImageUpload::UnsafeNumberIsNotShown()
{
    Rig rig = Connected(60);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    // A number carrying separators and a command. Show refuses it, returns false and sends no
    // line.
    rig.Device->Uploads().SetSplashImageNumber(QStringLiteral("3.jpg::n;reboot;#"));
    rig.Device->SetWorkToDo(KSNDevice::WorkTasks::SplashShow);
    QSignalSpy refused(rig.Device.get(), &KSNDevice::CommandRefused);
    const auto before = rig.Sim->Transcript(0).size();
    QVERIFY(!rig.Device->Uploads().SplashImageDisplay(true));
    // The task is over all the same, and the owner hears why.
    QCOMPARE(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle));
    QCOMPARE(refused.count(), 1);
    QTest::qWait(200);
    QCOMPARE(rig.Sim->Transcript(0).size(), before);
    // Hiding names no picture and still works.
    QVERIFY(rig.Device->Uploads().SplashImageDisplay(false));
    // Hiding sends its three lines whatever the number holds.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Sim->Transcript(0).size(), before + 3, 5000);
    rig.Device->DoClose();
}

void TestSplashImageUpload::ShowTaskFromThePool_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("shown");
    QTest::newRow("3") << QStringLiteral("3") << true;
    QTest::newRow("four digits") << QStringLiteral("9999") << true;
    QTest::newRow("none") << QString() << true;
    QTest::newRow("negative") << QStringLiteral("-1") << false;
    // Eleven digits are refused, while four digits in the row above are shown.
    QTest::newRow("eleven digits") << QStringLiteral("99999999999") << false;
    QTest::newRow("10 kB") << QString(10240, '7') << false;
    QTest::newRow("letters") << QStringLiteral("3a") << false;
    QTest::newRow("command") << QStringLiteral("3;reboot") << false;
}

void TestSplashImageUpload::ShowTaskFromThePool()
{
    QFETCH(QString, number);
    QFETCH(bool, shown);
    static int host = 70;
    Rig rig = Connected(++host);
    QVERIFY(rig.Device && rig.Device->Load().AreParametersLoaded());
    rig.Device->Uploads().SetSplashImageNumber(number);
    rig.Device->SetWorkToDo(KSNDevice::WorkTasks::SplashShow);
    QSignalSpy refused(rig.Device.get(), &KSNDevice::CommandRefused);
    const auto before = rig.Sim->Transcript(0).size();
    // The device is queued on the thread pool, so the show task runs there rather than on this
    // thread.
    ThreadPoolManager::Queue(rig.Device.get());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Device->WorkToDo(), int(KSNDevice::WorkTasks::Idle), 5000);
    // A fence after the task: what the task sent is before it.
    rig.Device->Session().Write(QStringLiteral("echo fence"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Sim->Transcript(0).mid(before).contains(QStringLiteral("echo fence")), 5000);
    const QStringList sent = rig.Sim->Transcript(0).mid(before);
    if (shown) {
        // The third line sent after the snapshot is the show line, after cd /share and e
        // e_stop_link. value gives an empty string if fewer lines came, so the compare fails
        // cleanly.
        QCOMPARE(sent.value(2), "e e_gui_show_picture::splashimage" + number + ".jpg::n");
        QCOMPARE(refused.count(), 0);
    } else {
        // For a refused number, the fence is the only line sent after the snapshot.
        QCOMPARE(sent, QStringList { QStringLiteral("echo fence") });
        QCOMPARE(refused.count(), 1);
        QVERIFY(refused.at(0).at(0).toString().contains(QStringLiteral("no picture was shown")));
    }
    rig.Device->DoClose();
}

QTEST_MAIN(TestSplashImageUpload)
#include "TestSplashImageUpload.moc"
