/*
 * Exercises ExtenderAddressing, which decides whether a peer address is the extender's and which
 * peers count for the picture. It judges this from the configured target text (an address, a host
 * name, or nothing), the address last reached, and the session's peer. Each test builds it from a
 * lambda that returns the configured text and a null second argument. Other tests run a real
 * lookup of "localhost", check whether a network adapter's address can reach the target, and check
 * that AdapterMissing fires once per loss rather than at every check.
 */
#include <QHostAddress>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <optional>

#include "device/session/ExtenderAddressing.h"

namespace {

// Empty text stands for "no session", passed on as nullopt; any other text is parsed as the
// session peer's address.
std::optional<QHostAddress> PeerOrNone(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return QHostAddress(text);
}

// Turns addresses into text so they can be compared with a QStringList, keeping their order.
QStringList Texts(const QList<QHostAddress>& addresses)
{
    QStringList texts;
    for (const QHostAddress& address : addresses)
        texts.append(address.toString());
    return texts;
}

// Every row's adapter has the same name, index and /24 mask; only its address varies.
NetworkAdapter Adapter(const QString& address)
{
    return { QStringLiteral("eth9"), 0, address, QStringLiteral("255.255.255.0") };
}

} // namespace

class TestExtenderAddressing : public QObject
{
    Q_OBJECT

private slots:
    void CountsOnlyTheExtendersPeers_data();
    void CountsOnlyTheExtendersPeers();
    void TakesTheAddressesANameResolvesTo();
    void UsesOnlyAnAdapterThatReachesTheExtender_data();
    void UsesOnlyAnAdapterThatReachesTheExtender();
    void ReportsAMissingAdapterOncePerLoss();
};

void TestExtenderAddressing::CountsOnlyTheExtendersPeers_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("sessionPeer");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("isExtender");
    QTest::addColumn<QStringList>("picturePeers");

    // A reserved name that no lookup resolves, so the rows that use it depend only on the session
    // peer.
    const QString extender = QStringLiteral("127.0.36.2");
    const QString other = QStringLiteral("127.0.36.3");
    const QString name = QStringLiteral("extender.invalid");
    QTest::newRow("address") << extender << ""
                             << "" << extender << true << QStringList { extender };
    // The IPv4-mapped IPv6 form of the extender's address counts as the extender.
    QTest::newRow("address, v4-mapped peer") << extender << ""
                                             << ""
                                             << "::ffff:127.0.36.2" << true << QStringList { extender };
    QTest::newRow("address, another peer") << extender << ""
                                           << "" << other << false << QStringList { extender };
    // With an address configured, the session's peer counts for nothing: neither the peer check
    // nor the picture peers take it.
    QTest::newRow("address, the session's peer does not count")
        << extender << "" << other << other << false << QStringList { extender };
    // An empty peer text makes a null QHostAddress, which never matches.
    QTest::newRow("address, no peer address") << extender << ""
                                              << ""
                                              << "" << false << QStringList { extender };
    // With the configuration cleared, the address last reached stands in for it.
    QTest::newRow("cleared, the address last reached")
        << "" << extender << "" << extender << true << QStringList { extender };
    QTest::newRow("cleared, nothing reached") << ""
                                              << ""
                                              << "" << extender << false << QStringList {};
    // While a configured name is not resolved, the session's peer is taken as the extender and is
    // the only picture peer.
    QTest::newRow("name, the session's peer while the lookup runs")
        << name << "" << other << other << true << QStringList { other };
    QTest::newRow("name, another peer than the session's")
        << name << "" << other << extender << false << QStringList { other };
    // A name without a session, and with nothing resolved, matches no peer and yields no picture
    // peers.
    QTest::newRow("name, no session") << name << ""
                                      << "" << extender << false << QStringList {};
}

