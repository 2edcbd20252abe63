/*
 * Checks the network adapter drop-down. With DoLoad set, showing the box starts a listing through
 * a static adapter provider that tests can replace, and the box stays disabled and empty while it
 * runs. When the listing ends, the box holds one row per distinct address, a trailing "Refresh NIC
 * List" row, and no selection. Picking an adapter row raises Change once, while picking the
 * refresh row clears the box and lists again, merged with the adapters already seen. Every box
 * built afterwards uses the same provider, so each test installs its own and cleanup clears it.
 */
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include "setup/NICPopUpSubclass.h"

namespace {

// Builds an adapter with a name, an address and a fixed subnet mask; an empty address gives a row
// whose text is empty.
NetworkAdapter Adapter(const char* name, const char* address)
{
    NetworkAdapter adapter;
    adapter.Name = QLatin1String(name);
    adapter.IPAddress = QLatin1String(address);
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    return adapter;
}

} // namespace

class TestNICPopUpSubclass : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void FillsFromTheAdapterListWithoutChoosing();
    void NoAdapterLeavesOnlyRefresh();
    void UserPickRaisesOneChange();
    void RefreshListsAgainAndKeepsGoneAdapters();
    void KilledListingFillsNothing();
    void WithoutDoLoadStaysEmptyAndEnabled();
};

void TestNICPopUpSubclass::cleanup()
{
    // Clearing the provider after every test keeps one test's fake listing from reaching the boxes
    // built by the next, such as the one in WithoutDoLoadStaysEmptyAndEnabled.
    NICPopUpSubclass::SetDefaultAdapterProvider({});
}

void TestNICPopUpSubclass::FillsFromTheAdapterListWithoutChoosing()
{
    NICPopUpSubclass::SetDefaultAdapterProvider([] {
        return NetworkAdapterList { Adapter("eth0", "10.0.0.1"), Adapter("eth1", "10.0.0.2"),
            Adapter("eth0:1", "10.0.0.1"), Adapter("tun0", "") };
    });
    NICPopUpSubclass popup;
    popup.DoLoad = true;
    QSignalSpy changes(&popup, &NICPopUpSubclass::Change);
    // Showing starts the listing; the two checks below run before the event loop turns, so the
    // listing cannot have filled the box yet.
    popup.show();
    // Disabled and empty while it lists.
    QVERIFY(!popup.isEnabled());
    QCOMPARE(popup.count(), 0);
    // Spins the event loop until the listing has ended and the box is enabled again, failing after
    // QTRY_VERIFY's default timeout.
    QTRY_VERIFY(popup.isEnabled());

    QCOMPARE(popup.count(), 4); // three addresses and the refresh row
    QCOMPARE(popup.itemText(3), QStringLiteral("Refresh NIC List"));
    // The order of the address rows is not fixed, so their texts are gathered and looked up rather
    // than compared row by row.
    QStringList texts;
    for (int row = 0; row < 3; ++row)
        texts << popup.itemText(row);
    QVERIFY(texts.contains(QStringLiteral("10.0.0.1")));
    QVERIFY(texts.contains(QStringLiteral("10.0.0.2")));
    QVERIFY(texts.contains(QString()));
    // Two adapters with one address: the later one's row.
    QCOMPARE(popup.AdapterAt(int(texts.indexOf(QStringLiteral("10.0.0.1"))))->Name, QStringLiteral("eth0:1"));
    QCOMPARE(popup.AdapterAt(int(texts.indexOf(QString())))->Name, QStringLiteral("tun0"));
    // The refresh row maps to no adapter, so AdapterAt returns null for it.
    QVERIFY(!popup.AdapterAt(3));
    // Filling chose nothing, although QComboBox selects its first row when filled.
    QCOMPARE(popup.currentIndex(), -1);
    QCOMPARE(changes.count(), 0);
}

void TestNICPopUpSubclass::NoAdapterLeavesOnlyRefresh()
{
    // An empty listing must still leave the refresh row so the user can list again.
    NICPopUpSubclass::SetDefaultAdapterProvider([] { return NetworkAdapterList {}; });
    NICPopUpSubclass popup;
    popup.DoLoad = true;
    popup.show();
    QTRY_VERIFY(popup.isEnabled());
    QCOMPARE(popup.count(), 1);
    QCOMPARE(popup.itemText(0), QStringLiteral("Refresh NIC List"));
    QCOMPARE(popup.currentIndex(), -1);
}

