/*
 * Table-driven tests for the ExtensionMethods helpers: subnet mask conversions, dotted address
 * parsing, the same-network check, picking the adapter for a device, creating the private settings
 * folder with its permissions, choosing a screen by overlap, fitting oversized windows to a
 * screen, and small collection helpers. Each *_data slot adds named rows that the matching slot
 * reads with QFETCH. The folder tests each create a TestDataHome and take their expected paths
 * from its SettingsFolder() and Path(). The screen and window tests share the screen areas defined
 * in the anonymous namespace.
 */
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include "app/ExtensionMethods.h"
#include "tests/support/TestDataHome.h"

using namespace ExtensionMethods;

// Needed so ScreenArea, and the QList of it used as Screens, can serve as QTest column types.
Q_DECLARE_METATYPE(ExtensionMethods::ScreenArea)

class TestExtensionMethods : public QObject
{
    Q_OBJECT

private slots:
    void MaskTableRoundTrips();
    void SubnetMaskOutsideTableIsEmpty_data();
    void SubnetMaskOutsideTableIsEmpty();
    void NetworkBitsRejectsNonTableText_data();
    void NetworkBitsRejectsNonTableText();
    void AddressValue_data();
    void AddressValue();
    void SameNetwork_data();
    void SameNetwork();
    void GetNICPicksFirstHoldingAdapter_data();
    void GetNICPicksFirstHoldingAdapter();
    void CreatesPrivateSettingsFolder();
    void FolderThatCannotBeMadeIsNamedWithItsReason();
    void KeepsPermissionsOfExistingFolder();
    void CreatesOnlyTheMissingInnerFolder();
    void ScreenIndex_data();
    void ScreenIndex();
    void CheckWindowHeightPullsTallWindowsOntoTheirScreen_data();
    void CheckWindowHeightPullsTallWindowsOntoTheirScreen();
    void CheckWindowWidthPullsWideWindowsOntoTheirScreen_data();
    void CheckWindowWidthPullsWideWindowsOntoTheirScreen();
    void JoinArrayAndValues();
};

void TestExtensionMethods::MaskTableRoundTrips()
{
    QCOMPARE(GetSubnetMask(1), QStringLiteral("128.0.0.0"));
    QCOMPARE(GetSubnetMask(9), QStringLiteral("255.128.0.0"));
    QCOMPARE(GetSubnetMask(24), QStringLiteral("255.255.255.0"));
    QCOMPARE(GetSubnetMask(31), QStringLiteral("255.255.255.254"));
    QCOMPARE(GetSubnetMask(32), QStringLiteral("255.255.255.255"));
    // Mask text to bit count and back must agree for every width from 1 to 32.
    for (int n = 1; n <= 32; ++n)
        QCOMPARE(GetNetworkBits(GetSubnetMask(n)), n);
}

void TestExtensionMethods::SubnetMaskOutsideTableIsEmpty_data()
{
    QTest::addColumn<int>("bits");
    // The table holds widths 1 to 32 only, so 0, -1 and 33 all give an empty string.
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -1;
    QTest::newRow("33") << 33;
}

void TestExtensionMethods::SubnetMaskOutsideTableIsEmpty()
{
    QFETCH(int, bits);
    QVERIFY(GetSubnetMask(bits).isEmpty());
}

void TestExtensionMethods::NetworkBitsRejectsNonTableText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::newRow("empty") << QString();
    QTest::newRow("all zero") << QStringLiteral("0.0.0.0");
    // Same numeric value as a /24 mask, but the lookup matches text exactly, so the leading zeros
    // give 0.
    QTest::newRow("leading zeros") << QStringLiteral("255.255.255.000");
    QTest::newRow("holes") << QStringLiteral("255.0.255.0");
    QTest::newRow("blank") << QStringLiteral(" 255.255.255.0");
}

void TestExtensionMethods::NetworkBitsRejectsNonTableText()
{
    QFETCH(QString, mask);
    QCOMPARE(GetNetworkBits(mask), 0);
}

