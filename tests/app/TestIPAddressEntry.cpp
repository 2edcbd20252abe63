/*
 * Drives IPAddressEntry through PressKey alone, with no widget. It checks the text each key
 * sequence leaves, the AddyComplete and Overflow flags, and the octet reports sent through the
 * AddressChanged callback. The Type helper feeds one character at a time into a string that the
 * entry edits in place, so each table row is a plain string of keys. Rows cover address mode and
 * subnet mode, chosen with SetSubnet before any key. Other cases check which keys go to the window
 * or to a KeyDown handler, the NetworkBits conversions, and how the complete flag survives text
 * that the program replaced.
 */
#include <QTest>

#include "app/IPAddressEntry.h"

namespace {

// Feeds keys as typed; "\b" is backspace.
QString Type(IPAddressEntry& entry, QString text, const QString& keys)
{
    // Each key sees the text as the earlier keys left it, because PressKey edits the string in
    // place. Since text is taken by value, the caller's string is never touched.
    for (QChar key : keys) {
        // The KeyResult is dropped because the table rows only check the text and the flags that
        // the entry keeps.
        const IPAddressEntry::KeyResult result = entry.PressKey(key, text);
        Q_UNUSED(result);
    }
    return text;
}

// One AddressChanged report. operator== lets QCOMPARE match whole lists of reports.
struct Event
{
    int octet;
    bool complete;
    bool operator==(const Event& other) const { return octet == other.octet && complete == other.complete; }
};

} // namespace

class TestIPAddressEntry : public QObject
{
    Q_OBJECT

private slots:
    void KeySequences_data();
    void KeySequences();
    void BackspaceReportsFieldCount();
    void KeysForTheWindowAndTheHolder();
    void NetworkBitsInBothModes();
    void ProgramTextKeepsCompleteFlag();
    void OctetAbove255IsRefused_data();
    void OctetAbove255IsRefused();
};

