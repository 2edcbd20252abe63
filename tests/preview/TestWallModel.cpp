/*
 * Tests the wall's model with no widget: each case writes settings or profiles files into a fresh
 * data home, calls LoadData or CloseAllDevices, and watches the model's signals through spies or
 * lambdas. init resets VantrelModule and points its settings folder at the case's own home, so
 * module-wide state from one case does not carry into the next; cleanup resets it again before the
 * home goes. Load results are read back through the model's getters and each built device's
 * context, name, parameters and session.
 */
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "app/VantrelModule.h"
#include "device/CaptureControl.h"
#include "device/DeviceTimings.h"
#include "device/KSNDevice.h"
#include "device/KSNDeviceSession.h"
#include "preview/TileGridGeometry.h"
#include "preview/WallModel.h"
#include "setup/ProfilesFile.h"
#include "setup/SettingsFile.h"
#include "setup/SetupRules.h"
#include "tests/support/TestDataHome.h"
#include "tests/support/TestFiles.h"

namespace {

NetworkAdapterList Adapters()
{
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.Index = 0;
    adapter.IPAddress = QStringLiteral("127.0.34.1");
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    return { adapter };
}

SettingsData ThreeDevices()
{
    SettingsData data;
    data.NicIndex = 0;
    data.NumberOfDevices = 7; // not what decides the count
    data.NumberOfColumns = 3;
    data.AllOnScreen = true;
    data.LabelsVisible = true;
    for (int i = 0; i < 3; ++i)
        data.Devices.append(
            { QStringLiteral("Box %1").arg(i + 1), QStringLiteral("127.0.34.%1").arg(i + 2) });
    return data;
}

} // namespace

// The wall's model without any widget: settings file in, devices out.
class TestWallModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void BuildsOneDevicePerLineInFileOrder();
    void MissingSettingsFileIsNamed();
    void ProfileNamingAMissingFileNamesThatFile();
    void CloseAllDevicesReleasesThemAndEmptiesTheList();
    void UnreadableSettingsFileIsReported();
    void SettingsFolderThatCouldNotBeMadeIsReported();
    void MessagesKeepTheirSentencesTogether_data();
    void MessagesKeepTheirSentencesTogether();
    void ColumnsAndNamesKeepToTheirBounds();

private:
    QString DefaultSettingsPath() const;

    // Made in init and dropped in cleanup, so each case writes into a settings folder no other
    // case has touched.
    std::unique_ptr<TestDataHome> m_home;
};

void TestWallModel::init()
{
    m_home = std::make_unique<TestDataHome>();
    // The reset comes first so that the folder assigned below is the last write to the module's
    // state before the case runs.
    VantrelModule::Reset();
    QVERIFY(QDir().mkpath(m_home->SettingsFolder()));
    VantrelModule::SettingsFolder = m_home->SettingsFolder();
}

void TestWallModel::cleanup()
{
    // The module is reset while the home still exists, since the module was pointed at the home's
    // folder.
    VantrelModule::Reset();
    m_home.reset();
}

QString TestWallModel::DefaultSettingsPath() const
{
    // The file the model looks for when no profile selects another; the missing-file cases expect
    // exactly this path in their messages.
    return QDir(m_home->SettingsFolder()).filePath(QStringLiteral("VantrelSettings"));
}

void TestWallModel::BuildsOneDevicePerLineInFileOrder()
{
    QVERIFY(SettingsFile::Write(DefaultSettingsPath(), ThreeDevices()).Ok);
    WallModel model;
    model.SetAdapterListProvider(&Adapters);
    // Each device takes the model's settings; nothing process-wide.
    const DeviceTimings timings = DeviceTimings().Scaled(0.5);
    // Scaled timings and unusual capture values, so the per-device checks can only pass if the
    // model hands these on rather than defaults.
    CaptureControl::Settings capture;
    capture.ReceiverBasePort = 47190;
    capture.PictureWatchdogMs = 1234;
    model.SetDeviceTimings(timings);
    model.SetCaptureSettings(capture);
    // Spies are made before LoadData so that every emission of the load is counted.
    QSignalSpy built(&model, &WallModel::DevicesBuilt);
    QSignalSpy layout(&model, &WallModel::LayoutOptionsChanged);
    QSignalSpy messages(&model, &WallModel::MessageRaised);

    QVERIFY(model.LoadData());
    QCOMPARE(built.size(), 1);
    QCOMPARE(layout.size(), 1);
    QVERIFY(messages.isEmpty());
    QCOMPARE(model.DeviceColumns(), 3);
    QVERIFY(model.AllOnScreen());
    QVERIFY(model.LabelsVisible());

    const QList<KSNDevice*>& devices = model.Devices();
    QCOMPARE(devices.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(devices[i]->Context().Timings.ConnectTimeoutMs, timings.ConnectTimeoutMs);
        QCOMPARE(devices[i]->Context().Timings.ReconnectLadderMs, timings.ReconnectLadderMs);
        QCOMPARE(devices[i]->Context().Capture.ReceiverBasePort, capture.ReceiverBasePort);
        QCOMPARE(devices[i]->Context().Capture.PictureWatchdogMs, capture.PictureWatchdogMs);
        // Index follows file order from 0, so Box 1 is 0 and Box 3 is 2.
        QCOMPARE(devices[i]->Context().Index, i);
        QCOMPARE(devices[i]->MyName(), QStringLiteral("Box %1").arg(i + 1));
        QCOMPARE(devices[i]->Parameters().IPAddress, QStringLiteral("127.0.34.%1").arg(i + 2));
        // MyNIC must be non-null before it is read on the next line; it comes from the adapter
        // provider at NicIndex 0.
        QVERIFY(devices[i]->Session().MyNIC());
        QCOMPARE(devices[i]->Session().MyNIC()->IPAddress, QStringLiteral("127.0.34.1"));
        // Built, not connected: the window's tiles start that.
        QVERIFY(!devices[i]->Connected());
    }
}

