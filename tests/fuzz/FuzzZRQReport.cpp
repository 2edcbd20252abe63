// The report import's search on arbitrary report bytes, against a plain
// scanner of the entry form: kind word in any case, one blank, digits, a comma,
// one white-space character, a dotted IPv4 address not followed by a letter,
// digit or underscore. Each kind finds only its own entries, "Both" is the
// transmitters then the receivers, case does not change what is found, and CR LF
// line ends lose only the entries whose address stands on the next line.
#include <cstdint>

#include "setup/ZRQReport.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Entries = QList<ZRQReport::Entry>;

struct Found
{
    ZRQReport::Entry Entry;
    QChar Separator; // the white-space character between the comma and the address
};

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsWordCharacter(QChar c)
{
    return IsDigit(c) || c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool IsSeparator(QChar c)
{
    // The search's white space: blank, tab, line feed, vertical tab, form feed,
    // carriage return; nothing outside ASCII.
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// The end of a run of digits from i.
qsizetype DigitsEnd(const QString& text, qsizetype i)
{
    while (i < text.size() && IsDigit(text.at(i)))
        ++i;
    return i;
}

// The end of a dotted IPv4 address starting at i, or -1.
qsizetype AddressEnd(const QString& text, qsizetype i)
{
    for (int number = 0; number < 4; ++number) {
        if (number > 0) {
            if (i >= text.size() || text.at(i) != QLatin1Char('.'))
                return -1;
            ++i;
        }
        const qsizetype end = DigitsEnd(text, i);
        if (end == i || end - i > 3 || text.mid(i, end - i).toInt() > 255)
            return -1;
        i = end;
    }
    if (i < text.size() && IsWordCharacter(text.at(i)))
        return -1;
    return i;
}

// The entries of one kind word in report order, searching on after each.
QList<Found> Scan(const QString& kindWord, const QString& text)
{
    QList<Found> found;
    const qsizetype kindSize = kindWord.size();
    qsizetype start = 0;
    while (start + kindSize <= text.size()) {
        qsizetype i = start;
        bool kind = true;
        for (qsizetype k = 0; k < kindSize && kind; ++k)
            kind = text.at(i + k).toCaseFolded() == kindWord.at(k).toCaseFolded();
        i += kindSize;
        const qsizetype digitsStart = i + 1;
        const qsizetype digitsEnd = kind && i < text.size() && text.at(i) == QLatin1Char(' ')
            ? DigitsEnd(text, digitsStart)
            : digitsStart;
        const qsizetype comma = digitsEnd;
        const qsizetype address = comma + 2;
        qsizetype end = -1;
        if (digitsEnd > digitsStart && comma + 1 < text.size() && text.at(comma) == QLatin1Char(',')
            && IsSeparator(text.at(comma + 1)))
            end = AddressEnd(text, address);
        if (end < 0) {
            ++start;
            continue;
        }
        found.append(
            { { text.mid(start, comma - start), text.mid(address, end - address) }, text.at(comma + 1) });
        start = end;
    }
    return found;
}

Entries EntriesOf(const QList<Found>& found, bool withLineFeeds = true)
{
    Entries entries;
    for (const Found& f : found) {
        if (withLineFeeds || f.Separator != QLatin1Char('\n'))
            entries.append(f.Entry);
    }
    return entries;
}

QString Shown(const Entries& entries)
{
    QStringList shown;
    for (const ZRQReport::Entry& entry : entries)
        shown.append(QLatin1Char('[') + entry.first + QLatin1Char('|') + entry.second + QLatin1Char(']'));
    return shown.join(QLatin1Char(' '));
}

QString Differ(const Entries& got, const Entries& expected)
{
    return QStringLiteral("got %1\n  expected %2").arg(Shown(got), Shown(expected));
}

void CheckEntry(const ZRQReport::Entry& entry, const QString& kindWord, const QString& text)
{
    const QString& name = entry.first;
    const QString& address = entry.second;
    FUZZ_CHECK(name.size() > kindWord.size() + 1
            && name.left(kindWord.size()).compare(kindWord, Qt::CaseInsensitive) == 0
            && name.at(kindWord.size()) == QLatin1Char(' ')
            && DigitsEnd(name, kindWord.size() + 1) == name.size(),
        name);
    FUZZ_CHECK(AddressEnd(address, 0) == address.size(), address);
    FUZZ_CHECK(
        text.contains(name + QLatin1Char(',')) && text.contains(address), name + QLatin1Char(' ') + address);
}

QByteArray SwappedCase(const QByteArray& bytes)
{
    QByteArray swapped = bytes;
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return swapped;
}

QString SwappedCase(const QString& text)
{
    QString swapped = text;
    for (QChar& c : swapped) {
        if (c.unicode() < 0x80)
            c = QLatin1Char(SwappedCase(QByteArray(1, char(c.unicode()))).at(0));
    }
    return swapped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const QString transmitter = QStringLiteral("Transmitter");
    const QString receiver = QStringLiteral("Receiver");

    const QList<Found> transmitters = Scan(transmitter, text);
    const QList<Found> receivers = Scan(receiver, text);
    const Entries t = ZRQReport::ParseZRQData(transmitter, text);
    const Entries r = ZRQReport::ParseZRQData(receiver, text);
    FUZZ_CHECK(t == EntriesOf(transmitters), Differ(t, EntriesOf(transmitters)));
    FUZZ_CHECK(r == EntriesOf(receivers), Differ(r, EntriesOf(receivers)));
    for (const ZRQReport::Entry& entry : t)
        CheckEntry(entry, transmitter, text);
    for (const ZRQReport::Entry& entry : r)
        CheckEntry(entry, receiver, text);

    // The chooser's kinds, through the import's own entry point.
    const QString path = QStringLiteral("/reports/site report.txt");
    const std::pair<QString, Entries> kinds[] = {
        { QStringLiteral("Transmitters"), t },
        { QStringLiteral("Receivers"), r },
        { QStringLiteral("Both"), t + r },
        { QString(), {} },
        { QStringLiteral("both"), {} },
        { transmitter, {} },
    };
    for (const auto& [kind, expected] : kinds) {
        const ZRQReport::ReadResult result = ZRQReport::Match(bytes, kind, path);
        FUZZ_CHECK(
            result.Entries == expected, kind + QStringLiteral(": ") + Differ(result.Entries, expected));
        FUZZ_CHECK(result.Ok == !expected.isEmpty(), kind);
        FUZZ_CHECK(result.Ok == result.Problem.isEmpty(), result.Problem);
        if (!result.Ok)
            FUZZ_CHECK(result.Problem.contains(QStringLiteral("\"site report.txt\"")), result.Problem);
    }

    // Case does not change what is found: the names swap case with the report.
    const QString swapped = QString::fromUtf8(SwappedCase(bytes));
    for (const auto& [kindWord, entries] : { std::pair { transmitter, t }, std::pair { receiver, r } }) {
        Entries expected;
        for (const ZRQReport::Entry& entry : entries)
            expected.append({ SwappedCase(entry.first), entry.second });
        const Entries got = ZRQReport::ParseZRQData(SwappedCase(kindWord), swapped);
        FUZZ_CHECK(got == expected, kindWord + QStringLiteral(" swapped: ") + Differ(got, expected));
    }

    // Line ends are taken as they are: with CR LF for LF, an address on the
    // next line is no longer one white-space character away; nothing else changes.
    if (bytes.contains('\n')) {
        QByteArray crlf = bytes;
        crlf.replace("\n", "\r\n");
        const QString crlfText = QString::fromUtf8(crlf);
        const Entries tc = ZRQReport::ParseZRQData(transmitter, crlfText);
        const Entries rc = ZRQReport::ParseZRQData(receiver, crlfText);
        FUZZ_CHECK(tc == EntriesOf(transmitters, false), Differ(tc, EntriesOf(transmitters, false)));
        FUZZ_CHECK(rc == EntriesOf(receivers, false), Differ(rc, EntriesOf(receivers, false)));
    }
    return 0;
}