// Each row builds a fresh entry, sets the mode, seeds the text with initial, types keys, and then
// expects the resulting text and AddyComplete.
void TestIPAddressEntry::KeySequences_data()
{
    QTest::addColumn<bool>("subnet");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("complete");

    const QString none;
    // Dots come by themselves after 192 and 168, since three digits fill an octet. After 1 the dot
    // is typed. Octet 4 holds only 10, which could still take a third digit, so the address is not
    // complete.
    QTest::newRow("dots inserted after 192 and 168") << false << none << "1921681.10"
                                                     << "192.168.1.10" << false;
    QTest::newRow("third digit of octet 4 completes") << false << none << "1921681.100"
                                                      << "192.168.1.100" << true;
    QTest::newRow("digit after complete ignored") << false << none << "1921681.1005"
                                                  << "192.168.1.100" << true;
    QTest::newRow("dot after complete ignored") << false << none << "10.0.0.0."
                                                << "10.0.0.0" << true;
    // 37 and 26 close at once, because any third digit would go past 255. For example, 26 followed
    // by 0 would make 260.
    QTest::newRow("37 ends the octet") << false << none << "37"
                                       << "37." << false;
    QTest::newRow("26 ends the octet") << false << none << "26"
                                       << "26." << false;
    // In address mode 255 is refused. The final 5 is dropped and 25 stays open, and a typed dot
    // then closes it.
    QTest::newRow("255 cannot be typed") << false << none << "255"
                                         << "25" << false;
    QTest::newRow("25 then dot") << false << none << "255."
                                 << "25." << false;
    QTest::newRow("254") << false << none << "254"
                         << "254." << false;
    QTest::newRow("250") << false << none << "250"
                         << "250." << false;
    QTest::newRow("199") << false << none << "199"
                         << "199." << false;
    // A lone 0 cannot start the first octet. In any later octet, a 0 is the whole octet and takes
    // its dot at once, so 10.000 fills octets 2, 3 and 4 and completes.
    QTest::newRow("first 0 refused") << false << none << "0"
                                     << "" << false;
    QTest::newRow("0 opens octet 2 with its dot") << false << none << "10.0"
                                                  << "10.0." << false;
    QTest::newRow("0 in octet 3") << false << none << "10.1.0"
                                  << "10.1.0." << false;
    QTest::newRow("0 in octet 4 completes") << false << none << "10.000"
                                            << "10.0.0.0" << true;
    // A dot is refused where the octet is still empty. Octet 4 never takes a dot, whatever it
    // holds.
    QTest::newRow("dot at start refused") << false << none << "."
                                          << "" << false;
    QTest::newRow("dot at start of octet 2 refused") << false << none << "10.."
                                                     << "10." << false;
    QTest::newRow("dot in octet 4 refused") << false << none << "1.2.3.4."
                                            << "1.2.3.4" << false;
    QTest::newRow("dot after two digits of octet 4") << false << none << "1.2.3.12."
                                                     << "1.2.3.12" << false;
    // In octet 4, an early close such as 27 marks the address complete instead of adding a dot.
    QTest::newRow("27 in octet 4 completes") << false << none << "1.2.3.27"
                                             << "1.2.3.27" << true;
    // Letters, Return, Delete and the arrow codes are swallowed, so only 1 and 2 land.
    QTest::newRow("letters, Return, Delete, arrows swallowed")
        << false << none << QStringLiteral("1a\r\x7f\x1c\x1d") + QStringLiteral("2") << "12" << false;
    // Backspace clears the complete flag, so the 5 that follows is accepted and the address
    // completes again.
    QTest::newRow("backspace reopens a complete address") << false << none << "1921681.100\b5"
                                                          << "192.168.1.105" << true;
    QTest::newRow("backspace then retype") << false << none << "10.1.2.3\b4"
                                           << "10.1.2.4" << false;
    // Text seeded by the program need not follow the rules. When 5 follows the seeded 00, the
    // zeros go and the octet is closed with a dot.
    QTest::newRow("leading zeros dropped") << false << "1.00"
                                           << "5"
                                           << "1.5." << false;
    // A seeded 26 has no dot, yet a third digit is still refused because 269 would pass 255.
    QTest::newRow("26x refused") << false << "26"
                                 << "9"
                                 << "26" << false;
    QTest::newRow("39x refused") << false << "1.39"
                                 << "9"
                                 << "1.39" << false;

    // In subnet mode each octet must be a mask byte. An octet below 255 ends the mask, so the
    // remaining octets are filled with zeros and the address completes.
    QTest::newRow("mask 255.255.255.0") << true << none << "2552552550"
                                        << "255.255.255.0" << true;
    QTest::newRow("mask 240") << true << none << "240"
                              << "240.0.0.0" << true;
    QTest::newRow("mask 248") << true << none << "248"
                              << "248.0.0.0" << true;
    // Two digits that start only one mask byte are expanded to it. For example, 12 becomes 128, 19
    // becomes 192 and 22 becomes 224.
    QTest::newRow("mask 12") << true << none << "12"
                             << "128.0.0.0" << true;
    QTest::newRow("mask 19") << true << none << "19"
                             << "192.0.0.0" << true;
    QTest::newRow("mask 22") << true << none << "22"
                             << "224.0.0.0" << true;
    QTest::newRow("mask 252") << true << none << "252"
                              << "252.0.0.0" << true;
    QTest::newRow("mask 254") << true << none << "254"
                              << "254.0.0.0" << true;
    QTest::newRow("mask 255 0") << true << none << "2550"
                                << "255.0.0.0" << true;
    QTest::newRow("mask 255 12") << true << none << "25512"
                                 << "255.128.0.0" << true;
    QTest::newRow("mask 255 255 0") << true << none << "2552550"
                                    << "255.255.0.0" << true;
    // A fourth 255 is refused, leaving 25 and an incomplete mask, while 254 in that place
    // completes.
    QTest::newRow("mask fourth 255 refused") << true << none << "255255255255"
                                             << "255.255.255.25" << false;
    QTest::newRow("mask fourth 254") << true << none << "255255255254"
                                     << "255.255.255.254" << true;
    // 0, 3 and a dot cannot start a mask. Second digits that no mask byte begins with, such as 13,
    // 26 and 241, are refused one at a time.
    QTest::newRow("mask 0 in octet 1 refused") << true << none << "0"
                                               << "" << false;
    QTest::newRow("mask 3 refused") << true << none << "3"
                                    << "" << false;
    QTest::newRow("mask dot refused") << true << none << "."
                                      << "" << false;
    QTest::newRow("mask 13 refused second digit") << true << none << "13"
                                                  << "1" << false;
    QTest::newRow("mask 26 refused second digit") << true << none << "26"
                                                  << "2" << false;
    QTest::newRow("mask 241 refused") << true << none << "241"
                                      << "24" << false;
    QTest::newRow("mask digit after complete ignored") << true << none << "2405"
                                                       << "240.0.0.0" << true;
}