void TestExtenderAddressing::CountsOnlyTheExtendersPeers()
{
    QFETCH(QString, configured);
    QFETCH(QString, reached);
    QFETCH(QString, sessionPeer);
    QFETCH(QString, peer);
    QFETCH(bool, isExtender);
    QFETCH(QStringList, picturePeers);

    // The lambda is a copy of the row's configured text, so configured never changes within the
    // test.
    ExtenderAddressing addressing([configured] { return configured; }, nullptr);
    addressing.SetReachedAddress(reached);
    // The same optional session peer goes to both calls, so the two answers describe one
    // situation.
    QCOMPARE(addressing.IsExtenderAddress(QHostAddress(peer), PeerOrNone(sessionPeer)), isExtender);
    QCOMPARE(Texts(addressing.PicturePeers(PeerOrNone(sessionPeer))), picturePeers);
}

// Resolve runs an asynchronous host lookup whose result arrives through the event loop. The QTRY
// wait of up to 30 seconds lets slow name services finish.
void TestExtenderAddressing::TakesTheAddressesANameResolvesTo()
{
    const QString name = QStringLiteral("localhost");
    ExtenderAddressing addressing([name] { return name; }, nullptr);
    addressing.Resolve(name);
    QTRY_VERIFY_WITH_TIMEOUT(
        addressing.ResolvedAddresses().contains(QHostAddress(QHostAddress::LocalHost)), 30000);
    QVERIFY(addressing.IsExtenderAddress(QHostAddress(QHostAddress::LocalHost), std::nullopt));
    // Once a name has resolved, the picture peers are exactly the resolved addresses, in the same
    // order.
    QCOMPARE(addressing.PicturePeers(std::nullopt), addressing.ResolvedAddresses());
}

void TestExtenderAddressing::UsesOnlyAnAdapterThatReachesTheExtender_data()
{
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("missing");

    // An adapter with no address is never usable, and it records no missing address.
    QTest::newRow("no address") << ""
                                << "127.0.36.2" << false << "";
    QTest::newRow("loopback to an extender off loopback") << "127.0.0.1"
                                                          << "192.0.2.7" << false << "";
    QTest::newRow("loopback to an extender on loopback") << "127.0.0.1"
                                                         << "127.0.36.2" << true << "";
    // A documentation address: on no machine of this test.
    QTest::newRow("address not on this machine") << "192.0.2.1"
                                                 << "192.0.2.7" << false << "192.0.2.1";
}

void TestExtenderAddressing::UsesOnlyAnAdapterThatReachesTheExtender()
{
    QFETCH(QString, adapter);
    QFETCH(QString, target);
    QFETCH(bool, usable);
    QFETCH(QString, missing);

    ExtenderAddressing addressing([target] { return target; }, nullptr);
    // The target is passed both through the constructor's lambda and as an argument, so both
    // sources agree.
    QCOMPARE(addressing.AdapterUsableFor(Adapter(adapter), target), usable);
    // MissingAdapterAddress holds the adapter address just found absent, and stays empty in every
    // other case.
    QCOMPARE(addressing.MissingAdapterAddress(), missing);
}

void TestExtenderAddressing::ReportsAMissingAdapterOncePerLoss()
{
    const QString target = QStringLiteral("127.0.36.2");
    ExtenderAddressing addressing([target] { return target; }, nullptr);
    QSignalSpy missing(&addressing, &ExtenderAddressing::AdapterMissing);

    // Two checks against the same absent adapter must raise AdapterMissing only once.
    QVERIFY(!addressing.AdapterUsableFor(Adapter(QStringLiteral("192.0.2.1")), target));
    QVERIFY(!addressing.AdapterUsableFor(Adapter(QStringLiteral("192.0.2.1")), target));
    QCOMPARE(missing.count(), 1);
    // The signal's arguments are the missing adapter address followed by the target.
    QCOMPARE(missing.first(), (QVariantList { QStringLiteral("192.0.2.1"), target }));

    // Back on an adapter that is there, then lost again: told again.
    QVERIFY(addressing.AdapterUsableFor(Adapter(QStringLiteral("127.0.0.1")), target));
    // A usable adapter clears the missing address, so the next loss counts as new.
    QVERIFY(addressing.MissingAdapterAddress().isEmpty());
    QVERIFY(!addressing.AdapterUsableFor(Adapter(QStringLiteral("192.0.2.1")), target));
    // Losing the adapter again after recovering raises the signal a second time.
    QCOMPARE(missing.count(), 2);
}

QTEST_GUILESS_MAIN(TestExtenderAddressing)
#include "TestExtenderAddressing.moc"