// No settings file is written, so LoadData fails and reports through SettingsFileMissing, with the
// path as the first argument and the message as the second.
void TestWallModel::MissingSettingsFileIsNamed()
{
    WallModel model;
    QSignalSpy messages(&model, &WallModel::MessageRaised);
    QSignalSpy missing(&model, &WallModel::SettingsFileMissing);
    QSignalSpy built(&model, &WallModel::DevicesBuilt);
    QVERIFY(!model.LoadData());
    QCOMPARE(missing.size(), 1);
    QCOMPARE(missing.at(0).at(0).toString(), DefaultSettingsPath());
    // The message travels with the signal, so the window can show it before the sheet.
    QVERIFY(messages.isEmpty());
    const QString message = missing.at(0).at(1).toString();
    QVERIFY(message.startsWith(QStringLiteral("Vantrel Settings File Not Found.")));
    QVERIFY(message.contains(DefaultSettingsPath()));
    QVERIFY(built.isEmpty());
    QVERIFY(model.Devices().isEmpty());
}

void TestWallModel::ProfileNamingAMissingFileNamesThatFile()
{
    // A default settings file exists, but the selected profile names another.
    QVERIFY(SettingsFile::Write(DefaultSettingsPath(), ThreeDevices()).Ok);
    // Under the home but never created, so the profile selects a file that does not exist.
    const QString gone = QDir(m_home->Path()).filePath(QStringLiteral("Moved Away/Studio B"));
    QVERIFY(ProfilesFile::Write(ProfilesFile::PathIn(m_home->SettingsFolder()),
        { { QStringLiteral("Studio B"), gone, ProfileState::Selected } })
                .Ok);
    WallModel model;
    QSignalSpy messages(&model, &WallModel::MessageRaised);
    QSignalSpy missing(&model, &WallModel::SettingsFileMissing);
    QVERIFY(!model.LoadData());
    // The selected profile's path is recorded in the module even though the load fails.
    QCOMPARE(VantrelModule::SettingsFile, gone);
    QVERIFY(messages.isEmpty());
    QCOMPARE(missing.size(), 1);
    QVERIFY(missing.at(0).at(1).toString().contains(gone));
    QVERIFY(model.Devices().isEmpty());
}

void TestWallModel::CloseAllDevicesReleasesThemAndEmptiesTheList()
{
    QVERIFY(SettingsFile::Write(DefaultSettingsPath(), ThreeDevices()).Ok);
    WallModel model;
    model.SetAdapterListProvider(&Adapters);
    QVERIFY(model.LoadData());
    // QPointers go null once their device is deleted, which lets the test see the release after
    // the model's list is empty.
    QList<QPointer<KSNDevice>> built;
    for (KSNDevice* device : model.Devices())
        built.append(device);

    QSignalSpy closed(&model, &WallModel::DevicesClosed);
    model.CloseAllDevices();
    QCOMPARE(closed.size(), 1);
    QVERIFY(model.Devices().isEmpty());
    // The pointers are checked only after deferred deletes are flushed, so release through
    // deleteLater passes as well as direct deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<KSNDevice>& device : built)
        QVERIFY(device.isNull());

    // Closing an empty wall reports nothing; a rebuild numbers from 0 again.
    model.CloseAllDevices();
    // Still one: a second close on an empty wall emits no DevicesClosed.
    QCOMPARE(closed.size(), 1);
    QVERIFY(model.LoadData());
    QCOMPARE(model.Devices().size(), 3);
    QCOMPARE(model.Devices()[0]->Context().Index, 0);
}

void TestWallModel::UnreadableSettingsFileIsReported()
{
    // A folder where the file belongs.
    QVERIFY(QDir().mkpath(DefaultSettingsPath()));
    // Unlike a missing file, a path that exists but cannot be read comes through MessageRaised,
    // naming the path, and SettingsFileMissing stays silent.
    WallModel model;
    QSignalSpy messages(&model, &WallModel::MessageRaised);
    QSignalSpy missing(&model, &WallModel::SettingsFileMissing);
    QVERIFY(!model.LoadData());
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.at(0).at(0).toString().contains(DefaultSettingsPath()));
    QVERIFY(missing.isEmpty());
    QVERIFY(model.Devices().isEmpty());
}