void TestIPAddressEntry::KeySequences()
{
    QFETCH(bool, subnet);
    QFETCH(QString, initial);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, complete);
    IPAddressEntry entry;
    // The mode is set before any key, so it governs the whole row.
    entry.SetSubnet(subnet);
    QCOMPARE(Type(entry, initial, keys), text);
    QCOMPARE(entry.AddyComplete(), complete);
}

void TestIPAddressEntry::BackspaceReportsFieldCount()
{
    IPAddressEntry entry;
    QList<Event> events;
    // Records every report during the initial typing.
    entry.AddressChanged = [&events](int octet, bool complete) { events.append({ octet, complete }); };

    QString text = Type(entry, {}, QStringLiteral("10.1.2.3"));
    // Reports from typing are dropped so that only the backspace's reports are checked.
    events.clear();
    QString shown;
    // The event comes while the old text is still shown.
    entry.AddressChanged = [&](int octet, bool complete) {
        events.append({ octet, complete });
        // shown copies text at the moment of the report. The check below requires PressKey to call
        // back before it edits the string.
        shown = text;
    };
    const auto result = entry.PressKey(QChar(IPAddressEntry::kBackspace), text);
    QCOMPARE(result.answer, IPAddressEntry::Answer::FieldEdits);
    QCOMPARE(text, QStringLiteral("10.1.2."));
    QCOMPARE(events, (QList<Event> { { 3, false } }));
    QCOMPARE(shown, QStringLiteral("10.1.2.3"));

    events.clear();
    // The text is replaced outright, and PressKey works on whatever string it is handed.
    text = QStringLiteral("10.1.2.34");
    entry.PressKey(QChar(IPAddressEntry::kBackspace), text);
    // Shortening a two-digit octet produces no report, while emptying octet 2 of 10.1 reports 2.
    QVERIFY(events.isEmpty());
    QCOMPARE(text, QStringLiteral("10.1.2.3"));

    text = QStringLiteral("10.1");
    entry.PressKey(QChar(IPAddressEntry::kBackspace), text);
    QCOMPARE(events, (QList<Event> { { 2, false } }));

    // Every digit or dot reports its octet, changed or not.
    events.clear();
    text = QStringLiteral("10.1.2.");
    // The dot is refused because octet 4 is empty, yet it still reports octet 4.
    entry.PressKey(QChar(u'.'), text);
    QCOMPARE(events, (QList<Event> { { 4, false } }));
}

void TestIPAddressEntry::KeysForTheWindowAndTheHolder()
{
    IPAddressEntry entry;
    QString text = QStringLiteral("10.");
    // With no KeyDown handler set, Tab and both arrows are answered ToWindow.
    for (char16_t key : { IPAddressEntry::kTab, IPAddressEntry::kUpArrow, IPAddressEntry::kDownArrow })
        QCOMPARE(entry.PressKey(QChar(key), text).answer, IPAddressEntry::Answer::ToWindow);

    QStringList offered;
    entry.KeyDown = [&offered](const QString& key) {
        offered.append(key);
        return key == QString(QChar(IPAddressEntry::kUpArrow));
    };
    // The handler claims the up arrow, so the entry swallows it and asks for the cursor to move to
    // the end.
    const auto up = entry.PressKey(QChar(IPAddressEntry::kUpArrow), text);
    QCOMPARE(up.answer, IPAddressEntry::Answer::Swallow);
    QVERIFY(up.moveToEnd);
    // x is offered too, and the handler declines it. As a letter it is then swallowed without
    // changing the text, so two keys were offered in all.
    QCOMPARE(entry.PressKey(QChar(u'x'), text).answer, IPAddressEntry::Answer::Swallow);
    QCOMPARE(text, QStringLiteral("10."));
    QCOMPARE(offered.size(), 2);
}