void TestExtensionMethods::AddressValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("value");
    QTest::newRow("plain") << QStringLiteral("192.168.1.10") << true << quint32(0xC0A8010A);
    QTest::newRow("mask") << QStringLiteral("255.255.255.0") << true << quint32(0xFFFFFF00);
    // Only the first four parts are read; the fifth is ignored rather than rejected.
    QTest::newRow("fifth part ignored") << QStringLiteral("1.2.3.4.5") << true << quint32(0x01020304);
    // Parts are added after shifting, not masked: 1<<24 + 2<<16 + 3<<8 + 256 gives 0x01020300 +
    // 0x100 = 0x01020400, so the 256 carries into the third byte.
    QTest::newRow("carry") << QStringLiteral("1.2.3.256") << true << quint32(0x01020400);
    // 256 shifted left 24 bits is 2^32, which wraps to 0 in 32 bits and still counts as valid.
    QTest::newRow("wraps at 32 bits") << QStringLiteral("256.0.0.0") << true << quint32(0);
    QTest::newRow("too few parts") << QStringLiteral("192.168.1") << false << quint32(0);
    QTest::newRow("empty part") << QStringLiteral("192..1.1") << false << quint32(0);
    QTest::newRow("letters") << QStringLiteral("a.b.c.d") << false << quint32(0);
    QTest::newRow("negative") << QStringLiteral("-1.0.0.0") << false << quint32(0);
    // A single part that does not fit in 32 bits makes the whole text invalid, unlike the wrap
    // above.
    QTest::newRow("beyond 32 bits") << QStringLiteral("4294967296.0.0.0") << false << quint32(0);
}

void TestExtensionMethods::AddressValue()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(quint32, value);
    const auto result = GetUInt32ValueofIP(text);
    QCOMPARE(result.has_value(), valid);
    if (valid)
        QCOMPARE(*result, value);
}

void TestExtensionMethods::SameNetwork_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("same");
    QTest::newRow("same /24") << "192.168.1.10"
                              << "192.168.1.200"
                              << "255.255.255.0" << true;
    QTest::newRow("other /24") << "192.168.1.10"
                               << "192.168.2.10"
                               << "255.255.255.0" << false;
    QTest::newRow("same /16") << "192.168.1.10"
                              << "192.168.2.10"
                              << "255.255.0.0" << true;
    // A zero mask clears every bit of both addresses, so any two addresses count as one network.
    QTest::newRow("zero mask") << "10.0.0.1"
                               << "172.16.0.1"
                               << "0.0.0.0" << true;
}

void TestExtensionMethods::SameNetwork()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, mask);
    QFETCH(bool, same);
    // All rows are well formed, so the result is expected to be engaged and to hold the flag.
    QCOMPARE(CheckIfIPsInSameNetwork(a, b, mask), std::optional<bool>(same));
}

void TestExtensionMethods::GetNICPicksFirstHoldingAdapter_data()
{
    QTest::addColumn<NetworkAdapterList>("adapters");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("expected"); // index into adapters, -1 for none

    const NetworkAdapter wide { QStringLiteral("eth0"), 0, QStringLiteral("10.0.0.5"),
        QStringLiteral("255.0.0.0") };
    const NetworkAdapter narrow { QStringLiteral("eth1"), 1, QStringLiteral("10.1.1.5"),
        QStringLiteral("255.255.255.0") };
    const NetworkAdapter noAddress { QStringLiteral("wlan0"), 0, QString(), QString() };
    // The first adapter that holds the address wins, even when a later one has the narrower mask.
    QTest::newRow("first of two wins") << NetworkAdapterList { wide, narrow } << "10.1.1.20" << 0;
    QTest::newRow("only the second holds") << NetworkAdapterList { narrow, wide } << "10.2.0.1" << 1;
    QTest::newRow("none holds") << NetworkAdapterList { narrow } << "192.168.1.1" << -1;
    QTest::newRow("no adapter") << NetworkAdapterList {} << "10.1.1.20" << -1;
    // An adapter with no address or mask is passed over rather than matched.
    QTest::newRow("adapter without address skipped")
        << NetworkAdapterList { noAddress, narrow } << "10.1.1.20" << 1;
    QTest::newRow("malformed device address") << NetworkAdapterList { wide } << "10.1.1" << -1;
}

void TestExtensionMethods::GetNICPicksFirstHoldingAdapter()
{
    QFETCH(NetworkAdapterList, adapters);
    QFETCH(QString, device);
    QFETCH(int, expected);
    const auto nic = GetNIC(device, 0, adapters);
    if (expected < 0) {
        QVERIFY(!nic);
    } else {
        QVERIFY(nic);
        // NetworkAdapter is compared by value, so the returned copy must equal the chosen list
        // entry.
        QCOMPARE(*nic, adapters.at(expected));
    }
}

