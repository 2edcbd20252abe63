#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

#include "app/ExtensionMethods.h"
#include "tests/support/TestDataHome.h"

using namespace ExtensionMethods;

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
    void KeepsPermissionsOfExistingFolder();
};

void TestExtensionMethods::MaskTableRoundTrips()
{
    QCOMPARE(GetSubnetMask(1), QStringLiteral("128.0.0.0"));
    QCOMPARE(GetSubnetMask(9), QStringLiteral("255.128.0.0"));
    QCOMPARE(GetSubnetMask(24), QStringLiteral("255.255.255.0"));
    QCOMPARE(GetSubnetMask(31), QStringLiteral("255.255.255.254"));
    QCOMPARE(GetSubnetMask(32), QStringLiteral("255.255.255.255"));
    for (int n = 1; n <= 32; ++n)
        QCOMPARE(GetNetworkBits(GetSubnetMask(n)), n);
}

void TestExtensionMethods::SubnetMaskOutsideTableIsEmpty_data()
{
    QTest::addColumn<int>("bits");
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
    QTest::newRow("fifth part ignored") << QStringLiteral("1.2.3.4.5") << true << quint32(0x01020304);
    QTest::newRow("carry") << QStringLiteral("1.2.3.256") << true << quint32(0x01020400);
    QTest::newRow("wraps at 32 bits") << QStringLiteral("256.0.0.0") << true << quint32(0);
    QTest::newRow("too few parts") << QStringLiteral("192.168.1") << false << quint32(0);
    QTest::newRow("empty part") << QStringLiteral("192..1.1") << false << quint32(0);
    QTest::newRow("letters") << QStringLiteral("a.b.c.d") << false << quint32(0);
    QTest::newRow("negative") << QStringLiteral("-1.0.0.0") << false << quint32(0);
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
    QTest::newRow("same /24") << "192.168.1.10" << "192.168.1.200" << "255.255.255.0" << true;
    QTest::newRow("other /24") << "192.168.1.10" << "192.168.2.10" << "255.255.255.0" << false;
    QTest::newRow("same /16") << "192.168.1.10" << "192.168.2.10" << "255.255.0.0" << true;
    QTest::newRow("zero mask") << "10.0.0.1" << "172.16.0.1" << "0.0.0.0" << true;
}

void TestExtensionMethods::SameNetwork()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, mask);
    QFETCH(bool, same);
    QCOMPARE(CheckIfIPsInSameNetwork(a, b, mask), std::optional<bool>(same));
}

void TestExtensionMethods::GetNICPicksFirstHoldingAdapter_data()
{
    QTest::addColumn<NetworkAdapterList>("adapters");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("expected"); // index into adapters, -1 for none

    const NetworkAdapter wide{QStringLiteral("eth0"), 0, QStringLiteral("10.0.0.5"), QStringLiteral("255.0.0.0")};
    const NetworkAdapter narrow{QStringLiteral("eth1"), 1, QStringLiteral("10.1.1.5"),
                                QStringLiteral("255.255.255.0")};
    const NetworkAdapter noAddress{QStringLiteral("wlan0"), 0, QString(), QString()};
    QTest::newRow("first of two wins") << NetworkAdapterList{wide, narrow} << "10.1.1.20" << 0;
    QTest::newRow("only the second holds") << NetworkAdapterList{narrow, wide} << "10.2.0.1" << 1;
    QTest::newRow("none holds") << NetworkAdapterList{narrow} << "192.168.1.1" << -1;
    QTest::newRow("no adapter") << NetworkAdapterList{} << "10.1.1.20" << -1;
    QTest::newRow("adapter without address skipped") << NetworkAdapterList{noAddress, narrow} << "10.1.1.20" << 1;
    QTest::newRow("malformed device address") << NetworkAdapterList{wide} << "10.1.1" << -1;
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
        QCOMPARE(*nic, adapters.at(expected));
    }
}

void TestExtensionMethods::CreatesPrivateSettingsFolder()
{
    TestDataHome home;
    const QString folder = CreateQRLPrefsFolder(QStringLiteral("Vantrel"));
    QCOMPARE(folder, home.SettingsFolder());
    QVERIFY(QFileInfo(folder).isDir());
    for (const QString& path : {folder, QFileInfo(folder).path()}) {
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }
}

void TestExtensionMethods::KeepsPermissionsOfExistingFolder()
{
    TestDataHome home;
    QVERIFY(QDir().mkpath(home.SettingsFolder()));
    QVERIFY(QFile::setPermissions(home.SettingsFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ReadGroup | QFile::ExeGroup));
    QCOMPARE(CreateQRLPrefsFolder(QStringLiteral("Vantrel")), home.SettingsFolder());
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(home.SettingsFolder()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0750u);
}

QTEST_GUILESS_MAIN(TestExtensionMethods)
#include "TestExtensionMethods.moc"