void TestIPAddressEntry::NetworkBitsInBothModes()
{
    IPAddressEntry mask;
    mask.SetSubnet(true);
    // NetworkBits counts the leading one bits: 8 + 8 + 8 = 24 for 255.255.255.0. A three-digit
    // zero octet gives 0 instead.
    QCOMPARE(mask.NetworkBits(QStringLiteral("255.255.255.0")), 24);
    QCOMPARE(mask.NetworkBits(QStringLiteral("255.255.255.000")), 0);
    QCOMPARE(mask.WithNetworkBits(QStringLiteral("x"), 16), QStringLiteral("255.255.0.0"));
    QCOMPARE(mask.WithNetworkBits(QStringLiteral("x"), 33), QString());

    IPAddressEntry address;
    // In address mode NetworkBits is 0 even for mask-shaped text, and WithNetworkBits returns the
    // text unchanged.
    QCOMPARE(address.NetworkBits(QStringLiteral("255.255.255.0")), 0);
    QCOMPARE(address.WithNetworkBits(QStringLiteral("10.0.0.1"), 16), QStringLiteral("10.0.0.1"));
}

void TestIPAddressEntry::ProgramTextKeepsCompleteFlag()
{
    IPAddressEntry entry;
    // The typing ends in a complete address.
    Type(entry, {}, QStringLiteral("1.2.3.4") + QStringLiteral("00"));
    QVERIFY(entry.AddyComplete());
    // Text replaced by the program: still complete until a backspace.
    QCOMPARE(Type(entry, QString(), QStringLiteral("12")), QString());
    // A backspace on the empty text clears the flag, so the digits after it land.
    QCOMPARE(Type(entry, QString(), QStringLiteral("\b12")), QStringLiteral("12"));
}

void TestIPAddressEntry::OctetAbove255IsRefused_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("overflow");
    // The entry closes "30" and "26" by itself; a digit right after meant 300 or 260.
    QTest::newRow("300.1.1.1") << "300.1.1.1"
                               << "30." << true;
    QTest::newRow("260") << "260"
                         << "26." << true;
    // 256 is refused and also flagged as overflow. 255 is refused without the flag.
    QTest::newRow("256") << "256"
                         << "25" << true;
    QTest::newRow("255 stays the quiet refusal") << "255"
                                                 << "25" << false;
    // A dot typed right after the entry closed 30 leaves no extra mark, and nothing overflows.
    QTest::newRow("30.0 with its dot") << "30.0.1.1"
                                       << "30.0.1.1" << false;
    QTest::newRow("full octet opens the next") << "1921681.10"
                                               << "192.168.1.10" << false;
    // The 0 fills octet 2 and closes it, so the 5 starts octet 3.
    QTest::newRow("0 then digit") << "10.05"
                                  << "10.0.5" << false;
    // In octet 4, 30 is closed early, and a further 0 overflows there too.
    QTest::newRow("octet 4 closed early") << "1.2.3.300"
                                          << "1.2.3.30" << true;
    // 100 completes octet 4, and the 5 is ignored without an overflow.
    QTest::newRow("octet 4 of three digits") << "1.2.3.1005"
                                             << "1.2.3.100" << false;
    // After an overflow every key is refused until a backspace.
    QTest::newRow("stops until backspace") << "300.1"
                                           << "30." << true;
    // Backspace removes the automatic dot and clears the overflow, and then the typed dot goes on
    // as usual.
    QTest::newRow("backspace, then the dot") << "300\b.0.1"
                                             << "30.0.1" << false;
    // With the dot removed, typing 0 again is refused and flagged, and no dot comes back.
    QTest::newRow("backspace then 300 again") << "30\b0"
                                              << "30" << true;
}

void TestIPAddressEntry::OctetAbove255IsRefused()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(bool, overflow);
    IPAddressEntry entry;
    QCOMPARE(Type(entry, QString(), keys), text);
    QCOMPARE(entry.Overflow(), overflow);
}

QTEST_GUILESS_MAIN(TestIPAddressEntry)
#include "TestIPAddressEntry.moc"
