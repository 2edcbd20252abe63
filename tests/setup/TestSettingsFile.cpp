/*
 * Tests the settings-file reader and writer end to end. Write then Read must return the same
 * SettingsData. Format must produce exact bytes. Parse must accept every line ending and optional
 * line, keep whatever is readable from a damaged file, and report the first fault in one Problem
 * message that counts the rest. The suite also covers the bounds taken from SetupRules, mapping an
 * adapter to its index and back, a failed or refused save leaving the old file alone, and refusal
 * of files over SetupFileText::MaxFileBytes. main must set up a mount namespace before
 * QCoreApplication starts.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include "setup/SettingsFile.h"
#include "setup/SetupRules.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestFiles.h"

// Registers SettingsData as a metatype so it can be a QTest data column and be fetched with
// QFETCH; the tests also compare whole SettingsData values with QCOMPARE.
Q_DECLARE_METATYPE(SettingsData)

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    // Each test slot whose name ends in _data fills a table of rows, and QTest then runs the slot
    // of the same name without that suffix once per row.
    void RoundTrip_data();
    void RoundTrip();
    void WritesTheStoredLayout();
    void NameWithCommaKeepsItsAddress();
    void ReadsEveryStoredForm_data();
    void ReadsEveryStoredForm();
    void MalformedFileKeepsWhatIsReadable_data();
    void MalformedFileKeepsWhatIsReadable();
    void DeviceLinesAreCappedBelowPort65536();
    void ReadTellsMissingFromUnreadable();
    void AdapterFromIndex_data();
    void AdapterFromIndex();
    void IndexForChosenAdapter_data();
    void IndexForChosenAdapter();
    void FailedWriteLeavesOldFile_data();
    void FailedWriteLeavesOldFile();
    void RefusesMoreDevicesThanPorts();
    void DeviceCountKeepsToTheSheetsBound_data();
    void DeviceCountKeepsToTheSheetsBound();
    void ColumnCountKeepsToItsBound_data();
    void ColumnCountKeepsToItsBound();
    void LongNamesAndAddressesAreCut_data();
    void LongNamesAndAddressesAreCut();
    void OversizedFileIsRefusedAndNeverSavedOver_data();
    void OversizedFileIsRefusedAndNeverSavedOver();
    void RefusesToWriteWhatNoReaderTakesBack();
};

namespace {

// Fills only the four header fields, so labels, devices and colour keep whatever SettingsData's
// default constructor gives them; the rows use this as the expected result when a file stops
// early.
SettingsData Header(int nic, int count, int columns, bool allOnScreen)
{
    SettingsData data;
    data.NicIndex = nic;
    data.NumberOfDevices = count;
    data.NumberOfColumns = columns;
    data.AllOnScreen = allOnScreen;
    return data;
}

// Takes the data by value and sets the three fields that follow the header. An empty labels or
// colour optional is what Parse yields when that line is absent, as the rows below expect.
SettingsData With(SettingsData data, std::optional<bool> labels, QList<SettingsData::Device> devices,
    std::optional<QColor> color)
{
    data.LabelsVisible = labels;
    data.Devices = devices;
    data.TextColor = color;
    return data;
}

// Three adapters at positions 0, 1 and 2. The adapter tests use position 3 as past the end, and
// IndexForChosenAdapter matches against the address field.
NetworkAdapterList Adapters()
{
    return { { QStringLiteral("lo"), 0, QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0") },
        { QStringLiteral("eth0"), 1, QStringLiteral("192.168.1.10"), QStringLiteral("255.255.255.0") },
        { QStringLiteral("eth1"), 2, QStringLiteral("10.1.1.5"), QStringLiteral("255.255.0.0") } };
}

} // namespace

// Every row must come back unchanged after Write and Read. The last two rows name a device like
// the labels key or like a colour value. Format always writes a labels line, so these names sit
// after it and read back as devices.
void TestSettingsFile::RoundTrip_data()
{
    QTest::addColumn<SettingsData>("data");
    const QColor white(0xFF, 0xFF, 0xFF);
    // NIC -1 with zero devices, to check that an empty device list still survives the round trip.
    QTest::newRow("no devices") << With(Header(-1, 0, 1, false), false, {}, white);
    QTest::newRow("three devices") << With(Header(2, 3, 3, true), true,
        { { "Lobby", "192.168.1.20" }, { "Stage left", "192.168.1.21" }, { "", "192.168.1.22" } },
        QColor(0x12, 0x34, 0x56));
    QTest::newRow("UTF-8 names") << With(Header(0, 2, 2, false), false,
        { { QStringLiteral("Büro Ost"), "10.0.0.1" }, { QStringLiteral("会議室 ✓"), "10.0.0.2" } },
        QColor(0, 0, 0));
    QTest::newRow("device named like a key")
        << With(Header(0, 1, 1, false), false, { { "Labels Visible", "10.0.0.3" } }, QColor(0xFF, 0, 0));
    QTest::newRow("device named like a colour")
        << With(Header(0, 1, 1, false), true, { { "&hFF", "10.0.0.4" } }, QColor(0, 0xFF, 0));
}

// Writes into a fresh temporary folder under the real file name, then reads the file back from
// disk, so encoding and line endings on disk are covered and not only Format and Parse.
void TestSettingsFile::RoundTrip()
{
    QFETCH(SettingsData, data);
    QTemporaryDir dir;
    const QString path = dir.filePath(SettingsFile::FileName());
    const FileWriteResult written = SettingsFile::Write(path, data);
    QVERIFY2(written.Ok, qPrintable(written.Error));
    const SettingsFile::ReadResult read = SettingsFile::Read(path);
    QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
    QCOMPARE(read.Problem, QString());
    // The device lists are compared first, so a mismatch there gives a narrower failure message
    // than the whole-struct comparison after it.
    QCOMPARE(read.Data.Devices, data.Devices);
    QCOMPARE(read.Data, data);
}

// Pins the exact bytes. The colour is written as "&h00" followed by six uppercase hex digits in
// red, green, blue order: (0x0a, 0xbc, 0xde) becomes &h000ABCDE. No newline follows the colour
// line.
void TestSettingsFile::WritesTheStoredLayout()
{
    // Columns 0 here is written as "Number of Columns,1", the same lower bound the reader applies.
    SettingsData data = With(Header(-1, 2, 0, false), true, { { "A", "10.0.0.1" }, { "B", "10.0.0.2" } },
        QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(SettingsFile::Format(data),
        QByteArray("NIC,-1\nNumber of Devices,2\nNumber of Columns,1\nAll On Screen,False\n"
                   "Labels Visible,True\nA,10.0.0.1\nB,10.0.0.2\n&h00FFFFFF"));
    // The count line still says 2 with no device lines, so Format writes the stored
    // NumberOfDevices field and not the size of the list.
    data.Devices.clear();
    // An unset labels value is written as "Labels Visible,False", so a file from Format always has
    // the labels line.
    data.LabelsVisible.reset();
    data.TextColor = QColor(0x0a, 0xbc, 0xde);
    QCOMPARE(SettingsFile::Format(data),
        QByteArray("NIC,-1\nNumber of Devices,2\nNumber of Columns,1\nAll On Screen,False\n"
                   "Labels Visible,False\n&h000ABCDE"));
}

// After Format and Parse, the comma in the name comes back as U+201A and the newline as a space.
// The line therefore stays a single name,address pair and the address is not shifted.
void TestSettingsFile::NameWithCommaKeepsItsAddress()
{
    SettingsData data
        = With(Header(0, 1, 1, false), false, { { "Office, east\nwing", "10.0.0.9" } }, QColor(1, 2, 3));
    const SettingsFile::ReadResult read = SettingsFile::Parse(SettingsFile::Format(data));
    QCOMPARE(read.Problem, QString());
    QCOMPARE(read.Data.Devices.size(), 1);
    QCOMPARE(read.Data.Devices[0].Name, QStringLiteral("Office\u201A east wing"));
    QCOMPARE(read.Data.Devices[0].IPAddress, QStringLiteral("10.0.0.9"));
}

// These rows go straight to Parse with no file involved. Each one must give Status Read and an
// empty Problem.
void TestSettingsFile::ReadsEveryStoredForm_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SettingsData>("expected");
    const QByteArray head = "NIC,1\nNumber of Devices,2\nNumber of Columns,2\nAll On Screen,True\n";
    const QList<SettingsData::Device> two = { { "A", "10.0.0.1" }, { "B", "10.0.0.2" } };
    const SettingsData base = Header(1, 2, 2, true);

    QTest::newRow("as written") << head + "Labels Visible,True\nA,10.0.0.1\nB,10.0.0.2\n&h00FF0000"
                                << With(base, true, two, QColor(0xFF, 0, 0));
    // Windows CRLF endings must give the same result as plain LF.
    QTest::newRow("CRLF")
        << QByteArray(head + "Labels Visible,True\nA,10.0.0.1\nB,10.0.0.2\n&h00FF0000").replace("\n", "\r\n")
        << With(base, true, two, QColor(0xFF, 0, 0));
    // Lone CR endings are also accepted as line breaks.
    QTest::newRow("CR")
        << QByteArray(head + "Labels Visible,True\nA,10.0.0.1\nB,10.0.0.2\n&h00FF0000").replace("\n", "\r")
        << With(base, true, two, QColor(0xFF, 0, 0));
    // Empty lines at the end are ignored, even mixed CR/LF ones. A short colour is read as a
    // number 0x00RRGGBB, so "&hFF" is blue: (0, 0, 0xFF).
    QTest::newRow("trailing empty lines")
        << head + "Labels Visible,False\nA,10.0.0.1\nB,10.0.0.2\n&hFF\n\r\n\n"
        << With(base, false, two, QColor(0, 0, 0xFF));
    // Without a labels line, LabelsVisible stays empty and the first line after the header is read
    // as a device.
    QTest::newRow("no labels line") << head + "A,10.0.0.1\nB,10.0.0.2\n&h00FF0000"
                                    << With(base, std::nullopt, two, QColor(0xFF, 0, 0));
    QTest::newRow("no colour line") << head + "Labels Visible,True\nA,10.0.0.1\nB,10.0.0.2"
                                    << With(base, true, two, std::nullopt);
    // The colour prefix is accepted as "&H" as well as "&h", and the hex digits may be lowercase.
    QTest::newRow("only the colour after the header")
        << head + "&H00abcdef" << With(base, std::nullopt, {}, QColor(0xab, 0xcd, 0xef));
    // The four header lines are taken by position whatever their key text says. The labels key is
    // matched without regard to case.
    QTest::newRow("other keys, either case")
        << QByteArray("a,1\nb,2\nc,2\nd,True\nlabels visible,True\nA,10.0.0.1\nB,10.0.0.2\n&hFF00FF00")
        << With(base, true, two, QColor(0, 0xFF, 0));
    // Numbers are read from their leading digits: "x" gives 0 and "2.9" gives 2. Only "True" as
    // written sets All On Screen; lowercase "true" reads as false here. "&h0" is black.
    QTest::newRow("numbers by their leading digits")
        << QByteArray("NIC,-1\nNumber of Devices,x\nNumber of Columns,2.9\nAll On Screen,true\n&h0")
        << With(Header(-1, 0, 2, false), std::nullopt, {}, QColor(0, 0, 0));
    // Columns of 0 or below are raised to 1 without any Problem message.
    QTest::newRow("columns 0 count as 1")
        << QByteArray("NIC,0\nNumber of Devices,0\nNumber of Columns,0\nAll On Screen,False\n&h0")
        << With(Header(0, 0, 1, false), std::nullopt, {}, QColor(0, 0, 0));
    QTest::newRow("negative columns count as 1")
        << QByteArray("NIC,0\nNumber of Devices,0\nNumber of Columns,-4\nAll On Screen,False\n&h0")
        << With(Header(0, 0, 1, false), std::nullopt, {}, QColor(0, 0, 0));
    // A count beyond the sheet's bound is cut with a message: DeviceCountKeepsToTheSheetsBound.
    QTest::newRow("device count at the sheet's bound")
        << QByteArray("NIC,0\nNumber of Devices,1000\nNumber of Columns,1\nAll On Screen,False\n&h0")
        << With(Header(0, SetupRules::MaxSheetDevices, 1, false), std::nullopt, {}, QColor(0, 0, 0));
    // Fields after the second are dropped, both on header lines ("NIC,3,9" gives 3) and on device
    // lines.
    QTest::newRow("further fields ignored")
        << QByteArray(
               "NIC,3,9\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nA,10.0.0.1,x,y\n&h0")
        << With(Header(3, 1, 1, false), std::nullopt, { { "A", "10.0.0.1" } }, QColor(0, 0, 0));
    // The reader splits at the first comma and keeps the second field as is, leading space
    // included. This is why Format replaces commas in names, as NameWithCommaKeepsItsAddress
    // checks.
    QTest::newRow("comma in a stored name shifts the address") << QByteArray(
        "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nOffice, east,10.0.0.1\n&h0")
                                                               << With(Header(0, 1, 1, false), std::nullopt,
                                                                      { { "Office", " east" } },
                                                                      QColor(0, 0, 0));
    // The bytes are decoded as UTF-8, so a non-ASCII name read from disk matches the QString built
    // from the same text.
    QTest::newRow("UTF-8") << QByteArray(
                                  "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\n")
            + QStringLiteral("Küche,10.0.0.1\n&h0").toUtf8()
                           << With(Header(0, 1, 1, false), std::nullopt,
                                  { { QStringLiteral("Küche"), "10.0.0.1" } }, QColor(0, 0, 0));
}

void TestSettingsFile::ReadsEveryStoredForm()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SettingsData, expected);
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes);
    QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
    QCOMPARE(read.Problem, QString());
    QCOMPARE(read.Data.Devices, expected.Devices);
    QCOMPARE(read.Data, expected);
}

// Damaged input still gives Status Read with every readable field kept. The third column is a
// piece the one Problem message must contain, and an empty string there means no message at all.
void TestSettingsFile::MalformedFileKeepsWhatIsReadable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<SettingsData>("expected");
    QTest::addColumn<QString>("problemNames"); // part of the one message

    const SettingsData defaults = Header(-1, 0, 1, false);
    // An empty file yields the defaults: NIC -1, no devices, one column, not all on screen. Blank
    // lines alone count as empty too.
    QTest::newRow("empty file") << QByteArray() << defaults << QStringLiteral("empty");
    QTest::newRow("blank lines only") << QByteArray("\n\n\r\n") << defaults << QStringLiteral("empty");
    // Fields read before the file ends are kept, and the columns value takes its default of 1. The
    // message names the last line read and the first line that is missing.
    QTest::newRow("too few lines") << QByteArray("NIC,2\nNumber of Devices,3") << Header(2, 3, 1, false)
                                   << QStringLiteral("ends after line 2; the \"Number of Columns\" line");
    // A header line with no comma keeps that field's default (NIC -1), and reading goes on with
    // the lines after it.
    QTest::newRow("header line without comma")
        << QByteArray("NIC\nNumber of Devices,1\nNumber of Columns,4\nAll On Screen,True\nA,10.0.0.1\n&h0")
        << With(Header(-1, 1, 4, true), std::nullopt, { { "A", "10.0.0.1" } }, QColor(0, 0, 0))
        << QStringLiteral("line 1 (\"NIC\")");
    // A file that ends right after the four header lines is reported. If the labels line follows
    // and then the file ends, as in the next row, nothing is reported.
    QTest::newRow("header lines only")
        << QByteArray("NIC,0\nNumber of Devices,0\nNumber of Columns,2\nAll On Screen,False\n")
        << Header(0, 0, 2, false) << QStringLiteral("ends after line 4");
    QTest::newRow("labels line and nothing after")
        << QByteArray(
               "NIC,0\nNumber of Devices,0\nNumber of Columns,2\nAll On Screen,False\nLabels Visible,True")
        << With(Header(0, 0, 2, false), true, {}, std::nullopt) << QString();
    // A labels line without a comma leaves LabelsVisible empty and is named in the message. The
    // device after it is still read.
    QTest::newRow("labels line without comma")
        << QByteArray("NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nLabels "
                      "Visible\nA,1.2.3.4\n&h0")
        << With(Header(0, 1, 1, false), std::nullopt, { { "A", "1.2.3.4" } }, QColor(0, 0, 0))
        << QStringLiteral("line 5 (\"Labels Visible\")");
    // A device line with no comma is skipped and named by its line number. The stored count of 3
    // is kept although only two devices were read.
    QTest::newRow("device line without comma")
        << QByteArray(
               "NIC,0\nNumber of Devices,3\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n"
               "A,10.0.0.1\nBroken\nC,10.0.0.3\n&h0")
        << With(Header(0, 3, 1, false), false, { { "A", "10.0.0.1" }, { "C", "10.0.0.3" } }, QColor(0, 0, 0))
        << QStringLiteral("line 7 (\"Broken\") has no \",\" between name and address");
    // An empty line between device lines is a fault of its own, quoted as ("").
    QTest::newRow("blank line among devices")
        << QByteArray(
               "NIC,0\nNumber of Devices,2\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n"
               "A,10.0.0.1\n\nC,10.0.0.3\n&h0")
        << With(Header(0, 2, 1, false), false, { { "A", "10.0.0.1" }, { "C", "10.0.0.3" } }, QColor(0, 0, 0))
        << QStringLiteral("line 7 (\"\")");
    // A line of spaces is not empty, so "&h0" is no longer the last line. It is then read as a
    // device line with no comma, and the colour stays empty. The spaces line is the one more fault
    // counted.
    QTest::newRow("trailing line of blanks")
        << QByteArray(
               "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nA,10.0.0.1\n&h0\n  ")
        << With(Header(0, 1, 1, false), std::nullopt, { { "A", "10.0.0.1" } }, std::nullopt)
        << QStringLiteral(
               "line 6 (\"&h0\") has no \",\" between name and address and was skipped. 1 more line(s)");
    // A colour line with no hex digits leaves TextColor empty and is reported.
    QTest::newRow("colour without digits")
        << QByteArray(
               "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nA,10.0.0.1\n&hzz")
        << With(Header(0, 1, 1, false), std::nullopt, { { "A", "10.0.0.1" } }, std::nullopt)
        << QStringLiteral("line 6 (\"&hzz\") holds no hexadecimal colour");
    QTest::newRow("several faults: the first is named, the rest counted")
        << QByteArray(
               "NIC,0\nNumber of Devices\nNumber of Columns,1\nAll On Screen,False\nX\nY\nZ,1.1.1.1\n&h0")
        << With(Header(0, 0, 1, false), std::nullopt, { { "Z", "1.1.1.1" } }, QColor(0, 0, 0))
        << QStringLiteral("line 2 (\"Number of Devices\") has no \",\" before its value. 2 more line(s)");
}

void TestSettingsFile::MalformedFileKeepsWhatIsReadable()
{
    QFETCH(QByteArray, bytes);
    QFETCH(SettingsData, expected);
    QFETCH(QString, problemNames);
    // The second argument is the path that Problem messages quote. It is not opened.
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes, QStringLiteral("/x/VantrelSettings"));
    QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
    QCOMPARE(read.Data.Devices, expected.Devices);
    QCOMPARE(read.Data, expected);
    if (problemNames.isEmpty()) {
        QCOMPARE(read.Problem, QString());
    } else {
        QVERIFY2(read.Problem.contains(problemNames), qPrintable(read.Problem));
        QVERIFY2(read.Problem.contains(QStringLiteral("/x/VantrelSettings")), qPrintable(read.Problem));
    }
}

// Five lines precede the devices, then MaxDevices + 3 device lines follow. Only the first
// MaxDevices are kept, so with device i on port FirstPictureListenerPort + i the last port stays
// below 65536. The colour line after the dropped lines is still read.
void TestSettingsFile::DeviceLinesAreCappedBelowPort65536()
{
    QByteArray bytes
        = "NIC,0\nNumber of Devices,5\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\n";
    const int lines = SettingsFile::MaxDevices + 3;
    for (int i = 0; i < lines; ++i)
        bytes += "D" + QByteArray::number(i) + ",10.0.0.1\n";
    bytes += "&h0";
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes);
    QCOMPARE(read.Data.Devices.size(), SettingsFile::MaxDevices);
    QVERIFY(SettingsFile::FirstPictureListenerPort + read.Data.Devices.size() - 1 < 65536);
    QCOMPARE(read.Data.Devices.last().Name, QStringLiteral("D%1").arg(SettingsFile::MaxDevices - 1));
    const int firstDropped = 5 + SettingsFile::MaxDevices + 1;
    QVERIFY2(read.Problem.contains(QStringLiteral("line %1 ").arg(firstDropped)), qPrintable(read.Problem));
    QCOMPARE(read.Data.TextColor, QColor(0, 0, 0));
}

// Read tells three failures apart: an empty path gives NoFileNamed, a path that does not exist
// gives Missing, and a folder gives CannotRead with the path in Problem.
void TestSettingsFile::ReadTellsMissingFromUnreadable()
{
    QTemporaryDir dir;
    QCOMPARE(SettingsFile::Read(QString()).Status, SettingsFile::ReadStatus::NoFileNamed);
    QCOMPARE(SettingsFile::Read(dir.filePath("absent")).Status, SettingsFile::ReadStatus::Missing);
    const SettingsFile::ReadResult folder = SettingsFile::Read(dir.path());
    QCOMPARE(folder.Status, SettingsFile::ReadStatus::CannotRead);
    QVERIFY(folder.Problem.contains(dir.path()));
}

// AdapterAt returns the adapter at that list position, and nothing for -1, for an index past the
// end, or for an empty list. An empty expected name stands for that empty result.
void TestSettingsFile::AdapterFromIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<NetworkAdapterList>("adapters");
    QTest::addColumn<QString>("expectedName"); // empty: none

    QTest::newRow("in range") << 2 << Adapters() << QStringLiteral("eth1");
    QTest::newRow("first") << 0 << Adapters() << QStringLiteral("lo");
    QTest::newRow("-1: none") << -1 << Adapters() << QString();
    QTest::newRow("past the end: none") << 3 << Adapters() << QString();
    QTest::newRow("no adapter at all") << 0 << NetworkAdapterList() << QString();
}

void TestSettingsFile::AdapterFromIndex()
{
    QFETCH(int, index);
    QFETCH(NetworkAdapterList, adapters);
    QFETCH(QString, expectedName);
    const std::optional<NetworkAdapter> adapter = SettingsFile::AdapterAt(index, adapters);
    QCOMPARE(adapter.has_value(), !expectedName.isEmpty());
    if (adapter)
        QCOMPARE(adapter->Name, expectedName);
}

// AdapterIndexFor gives -1 when no adapter is chosen. The third row keeps eth0's name but changes
// its address and gets 0, not 1. The match therefore goes by address, and an unmatched choice
// falls back to the first position.
void TestSettingsFile::IndexForChosenAdapter_data()
{
    QTest::addColumn<std::optional<NetworkAdapter>>("selected");
    QTest::addColumn<int>("expected");

    QTest::newRow("none chosen") << std::optional<NetworkAdapter>() << -1;
    QTest::newRow("matched by address") << std::optional<NetworkAdapter>(Adapters()[2]) << 2;
    NetworkAdapter gone = Adapters()[1];
    gone.IPAddress = QStringLiteral("172.16.0.1");
    QTest::newRow("address no longer present") << std::optional<NetworkAdapter>(gone) << 0;
}

void TestSettingsFile::IndexForChosenAdapter()
{
    QFETCH(std::optional<NetworkAdapter>, selected);
    QFETCH(int, expected);
    QCOMPARE(SettingsFile::AdapterIndexFor(selected, Adapters()), expected);
}

void TestSettingsFile::FailedWriteLeavesOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file size limit stops the write part-way") << QStringLiteral("size-limit");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
}

// An old file is written first. Then a save of 50 devices is made to fail, either by a file-size
// limit only ten bytes above the old file or by a read-only folder.
void TestSettingsFile::FailedWriteLeavesOldFile()
{
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const QString path = dir.filePath(SettingsFile::FileName());
    const QByteArray old = "NIC,0\nNumber of Devices,0\nNumber of Columns,1\nAll On Screen,False\n&h0";
    QVERIFY(TestFiles::Write(path, old));

    SettingsData data = Header(0, 50, 4, true);
    for (int i = 0; i < 50; ++i)
        data.Devices.append({ QStringLiteral("Display %1").arg(i), QStringLiteral("10.0.0.%1").arg(i) });

    FileWriteResult written;
    if (fault == QLatin1String("size-limit")) {
        // Fifty device lines cannot fit within old.size() + 10 bytes, so the write stops part-way.
        // The limit object exists only inside this block.
        FileSizeLimit limit(rlim_t(old.size() + 10));
        QVERIFY(limit.IsActive());
        written = SettingsFile::Write(path, data);
    } else {
        ReadOnlyFolder readOnly(dir.path());
        QVERIFY2(readOnly.IsActive(), qPrintable(readOnly.Failure()));
        written = SettingsFile::Write(path, data);
    }
    // The failed save must report the path, leave the old bytes as they were, and leave no other
    // file, hidden ones included, in the folder.
    QVERIFY(!written.Ok);
    QVERIFY2(written.Error.contains(path), qPrintable(written.Error));
    QCOMPARE(TestFiles::Read(path), old);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { SettingsFile::FileName() });
}

// One device more than MaxDevices is refused before anything reaches the disk: no file exists
// afterwards.
void TestSettingsFile::RefusesMoreDevicesThanPorts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SettingsFile::FileName());
    SettingsData data;
    data.Devices.resize(SettingsFile::MaxDevices + 1);
    const FileWriteResult written = SettingsFile::Write(path, data);
    QVERIFY(!written.Ok);
    QVERIFY(!written.Error.isEmpty());
    QVERIFY(!QFile::exists(path));
}

// The count column holds the text after "Number of Devices,". The said column tells whether a
// Problem message is expected. Rows show 1000 at the bound and 1001 over it, while negative,
// non-numeric and empty text give 0 silently.
void TestSettingsFile::DeviceCountKeepsToTheSheetsBound_data()
{
    QTest::addColumn<QByteArray>("count"); // the text after "Number of Devices,"
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("said");

    QTest::newRow("normal") << QByteArray("3") << 3 << false;
    QTest::newRow("at the bound") << QByteArray("1000") << SetupRules::MaxSheetDevices << false;
    QTest::newRow("one over the bound") << QByteArray("1001") << SetupRules::MaxSheetDevices << true;
    QTest::newRow("absurd") << QByteArray("99999999999") << SetupRules::MaxSheetDevices << true;
    QTest::newRow("beyond the picture ports")
        << QByteArray::number(SettingsFile::MaxDevices + 1) << SetupRules::MaxSheetDevices << true;
    QTest::newRow("negative") << QByteArray("-5") << 0 << false;
    QTest::newRow("no number") << QByteArray("many") << 0 << false;
    QTest::newRow("empty") << QByteArray() << 0 << false;
}

// Each row has a single device line. The count is clamped on its own and never trims or pads the
// device list.
void TestSettingsFile::DeviceCountKeepsToTheSheetsBound()
{
    QFETCH(QByteArray, count);
    QFETCH(int, expected);
    QFETCH(bool, said);
    const QByteArray bytes = "NIC,0\nNumber of Devices," + count
        + "\nNumber of Columns,1\nAll On Screen,False\nLabels Visible,False\nA,10.0.0.1\n&h0";
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes, QStringLiteral("/x/VantrelSettings"));
    QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
    QCOMPARE(read.Data.NumberOfDevices, expected);
    // The device lines are not the count's business.
    QCOMPARE(read.Data.Devices.size(), 1);
    if (!said) {
        QCOMPARE(read.Problem, QString());
        return;
    }
    // The sheet's own words, naming the file and the line.
    QVERIFY2(read.Problem.contains(SetupRules::TooManyDevicesMessage()), qPrintable(read.Problem));
    QVERIFY2(read.Problem.contains(QStringLiteral("\"/x/VantrelSettings\"")), qPrintable(read.Problem));
    QVERIFY2(read.Problem.contains(QStringLiteral("line 2 (\"Number of Devices,%1\")").arg(count)),
        qPrintable(read.Problem));
    // The message must not contain two dots in a row, wherever the sentences from SetupRules and
    // the file details meet.
    QVERIFY2(!read.Problem.contains(QStringLiteral("..")), qPrintable(read.Problem));
}

void TestSettingsFile::ColumnCountKeepsToItsBound_data()
{
    QTest::addColumn<QByteArray>("columns"); // the text after "Number of Columns,"
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("said");

    QTest::newRow("0") << QByteArray("0") << 1 << false;
    QTest::newRow("1") << QByteArray("1") << 1 << false;
    QTest::newRow("at the bound") << QByteArray::number(SetupRules::MaxColumns) << SetupRules::MaxColumns
                                  << false;
    QTest::newRow("one over the bound")
        << QByteArray::number(SetupRules::MaxColumns + 1) << SetupRules::MaxColumns << true;
    QTest::newRow("absurd") << QByteArray("99999999999") << SetupRules::MaxColumns << true;
    QTest::newRow("negative") << QByteArray("-3") << 1 << false;
    QTest::newRow("empty") << QByteArray() << 1 << false;
}

void TestSettingsFile::ColumnCountKeepsToItsBound()
{
    QFETCH(QByteArray, columns);
    QFETCH(int, expected);
    QFETCH(bool, said);
    const QByteArray bytes = "NIC,0\nNumber of Devices,2\nNumber of Columns," + columns
        + "\nAll On Screen,False\nLabels Visible,False\nA,10.0.0.1\nB,10.0.0.2\n&h0";
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes, QStringLiteral("/x/VantrelSettings"));
    QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
    QCOMPARE(read.Data.NumberOfColumns, expected);
    QCOMPARE(read.Data.Devices.size(), 2);
    if (!said) {
        QCOMPARE(read.Problem, QString());
    } else {
        // The sheet's own words, naming the file and the line.
        QVERIFY2(read.Problem.contains(SetupRules::TooManyColumnsMessage()), qPrintable(read.Problem));
        QVERIFY2(read.Problem.contains(QStringLiteral("\"/x/VantrelSettings\"")), qPrintable(read.Problem));
        QVERIFY2(read.Problem.contains(
                     QStringLiteral("line 3 (\"Number of Columns,%1\")").arg(QString::fromLatin1(columns))),
            qPrintable(read.Problem));
    }
    // The writer keeps to the same bound, so what it writes reads back without a word.
    QTemporaryDir dir;
    // For rows that were reported, Write gets int max. Reading the file back must then give
    // MaxColumns with no message, so Write clamps to the same bound.
    SettingsData data = read.Data;
    data.NumberOfColumns = said ? std::numeric_limits<int>::max() : expected;
    const QString path = dir.filePath(SettingsFile::FileName());
    QVERIFY(SettingsFile::Write(path, data).Ok);
    const SettingsFile::ReadResult back = SettingsFile::Read(path);
    QCOMPARE(back.Data.NumberOfColumns, expected);
    QCOMPARE(back.Problem, QString());
}

// Names are kept up to SetupRules::MaxNameLength and addresses up to MaxAddressLength. Longer text
// is cut to that length, and the message gives the original length.
void TestSettingsFile::LongNamesAndAddressesAreCut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<QString>("expectedAddress");
    QTest::addColumn<QString>("said"); // empty: nothing

    const int name = SetupRules::MaxNameLength;
    const int address = SetupRules::MaxAddressLength;
    const QString n(name, QLatin1Char('n'));
    // Built to exactly MaxAddressLength characters: address - 4 'h' characters plus the four
    // characters of ".lan".
    const QString host = QString(address - 4, QLatin1Char('h')) + QStringLiteral(".lan");
    QTest::newRow("name at the bound") << n << "10.0.0.1" << n << "10.0.0.1" << QString();
    QTest::newRow("name one over")
        << n + QLatin1Char('x') << "10.0.0.1" << n << "10.0.0.1"
        << QStringLiteral("has a name of %1 characters; only its first %2 were kept").arg(name + 1).arg(name);
    QTest::newRow("name of 1 MB") << QString(1024 * 1024, QLatin1Char('n')) << "10.0.0.1" << n << "10.0.0.1"
                                  << QStringLiteral("has a name of %1 characters").arg(1024 * 1024);
    // A character outside the basic plane is never cut in half.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    // The wide character takes two UTF-16 units, so the name is name + 1 units long. Cutting at
    // name units would split it, so the whole character goes and name - 1 units remain.
    QTest::newRow("name cut before a wide character")
        << QString(name - 1, QLatin1Char('n')) + clef << "10.0.0.1" << QString(name - 1, QLatin1Char('n'))
        << "10.0.0.1" << QStringLiteral("has a name of %1 characters").arg(name + 1);
    QTest::newRow("host name at the bound") << "Lobby" << host << "Lobby" << host << QString();
    QTest::newRow("address one over") << "Lobby" << host + QLatin1Char('x') << "Lobby" << host
                                      << QStringLiteral("has an address of %1 characters").arg(address + 1);
}

void TestSettingsFile::LongNamesAndAddressesAreCut()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedAddress);
    QFETCH(QString, said);
    const QByteArray bytes = "NIC,0\nNumber of Devices,2\nNumber of Columns,2\nAll On Screen,False\n"
                             "Labels Visible,False\nFirst,10.0.0.9\n"
        + name.toUtf8() + "," + address.toUtf8() + "\n&h0";
    const SettingsFile::ReadResult read = SettingsFile::Parse(bytes, QStringLiteral("/x/VantrelSettings"));
    QCOMPARE(read.Data.Devices.size(), 2);
    QCOMPARE(read.Data.Devices[0].Name, QStringLiteral("First"));
    QCOMPARE(read.Data.Devices[1].Name, expectedName);
    QCOMPARE(read.Data.Devices[1].IPAddress, expectedAddress);
    if (said.isEmpty()) {
        QCOMPARE(read.Problem, QString());
        return;
    }
    QVERIFY2(read.Problem.contains(said), qPrintable(read.Problem.left(300)));
    QVERIFY2(read.Problem.contains(QStringLiteral("\"/x/VantrelSettings\": line 7")),
        qPrintable(read.Problem.left(300)));
    // The message quotes the line, not all of it.
    QVERIFY2(read.Problem.size() < 400, qPrintable(read.Problem.left(300)));
}

// A size of -1 reads /dev/zero, which never ends, in place of a regular file. Sizes of
// MaxFileBytes and MaxFileBytes + 1 test each side of the limit.
void TestSettingsFile::OversizedFileIsRefusedAndNeverSavedOver_data()
{
    QTest::addColumn<qint64>("size"); // -1: a device that never ends
    QTest::addColumn<bool>("refused");

    QTest::newRow("at the limit") << SetupFileText::MaxFileBytes << false;
    QTest::newRow("one byte over") << SetupFileText::MaxFileBytes + 1 << true;
    QTest::newRow("a file that never ends") << qint64(-1) << true;
}

void TestSettingsFile::OversizedFileIsRefusedAndNeverSavedOver()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QString path = dir.filePath(SettingsFile::FileName());
    QByteArray bytes;
    if (size < 0) {
        path = QStringLiteral("/dev/zero");
    } else {
        bytes = "NIC,0\nNumber of Devices,1\nNumber of Columns,1\nAll On Screen,False\nA,10.0.0.1\n";
        // The filler is sized so that the header, the A line, the x's and the final three bytes
        // "\n&h" add up to exactly size.
        bytes += QByteArray(size - bytes.size() - 3, 'x') + "\n&h";
        QCOMPARE(bytes.size(), size);
        QVERIFY(TestFiles::Write(path, bytes));
    }

    const SettingsFile::ReadResult read = SettingsFile::Read(path);
    // A file exactly at the limit is read, and its first device A is there.
    if (!refused) {
        QCOMPARE(read.Status, SettingsFile::ReadStatus::Read);
        QCOMPARE(read.Data.Devices.first().Name, QStringLiteral("A"));
        return;
    }
    // A file that is too large gives CannotRead with no devices at all. The message quotes the
    // path and mentions "4 MiB", and for a regular file it also gives the file's size in bytes.
    QCOMPARE(read.Status, SettingsFile::ReadStatus::CannotRead);
    QVERIFY(read.Data.Devices.isEmpty());
    QVERIFY2(read.Problem.contains(QStringLiteral("\"%1\"").arg(path)), qPrintable(read.Problem));
    QVERIFY2(read.Problem.contains(QStringLiteral("4 MiB")), qPrintable(read.Problem));
    if (size < 0)
        return;
    QVERIFY2(read.Problem.contains(QString::number(size)), qPrintable(read.Problem));

    // A save over it is refused too, and says why.
    SettingsData data = Header(0, 1, 1, false);
    data.Devices.append({ QStringLiteral("B"), QStringLiteral("10.0.0.2") });
    // Saving over a file that is too large to read is refused as well. Its bytes stay the same and
    // no other file is left in the folder.
    const FileWriteResult written = SettingsFile::Write(path, data);
    QVERIFY(!written.Ok);
    QVERIFY2(written.Error.contains(path), qPrintable(written.Error));
    QCOMPARE(TestFiles::Read(path), bytes);
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { SettingsFile::FileName() });
}

// One thousand names of 5000 characters push Format's output over MaxFileBytes, so Write refuses a
// file that Read would reject and keeps the old one.
void TestSettingsFile::RefusesToWriteWhatNoReaderTakesBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SettingsFile::FileName());
    const QByteArray old = "NIC,0\nNumber of Devices,0\nNumber of Columns,1\nAll On Screen,False\n&h0";
    QVERIFY(TestFiles::Write(path, old));
    SettingsData data = Header(0, 1000, 1, false);
    for (int i = 0; i < 1000; ++i)
        data.Devices.append({ QString(5000, QLatin1Char('n')), QStringLiteral("10.0.0.1") });
    QVERIFY(SettingsFile::Format(data).size() > SetupFileText::MaxFileBytes);
    const FileWriteResult written = SettingsFile::Write(path, data);
    QVERIFY(!written.Ok);
    QVERIFY2(written.Error.contains(path), qPrintable(written.Error));
    QCOMPARE(TestFiles::Read(path), old);
}

int main(int argc, char* argv[])
{
    // While the process is still alone: the read-only folder row needs it.
    ReadOnlyFolder::EnterOwnMountNamespace();
    // QCoreApplication is created only after the namespace call, and QTest::qExec then runs every
    // private slot of the test object.
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestSettingsFile.moc"