void TestWallModel::SettingsFolderThatCouldNotBeMadeIsReported()
{
    // With no folder and a problem text set, the model must report that text rather than attempt a
    // load.
    VantrelModule::SettingsFolder.clear();
    VantrelModule::SettingsFolderProblem = QStringLiteral("/nowhere/Brimvale: Permission denied");
    WallModel model;
    QSignalSpy messages(&model, &WallModel::MessageRaised);
    QVERIFY(!model.LoadData());
    QCOMPARE(messages.size(), 1);
    const QString message = messages.at(0).at(0).toString();
    QVERIFY(message.startsWith(QStringLiteral("The settings folder could not be created")));
    QVERIFY(message.contains(QStringLiteral("/nowhere/Brimvale: Permission denied")));
    QVERIFY(model.Devices().isEmpty());
}

void TestWallModel::MessagesKeepTheirSentencesTogether_data()
{
    QTest::addColumn<QByteArray>("profiles"); // empty: no profiles file
    QTest::addColumn<QString>("opening"); // the message's own sentences, first
    QTest::addColumn<QString>("detail"); // what follows them
    const QString missing
        = QStringLiteral("Vantrel Settings File Not Found.\n\nPress OK to Open the Settings Window.\n\n");
    const QString invalid = QStringLiteral("Invalid data in profile settings.\n\n");
    // The settings path is known only once init has made the home, so this marker is swapped for
    // it in the test.
    QTest::newRow("settings file missing") << QByteArray() << missing << "@settings";
    // Both profile lines are malformed; the detail must quote the line number and the line's text.
    QTest::newRow("profile line without a state") << QByteArray("A,/a\n") << invalid << "line 1 (\"A,/a\")";
    QTest::newRow("profile line without a comma") << QByteArray("junk") << invalid << "line 1 (\"junk\")";
}

void TestWallModel::MessagesKeepTheirSentencesTogether()
{
    QFETCH(QByteArray, profiles);
    QFETCH(QString, opening);
    QFETCH(QString, detail);
    if (detail == QLatin1String("@settings"))
        detail = DefaultSettingsPath();
    // An empty row leaves no profiles file, so the load falls through to the missing default
    // settings file.
    if (!profiles.isEmpty())
        QVERIFY(TestFiles::Write(ProfilesFile::PathIn(m_home->SettingsFolder()), profiles));
    WallModel model;
    // In the order the user sees them: the missing file's message travels with
    // its own signal and is shown after any raised before it.
    QStringList messages;
    // Both signals feed one list, so messages[0] is whichever the model emits first.
    connect(
        &model, &WallModel::MessageRaised, this, [&messages](const QString& text) { messages.append(text); });
    connect(&model, &WallModel::SettingsFileMissing, this,
        [&messages](const QString&, const QString& text) { messages.append(text); });
    model.LoadData();
    QVERIFY(!messages.isEmpty());
    const QString message = messages.at(0);
    QVERIFY2(message.startsWith(opening), qPrintable(message));
    // The detail must follow the opening sentences, not sit inside them.
    QVERIFY2(message.mid(opening.size()).contains(detail), qPrintable(message));
    // Each sentence once.
    const QString first = opening.section(QLatin1Char('\n'), 0, 0);
    QCOMPARE(message.count(first), 1);
}

void TestWallModel::ColumnsAndNamesKeepToTheirBounds()
{
    // A hand-edited file: an absurd column count and a 1 MB name.
    QVERIFY(TestFiles::Write(DefaultSettingsPath(),
        "NIC,0\nNumber of Devices,2\nNumber of Columns,99999999999\nAll On Screen,False\n"
        "Labels Visible,True\nBox 1,127.0.34.2\n"
            + QByteArray(1024 * 1024, 'n') + ",127.0.34.3\n&h00FFFFFF"));
    WallModel model;
    model.SetAdapterListProvider(&Adapters);
    QStringList messages;
    connect(
        &model, &WallModel::MessageRaised, this, [&messages](const QString& text) { messages.append(text); });
    QVERIFY(model.LoadData());
    // The column count is held to the bound rather than wrapped or rejected.
    QCOMPARE(model.DeviceColumns(), SetupRules::MaxColumns);
    QCOMPARE(model.Devices().size(), 2);
    // The second device keeps only the first MaxNameLength characters of its name.
    QCOMPARE(model.Devices()[1]->MyName(), QString(SetupRules::MaxNameLength, QLatin1Char('n')));
    // One message, naming the file, saying both, and not carrying the name whole.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(DefaultSettingsPath()), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(SetupRules::TooManyColumnsMessage()), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(QStringLiteral("1 more line(s)")), qPrintable(messages[0]));
    // Under 1000 characters, so the 1 MB name is not echoed into the message.
    QVERIFY(messages[0].size() < 1000);
    // At the bound a wall on an ordinary screen still shows its tiles.
    const TileGridGeometry::Layout layout
        = TileGridGeometry::Compute(2, 1600, model.AllOnScreen(), model.DeviceColumns());
    QVERIFY(layout.tileWidth > 0 && layout.tileHeight > 0);
}

// No widgets are built, so a core application is enough.
QTEST_GUILESS_MAIN(TestWallModel)
#include "TestWallModel.moc"