void TestNICPopUpSubclass::UserPickRaisesOneChange()
{
    NICPopUpSubclass::SetDefaultAdapterProvider(
        [] { return NetworkAdapterList { Adapter("eth0", "10.0.0.1") }; });
    NICPopUpSubclass popup;
    popup.DoLoad = true;
    QSignalSpy changes(&popup, &NICPopUpSubclass::Change);
    popup.show();
    QTRY_VERIFY(popup.isEnabled());
    // What QComboBox does when the user picks a row.
    popup.setCurrentIndex(0);
    QCOMPARE(changes.count(), 0);
    emit popup.activated(0);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(popup.AdapterAt(popup.currentIndex())->Name, QStringLiteral("eth0"));
}

void TestNICPopUpSubclass::RefreshListsAgainAndKeepsGoneAdapters()
{
    // The counter is shared by the provider's copies and is atomic, since the listing may run on
    // another thread. The first call returns eth0 and usb0, and every later call returns eth0 and
    // wlan0.
    auto calls = std::make_shared<std::atomic<int>>(0);
    NICPopUpSubclass::SetDefaultAdapterProvider([calls] {
        if ((*calls)++ == 0)
            return NetworkAdapterList { Adapter("eth0", "10.0.0.1"), Adapter("usb0", "10.9.9.9") };
        return NetworkAdapterList { Adapter("eth0", "10.0.0.1"), Adapter("wlan0", "10.0.0.7") };
    });
    NICPopUpSubclass popup;
    popup.DoLoad = true;
    QSignalSpy changes(&popup, &NICPopUpSubclass::Change);
    popup.show();
    QTRY_VERIFY(popup.isEnabled());
    // Two addresses plus the refresh row, which sits at index 2.
    QCOMPARE(popup.count(), 3);

    popup.setCurrentIndex(2);
    // Activating the refresh row clears and disables the box at once, before the second listing
    // finishes.
    emit popup.activated(2); // "Refresh NIC List"
    QCOMPARE(popup.count(), 0);
    QVERIFY(!popup.isEnabled());
    QTRY_VERIFY(popup.isEnabled());
    // Exactly two listings: the one at show and the one from refresh.
    QCOMPARE(*calls, 2);
    QCOMPARE(popup.count(), 4);
    QStringList texts;
    for (int row = 0; row < popup.count(); ++row)
        texts << popup.itemText(row);
    // The adapter that has gone since the first listing keeps its row.
    QVERIFY(texts.contains(QStringLiteral("10.9.9.9")));
    QVERIFY(texts.contains(QStringLiteral("10.0.0.7")));
    QCOMPARE(texts.last(), QStringLiteral("Refresh NIC List"));
    // A refresh leaves nothing selected and raises no Change, although the user activated a row.
    QCOMPARE(popup.currentIndex(), -1);
    QCOMPARE(changes.count(), 0);
}

void TestNICPopUpSubclass::KilledListingFillsNothing()
{
    NICPopUpSubclass::SetDefaultAdapterProvider([] {
        // The sleep keeps the listing running long enough to be killed while still under way.
        QThread::msleep(200);
        return NetworkAdapterList { Adapter("eth0", "10.0.0.1") };
    });
    NICPopUpSubclass popup;
    popup.DoLoad = true;
    popup.show();
    QVERIFY(popup.LoadThread()->IsRunning());
    popup.LoadThread()->Kill();
    // Waiting three times the provider's sleep gives any listing that went on after the kill time
    // to fill the box; the box must stay empty and disabled.
    QTest::qWait(600);
    QCOMPARE(popup.count(), 0);
    QVERIFY(!popup.isEnabled());
}

void TestNICPopUpSubclass::WithoutDoLoadStaysEmptyAndEnabled()
{
    // No provider is set and DoLoad stays false, so showing starts no listing and the box is
    // enabled from the start.
    NICPopUpSubclass popup;
    popup.show();
    QVERIFY(popup.isEnabled());
    // The short wait lets any queued work run before the count is checked.
    QTest::qWait(50);
    QCOMPARE(popup.count(), 0);
}

QTEST_MAIN(TestNICPopUpSubclass)
#include "TestNICPopUpSubclass.moc"