void TestExtensionMethods::CreatesPrivateSettingsFolder()
{
    TestDataHome home;
    const QString folder = CreateQRLPrefsFolder(QStringLiteral("Vantrel"));
    QCOMPARE(folder, home.SettingsFolder());
    QVERIFY(QFileInfo(folder).isDir());
    // Both the settings folder and its parent are checked for owner-only 0700 access.
    for (const QString& path : { folder, QFileInfo(folder).path() }) {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Masking with 0777 keeps only the permission bits from st_mode.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
}

void TestExtensionMethods::FolderThatCannotBeMadeIsNamedWithItsReason()
{
    TestDataHome home;
    // A plain file where the maker's folder belongs.
    const QString maker = QFileInfo(home.SettingsFolder()).path();
    // Creates the home folder so a plain file can be written where the parent folder belongs.
    QVERIFY(QDir().mkpath(home.Path()));
    QFile blocker(maker);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString problem;
    // On failure an empty string comes back and the optional out-parameter receives the path and
    // the reason.
    QCOMPARE(CreateQRLPrefsFolder(QStringLiteral("Vantrel"), &problem), QString());
    // The folder that could not be made, under the blocking file, and why.
    QVERIFY2(problem.startsWith(maker + QStringLiteral("/")), qPrintable(problem));
    // The reason is the system message for a path part that is a file rather than a folder.
    QVERIFY2(problem.endsWith(QStringLiteral(": Not a directory")), qPrintable(problem));
}

void TestExtensionMethods::KeepsPermissionsOfExistingFolder()
{
    TestDataHome home;
    QVERIFY(QDir().mkpath(home.SettingsFolder()));
    // Sets 0750 beforehand; the call must leave a folder that already exists as it is.
    QVERIFY(QFile::setPermissions(home.SettingsFolder(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    QCOMPARE(CreateQRLPrefsFolder(QStringLiteral("Vantrel")), home.SettingsFolder());
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(home.SettingsFolder()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0750u);
}

void TestExtensionMethods::CreatesOnlyTheMissingInnerFolder()
{
    TestDataHome home;
    const QString maker = QFileInfo(home.SettingsFolder()).path();
    QVERIFY(QDir().mkpath(maker));
    // The parent gets 0705; only the missing inner folder is created, with 0700, and the parent
    // keeps its mode.
    QVERIFY(QFile::setPermissions(
        maker, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(CreateQRLPrefsFolder(QStringLiteral("Vantrel")), home.SettingsFolder());
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(maker).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0705u);
    QCOMPARE(::stat(QFile::encodeName(home.SettingsFolder()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A second run finds both and returns the same folder.
    QCOMPARE(CreateQRLPrefsFolder(QStringLiteral("Vantrel")), home.SettingsFolder());
}

namespace {
using Screens = QList<ScreenArea>;
// Full area 1920x1080; the available area starts 30 pixels down and is 1050 high.
const ScreenArea s_main { QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050) };
// To the right of the main screen, with no reserved space.
const ScreenArea s_right { QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024) };
// A taller screen below the main one, its available area starting 20 pixels down.
const ScreenArea s_below { QRect(0, 1080, 1920, 1440), QRect(0, 1100, 1920, 1420) };
} // namespace

void TestExtensionMethods::ScreenIndex_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<Screens>("screens");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("screen");
    const Screens two { s_main, s_right };
    // index is GetScreenIndex's result, -1 when no screen is chosen; screen is GetScreen's result,
    // which falls back to 0 in those cases.
    QTest::newRow("zero width") << QRect(100, 100, 0, 50) << two << -1 << 0;
    QTest::newRow("zero height") << QRect(100, 100, 50, 0) << two << -1 << 0;
    QTest::newRow("inside the main screen") << QRect(100, 100, 400, 300) << two << 0 << 0;
    QTest::newRow("inside screen 1") << QRect(2000, 100, 400, 300) << two << 1 << 1;
    // x = 1620, width 1000: 300 pixels fall on screen 0 and 700 on screen 1, so the larger overlap
    // picks 1.
    QTest::newRow("30 % on 0, 70 % on 1") << QRect(1920 - 300, 100, 1000, 300) << two << 1 << 1;
    // x = 1220: 700 pixels on screen 0 against 300 on screen 1, so screen 0 wins.
    QTest::newRow("70 % on 0, 30 % on 1") << QRect(1920 - 700, 100, 1000, 300) << two << 0 << 0;
    QTest::newRow("off every screen") << QRect(5000, 5000, 100, 100) << two << -1 << 0;
    QTest::newRow("no screens") << QRect(0, 0, 100, 100) << Screens {} << -1 << 0;
    // Rows -50 to 49 overlap the main screen by 50 rows, enough to choose it.
    QTest::newRow("partly above the desktop") << QRect(100, -50, 200, 100) << two << 0 << 0;
}

void TestExtensionMethods::ScreenIndex()
{
    QFETCH(QRect, window);
    QFETCH(Screens, screens);
    QFETCH(int, index);
    QFETCH(int, screen);
    QCOMPARE(GetScreenIndex(window, screens), index);
    QCOMPARE(GetScreen(window, screens), screen);
}

void TestExtensionMethods::CheckWindowHeightPullsTallWindowsOntoTheirScreen_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<ScreenArea>("own");
    QTest::addColumn<QRect>("expected");
    // A height equal to the main screen's available 1050 is left unchanged.
    QTest::newRow("exactly the available height")
        << QRect(10, 40, 800, 1050) << s_main << QRect(10, 40, 800, 1050);
    // Screen at the origin: available height less available top.
    QTest::newRow("one pixel taller") << QRect(10, 40, 800, 1051) << s_main << QRect(10, 30, 800, 1020);
    // Fits its own taller screen, but is taller than the main screen's area.
    QTest::newRow("second screen") << QRect(10, 1100, 800, 1200) << s_below << QRect(10, 1100, 800, 1400);
}

void TestExtensionMethods::CheckWindowHeightPullsTallWindowsOntoTheirScreen()
{
    QFETCH(QRect, bounds);
    QFETCH(ScreenArea, own);
    QFETCH(QRect, expected);
    // The main screen's available height sets the limit; the window's own screen supplies the new
    // top and height.
    const QRect fitted = CheckWindowHeight(bounds, s_main, own);
    QCOMPARE(fitted, expected);
    // Every row must leave a positive height after fitting.
    QVERIFY(fitted.height() > 0);
}

void TestExtensionMethods::CheckWindowWidthPullsWideWindowsOntoTheirScreen_data()
{
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<ScreenArea>("own");
    QTest::addColumn<QRect>("expected");
    const ScreenArea dock { QRect(0, 0, 1920, 1080), QRect(60, 0, 1860, 1080) };
    const ScreenArea wideRight { QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1440) };
    QTest::newRow("fits") << QRect(0, 0, 1920, 600) << s_main << QRect(0, 0, 1920, 600);
    // Width 1921 exceeds the main screen's 1920, so x moves to the available left edge 0 and the
    // width becomes 1920 - 0.
    QTest::newRow("one pixel wider") << QRect(5, 7, 1921, 600) << s_main << QRect(0, 7, 1920, 600);
    // Available area starts at x = 60 and is 1860 wide: x becomes 60 and width 1860 - 60 = 1800,
    // while y stays 7.
    QTest::newRow("dock on the left") << QRect(5, 7, 1921, 600) << dock << QRect(60, 7, 1800, 600);
    // 2400 fits the 2560-wide own screen but exceeds the main screen's 1920, so it is still
    // fitted: x 1920, width 2560 - 0.
    QTest::newRow("second screen") << QRect(2000, 7, 2400, 600) << wideRight << QRect(1920, 7, 2560, 600);
}

void TestExtensionMethods::CheckWindowWidthPullsWideWindowsOntoTheirScreen()
{
    QFETCH(QRect, bounds);
    QFETCH(ScreenArea, own);
    QFETCH(QRect, expected);
    QCOMPARE(CheckWindowWidth(bounds, s_main, own), expected);
}

void TestExtensionMethods::JoinArrayAndValues()
{
    // An empty list joins to an empty string, and a single item comes back without a separator.
    QCOMPARE(JoinArray({}, QStringLiteral(",")), QString());
    QCOMPARE(JoinArray({ QStringLiteral("one") }, QStringLiteral(",")), QStringLiteral("one"));
    QCOMPARE(JoinArray({ "a", "b", "c" }, QStringLiteral(", ")), QStringLiteral("a, b, c"));
    QMap<QString, int> map { { "b", 2 }, { "a", 1 } };
    // QMap iterates in key order, so "a" then "b" gives 1, 2 although "b" was inserted first.
    QCOMPARE(Values(map), (QList<int> { 1, 2 }));
    QVERIFY(Values(QHash<int, QString>()).isEmpty());
    QCOMPARE(TItleBarHeight(), 50);
}

QTEST_GUILESS_MAIN(TestExtensionMethods)
#include "TestExtensionMethods.moc"
