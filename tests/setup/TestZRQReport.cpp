/*
 * Tests how ZRQReport turns a site report into name and address entries. The Found rows pin
 * ParseZRQData for one kind word. One blank, tab or line feed may sit between the comma and the
 * address. Each octet must be at most 255 and must not run on into a letter or underscore. The
 * name keeps the report's own case, and duplicates and leading zeros are kept as written. The
 * other tests go through EntriesFor and Read: transmitters come before receivers under "Both", and
 * the tests check the message Read gives for a missing file, a report without the asked kind, a
 * report over the sheet's device bound and a file over SetupFileText::MaxFileBytes.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "setup/SetupFileText.h"
#include "setup/SetupRules.h"
#include "setup/ZRQReport.h"
#include "tests/support/TestFiles.h"

using EntryList = QList<ZRQReport::Entry>;

// QTest runs each private slot as a test, and each X_data slot supplies the rows that X then
// fetches by column name.
class TestZRQReport : public QObject
{
    Q_OBJECT

private slots:
    void Found_data();
    void Found();
    void BothPutsTransmittersFirst();
    void OtherKindGivesNothing();
    void UnreadableReportSaysWhy();
    void ReportWithoutEntrySaysWhy();
    void ReadsTheWholeReport();
    void EntriesKeepToTheSheetsBound_data();
    void EntriesKeepToTheSheetsBound();
    void OversizedReportIsRefusedUnread_data();
    void OversizedReportIsRefusedUnread();
};

namespace {

// count entries, half transmitters and half receivers, in the report's own layout.
QByteArray ReportOf(int count)
{
    QByteArray bytes = "Site report\r\n";
    for (int i = 0; i < count; ++i)
        bytes += (i % 2 == 0 ? "Transmitter " : "Receiver ") + QByteArray::number(i) + ", 10."
            + QByteArray::number(i / 65536) + "." + QByteArray::number(i / 256 % 256) + "."
            + QByteArray::number(i % 256) + "\r\n";
    return bytes;
}

} // namespace

void TestZRQReport::Found_data()
{
    QTest::addColumn<QString>("kindWord");
    QTest::addColumn<QString>("report");
    QTest::addColumn<EntryList>("expected");

    // Builds an Entry from a pair of Latin-1 literals so that each row's expected list stays on
    // one line.
    const auto e = [](const char* name, const char* address) {
        return ZRQReport::Entry(QLatin1String(name), QLatin1String(address));
    };
    // A single blank after the comma is enough, and the report needs no line end.
    QTest::newRow("blank after comma")
        << "Transmitter"
        << "Transmitter 3, 10.0.0.3" << EntryList { e("Transmitter 3", "10.0.0.3") };
    QTest::newRow("lower case kept") << "Transmitter"
                                     << "transmitter 12, 10.0.0.12\n"
                                     << EntryList { e("transmitter 12", "10.0.0.12") };
    // The kind word matches without regard to case, but the name keeps the report's capitals; a
    // tab after the comma is accepted and the semicolon ends the address.
    QTest::newRow("mixed case") << "Receiver"
                                << "RECEIVER 1,\t192.168.1.50;"
                                << EntryList { e("RECEIVER 1", "192.168.1.50") };
    QTest::newRow("line feed before address") << "Receiver"
                                              << "Receiver 2,\n10.1.1.2\n"
                                              << EntryList { e("Receiver 2", "10.1.1.2") };
    // Exactly one separator character is allowed: two blanks, CR LF (two characters) or none at
    // all each give no entry.
    QTest::newRow("two blanks") << "Receiver"
                                << "Receiver 2,  10.1.1.2" << EntryList {};
    QTest::newRow("CR LF before address") << "Receiver"
                                          << "Receiver 2,\r\n10.1.1.2" << EntryList {};
    QTest::newRow("nothing before address") << "Receiver"
                                            << "Receiver 2,10.1.1.2" << EntryList {};
    // The kind word must be followed straight by the blank, so a plural never matches.
    QTest::newRow("plural is no entry") << "Transmitter"
                                        << "Transmitters 4, 10.0.0.4" << EntryList {};
    // The match begins at the kind word itself rather than at a word start, and the stray "x" is
    // left out of the name.
    QTest::newRow("letters before the kind word")
        << "Transmitter"
        << "xTransmitter 4, 10.0.0.4" << EntryList { e("Transmitter 4", "10.0.0.4") };
    // Every octet must be in 0 to 255.
    QTest::newRow("number above 255") << "Transmitter"
                                      << "Transmitter 4, 10.0.0.256" << EntryList {};
    // The address must end where a non-word character or the text ends; a trailing letter or
    // underscore discards the whole entry.
    QTest::newRow("letter after address") << "Transmitter"
                                          << "Transmitter 4, 10.0.0.4a" << EntryList {};
    QTest::newRow("underscore after address") << "Transmitter"
                                              << "Transmitter 4, 10.0.0.4_" << EntryList {};
    // Octets are neither checked nor rewritten for leading zeros.
    QTest::newRow("leading zeros kept")
        << "Transmitter"
        << "Transmitter 5, 010.001.000.005" << EntryList { e("Transmitter 5", "010.001.000.005") };
    // Repeats are not merged: each match gives its own entry, in report order.
    QTest::newRow("same entry twice")
        << "Transmitter"
        << "Transmitter 1, 10.0.0.1 Transmitter 1, 10.0.0.1"
        << EntryList { e("Transmitter 1", "10.0.0.1"), e("Transmitter 1", "10.0.0.1") };
    QTest::newRow("other kind ignored")
        << "Transmitter"
        << "Receiver 1, 10.0.0.9\nTransmitter 2, 10.0.0.2" << EntryList { e("Transmitter 2", "10.0.0.2") };
    // The kind word needs digits after its blank to count.
    QTest::newRow("no digits") << "Transmitter"
                               << "Transmitter , 10.0.0.2" << EntryList {};
}

void TestZRQReport::Found()
{
    QFETCH(QString, kindWord);
    QFETCH(QString, report);
    QFETCH(EntryList, expected);
    // QCOMPARE on the lists checks order and count as well as content.
    QCOMPARE(ZRQReport::ParseZRQData(kindWord, report), expected);
}

void TestZRQReport::BothPutsTransmittersFirst()
{
    // The receiver comes first in the report and is lower case, yet "Both" still returns the
    // transmitter first.
    const QString report = QStringLiteral("receiver 7, 10.0.0.70\nTransmitter 1, 10.0.0.1\n");
    const EntryList both = ZRQReport::EntriesFor(QStringLiteral("Both"), report);
    QCOMPARE(both, (EntryList { { "Transmitter 1", "10.0.0.1" }, { "receiver 7", "10.0.0.70" } }));
    // "Both" on a report without transmitters gives just the receivers, not an empty list.
    QCOMPARE(ZRQReport::EntriesFor(QStringLiteral("Both"), QStringLiteral("Receiver 3, 1.2.3.4")),
        (EntryList { { "Receiver 3", "1.2.3.4" } }));
}

void TestZRQReport::OtherKindGivesNothing()
{
    // An empty kind gives nothing.
    QVERIFY(ZRQReport::EntriesFor(QString(), QStringLiteral("Transmitter 1, 10.0.0.1")).isEmpty());
    // The singular "Transmitter" is a kind word for ParseZRQData, but EntriesFor gives nothing for
    // it.
    QVERIFY(ZRQReport::EntriesFor(QStringLiteral("Transmitter"), QStringLiteral("Transmitter 1, 10.0.0.1"))
                .isEmpty());
}

void TestZRQReport::UnreadableReportSaysWhy()
{
    // The directory is new and the file is never created, so the read must fail.
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.txt"));
    const ZRQReport::ReadResult result = ZRQReport::Read(missing, QStringLiteral("Both"));
    QVERIFY(!result.Ok);
    QVERIFY(result.Entries.isEmpty());
    // This message names the full path it was given.
    QVERIFY2(result.Problem.contains(missing), qPrintable(result.Problem));
    QVERIFY(result.Problem.contains(QStringLiteral("could not be read")));
}

void TestZRQReport::ReportWithoutEntrySaysWhy()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QVERIFY(TestFiles::Write(path, "Transmitter 1, 10.0.0.1\n"));
    // The report has only transmitters, so asking for receivers fails.
    const ZRQReport::ReadResult result = ZRQReport::Read(path, QStringLiteral("Receivers"));
    QVERIFY(!result.Ok);
    // This message names the file only, not its directory, and uses the singular lower-case kind.
    QCOMPARE(result.Problem,
        QStringLiteral(
            "The report \"report.txt\" holds no receiver entry, so the device list was left as it was."));
}

void TestZRQReport::ReadsTheWholeReport()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QByteArray bytes = "Header\r\n";
    for (int i = 1; i <= 300; ++i)
        bytes += "Transmitter " + QByteArray::number(i) + ", 10.0." + QByteArray::number(i / 250) + "."
            + QByteArray::number(i % 250) + "\r\n";
    QVERIFY(TestFiles::Write(path, bytes));
    const ZRQReport::ReadResult result = ZRQReport::Read(path, QStringLiteral("Transmitters"));
    QVERIFY(result.Ok);
    QCOMPARE(result.Entries.size(), 300);
    QCOMPARE(result.Entries.last(), ZRQReport::Entry("Transmitter 300", "10.0.1.50"));
}

void TestZRQReport::EntriesKeepToTheSheetsBound_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("normal") << 3 << 3;
    // Exactly MaxSheetDevices entries are all kept; one more is cut back to the bound.
    QTest::newRow("at the bound") << SetupRules::MaxSheetDevices << SetupRules::MaxSheetDevices;
    QTest::newRow("one over the bound") << SetupRules::MaxSheetDevices + 1 << SetupRules::MaxSheetDevices;
    // 30000 entries lie far beyond the bound.
    QTest::newRow("absurd") << 30000 << SetupRules::MaxSheetDevices;
}

void TestZRQReport::EntriesKeepToTheSheetsBound()
{
    QFETCH(int, count);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QVERIFY(TestFiles::Write(path, ReportOf(count)));
    const ZRQReport::ReadResult result = ZRQReport::Read(path, QStringLiteral("Both"));
    QVERIFY(result.Ok);
    QCOMPARE(result.Entries.size(), expected);
    // Transmitters come first; the cut takes the first of them in that order.
    QCOMPARE(result.Entries.first(), ZRQReport::Entry("Transmitter 0", "10.0.0.0"));
    // Without a cut Problem stays empty. With a cut, Ok stays true and only Problem tells of it.
    if (count == expected) {
        QCOMPARE(result.Problem, QString());
        return;
    }
    QVERIFY2(result.Problem.contains(SetupRules::TooManyDevicesMessage()), qPrintable(result.Problem));
    // The message gives the file's full entry count, for example "\"report.txt\" holds 30000
    // entries", not the count that was kept.
    QVERIFY2(result.Problem.contains(QStringLiteral("\"report.txt\" holds %1 entries").arg(count)),
        qPrintable(result.Problem));
}

void TestZRQReport::OversizedReportIsRefusedUnread_data()
{
    QTest::addColumn<qint64>("size"); // -1: a device that never ends
    QTest::addColumn<bool>("refused");

    // A file of exactly MaxFileBytes is still read; one byte more is refused.
    QTest::newRow("at the bound") << SetupFileText::MaxFileBytes << false;
    QTest::newRow("one byte over") << SetupFileText::MaxFileBytes + 1 << true;
    QTest::newRow("100 MB") << qint64(100) * 1000 * 1000 << true;
    QTest::newRow("a file that never ends") << qint64(-1) << true;
}

void TestZRQReport::OversizedReportIsRefusedUnread()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("report.txt"));
    if (size < 0) {
        // /dev/zero never ends, so a refusal that waited to reach the end would never come.
        path = QStringLiteral("/dev/zero");
    } else {
        // One real entry at the start, so the file at the bound must yield it after the read.
        const QByteArray entry = "Receiver 1, 10.0.0.1\r\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(entry), entry.size());
        // The rest is a hole the file system does not store: only a reader
        // that reads it all pays for it.
        QVERIFY(file.resize(size));
        file.close();
        // Confirms the file reports the full size the refusal is judged on.
        QCOMPARE(QFileInfo(path).size(), size);
    }

    const ZRQReport::ReadResult result = ZRQReport::Read(path, QStringLiteral("Receivers"));
    if (!refused) {
        QVERIFY2(result.Ok, qPrintable(result.Problem));
        QCOMPARE(result.Entries, EntryList { ZRQReport::Entry("Receiver 1", "10.0.0.1") });
        return;
    }
    QVERIFY(!result.Ok);
    QVERIFY(result.Entries.isEmpty());
    // The refusal quotes the path as given, here the full temporary path or /dev/zero.
    QVERIFY2(result.Problem.contains(QStringLiteral("\"%1\"").arg(path)), qPrintable(result.Problem));
    // The message states the limit in the form "4 MiB".
    QVERIFY2(result.Problem.contains(QStringLiteral("4 MiB")), qPrintable(result.Problem));
    QVERIFY2(result.Problem.contains(QStringLiteral("device list was left as it was")),
        qPrintable(result.Problem));
    // The byte count is checked only for a regular file, because /dev/zero has no size to report.
    if (size > 0)
        QVERIFY2(result.Problem.contains(QString::number(size)), qPrintable(result.Problem));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_GUILESS_MAIN(TestZRQReport)
#include "TestZRQReport.moc"
