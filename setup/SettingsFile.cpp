/*
 * Reads and writes the settings text: four header lines taken by position (adapter index, device
 * count, column count, all-on-screen flag), an optional labels line, device lines of name and
 * address, and a final colour line. Read loads bounded bytes through SetupFileText and hands them
 * to Parse. Parse fills SettingsData and keeps reading past bad lines, gathering faults in a
 * FaultLog so Problem names only the first. Write checks the device count and saves Format's text
 * in one step. The adapter helpers map between the stored index and a chosen adapter.
 */
#include "setup/SettingsFile.h"

#include <algorithm>
#include <array>

#include <QFileInfo>
#include <QStringList>

#include "setup/SetupFileText.h"
#include "setup/SetupRules.h"

namespace SettingsFile {

namespace {

    // One line with its place in the file, so a fault can still name it after the header, labels
    // and colour lines are taken out of the list.
    struct NumberedLine
    {
        int Number = 0; // 1-based, in the file as stored
        QString Text;
    };

    // Keeps the first fault for the message and counts the rest.
    class FaultLog
    {
    public:
        // Only the first fault keeps its text; each later one just raises the count, so a file
        // with many bad lines still gives a single message.
        void Add(const QString& fault)
        {
            if (m_first.isEmpty())
                m_first = fault;
            else
                ++m_more;
        }

        // Example: "the file is empty" and then two more faults, with fileName "a", give: Settings
        // file "a": the file is empty. 2 more line(s) could not be read either.
        QString Message(const QString& fileName) const
        {
            if (m_first.isEmpty())
                return {};
            // A fault that is whole sentences brings its own full stop.
            const QString first = m_first.endsWith(QLatin1Char('.')) ? m_first.chopped(1) : m_first;
            QString message = fileName.isEmpty()
                ? QStringLiteral("Settings file: %1.").arg(first)
                : QStringLiteral("Settings file \"%1\": %2.").arg(fileName, first);
            if (m_more > 0)
                message += QStringLiteral(" %1 more line(s) could not be read either.").arg(m_more);
            return message;
        }

    private:
        QString m_first;
        int m_more = 0;
    };

    // Text past 60 characters is cut and followed by "...", so a huge line cannot swell the
    // message.
    QString Quoted(const NumberedLine& line)
    {
        constexpr qsizetype shown = 60;
        const QString text
            = line.Text.size() > shown ? line.Text.left(shown) + QStringLiteral("...") : line.Text;
        return QStringLiteral("line %1 (\"%2\")").arg(line.Number).arg(text);
    }

    // Field 1: after the first comma, up to a second one. nullopt without a comma.
    std::optional<QString> ValueField(const QString& line)
    {
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        if (comma < 0)
            return std::nullopt;
        // Example: "NIC,2,x" gives "2"; "NIC," gives an empty field, which LeadingNumber reads as
        // 0.
        return line.mid(comma + 1).section(QLatin1Char(','), 0, 0);
    }

    // The first length characters, without half of a surrogate pair at the end.
    QString CutToLength(const QString& text, qsizetype length)
    {
        if (text.size() <= length)
            return text;
        // Example: with length 3 and a high surrogate at index 2, only two characters are kept.
        if (length > 0 && text[length - 1].isHighSurrogate())
            --length;
        return text.left(length);
    }

    bool TruthValue(const QString& field)
    {
        // Exact and case-sensitive: only "True", as TruthText writes it, reads as true; "true", "
        // True" or an empty field read as false.
        return field == QLatin1String("True");
    }

    QString TruthText(bool value)
    {
        return value ? QStringLiteral("True") : QStringLiteral("False");
    }

} // namespace

QString FileName()
{
    return QStringLiteral("VantrelSettings");
}

ReadResult Parse(const QByteArray& bytes, const QString& fileName)
{
    ReadResult result;
    // Status is Read whatever the content; faults reach the caller only through Problem.
    result.Status = ReadStatus::Read;
    SettingsData& data = result.Data;
    FaultLog faults;

    QList<NumberedLine> lines;
    const QStringList split = SetupFileText::SplitLines(QString::fromUtf8(bytes));
    for (qsizetype i = 0; i < split.size(); ++i)
        lines.append({ int(i + 1), split[i] });

    // The four header lines are taken by position; their keys are never compared.
    static const std::array<const char*, 4> keys
        = { "NIC", "Number of Devices", "Number of Columns", "All On Screen" };
    qsizetype next = 0;
    bool headerComplete = true;
    std::array<std::optional<QString>, 4> header;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (next >= lines.size()) {
            if (headerComplete && lines.isEmpty())
                faults.Add(QStringLiteral("the file is empty"));
            else if (headerComplete)
                faults.Add(QStringLiteral("the file ends after line %1; the \"%2\" line is missing")
                               .arg(lines.size())
                               .arg(QLatin1String(keys[i])));
            headerComplete = false;
            continue;
        }
        const NumberedLine& line = lines[next++];
        header[i] = ValueField(line.Text);
        if (!header[i])
            faults.Add(QStringLiteral("%1 has no \",\" before its value").arg(Quoted(line)));
    }
    // A slot left nullopt, from a missing line or a line without a comma, keeps SettingsData's
    // default: -1, 0, 1 or false.
    if (header[0])
        data.NicIndex = SetupFileText::LeadingNumber(*header[0]);
    if (header[1]) {
        // The count drives the setup sheet's rows: it gets the bound the sheet gives a typed count.
        const int count = SetupFileText::LeadingNumber(*header[1]);
        // Example: a stored 5000 above MaxSheetDevices becomes MaxSheetDevices with a fault, while
        // a negative count becomes 0 without one. lines[1] exists here because header[1] is set
        // only from the second line.
        data.NumberOfDevices = std::clamp(count, 0, SetupRules::MaxSheetDevices);
        if (count > SetupRules::MaxSheetDevices)
            faults.Add(QStringLiteral("%1 asks for too many devices. %2")
                           .arg(Quoted(lines[1]), SetupRules::TooManyDevicesMessage()));
    }
    if (header[2]) {
        // Past the bound the wall's tiles would be too small to see.
        const int columns = SetupFileText::LeadingNumber(*header[2]);
        // Zero or a negative number becomes 1 without a fault; only an excess is reported.
        data.NumberOfColumns = std::clamp(columns, 1, SetupRules::MaxColumns);
        if (columns > SetupRules::MaxColumns)
            faults.Add(QStringLiteral("%1 asks for too many columns. %2")
                           .arg(Quoted(lines[2]), SetupRules::TooManyColumnsMessage()));
    }
    if (header[3])
        data.AllOnScreen = TruthValue(*header[3]);

    // After the header come an optional labels line first, an optional colour line last and device
    // lines between them.
    QList<NumberedLine> rest = lines.mid(next);
    if (headerComplete && rest.isEmpty())
        faults.Add(QStringLiteral("the file ends after line %1, with no device line and no colour line")
                       .arg(lines.size()));

    // The labels text may sit anywhere in the first remaining line, in any case; without such a
    // line LabelsVisible stays nullopt.
    if (!rest.isEmpty() && rest.first().Text.contains(QLatin1String("Labels Visible"), Qt::CaseInsensitive)) {
        const NumberedLine line = rest.takeFirst();
        if (const std::optional<QString> value = ValueField(line.Text))
            data.LabelsVisible = TruthValue(*value);
        else
            faults.Add(QStringLiteral("%1 has no \",\" before its value").arg(Quoted(line)));
    }

    // Only the last remaining line can be the colour line; an "&h" line anywhere else goes to the
    // device loop.
    if (!rest.isEmpty() && rest.last().Text.startsWith(QLatin1String("&h"), Qt::CaseInsensitive)) {
        const NumberedLine line = rest.takeLast();
        data.TextColor = ParseColorText(line.Text);
        if (!data.TextColor)
            faults.Add(QStringLiteral("%1 holds no hexadecimal colour").arg(Quoted(line)));
    }

    for (const NumberedLine& line : std::as_const(rest)) {
        // Devices past MaxDevices would need listener ports past 65535. The rest are dropped with
        // one fault instead of one fault per line.
        if (data.Devices.size() >= MaxDevices) {
            faults.Add(
                QStringLiteral("%1 and the device lines after it were left out: at most %2 devices fit "
                               "the picture ports")
                    .arg(Quoted(line))
                    .arg(MaxDevices));
            break;
        }
        const qsizetype comma = line.Text.indexOf(QLatin1Char(','));
        if (comma < 0) {
            faults.Add(
                QStringLiteral("%1 has no \",\" between name and address and was skipped").arg(Quoted(line)));
            continue;
        }
        // A name is shown on its tile and logged on every connect attempt; an
        // address is logged as often.
        QString name = line.Text.left(comma);
        // The address ends at a second comma, and further fields are ignored.
        QString address = line.Text.mid(comma + 1).section(QLatin1Char(','), 0, 0);
        if (name.size() > SetupRules::MaxNameLength) {
            faults.Add(QStringLiteral("%1 has a name of %2 characters; only its first %3 were kept")
                           .arg(Quoted(line))
                           .arg(name.size())
                           .arg(SetupRules::MaxNameLength));
            name = CutToLength(name, SetupRules::MaxNameLength);
        }
        if (address.size() > SetupRules::MaxAddressLength) {
            faults.Add(QStringLiteral("%1 has an address of %2 characters; only its first %3 were kept")
                           .arg(Quoted(line))
                           .arg(address.size())
                           .arg(SetupRules::MaxAddressLength));
            address = CutToLength(address, SetupRules::MaxAddressLength);
        }
        data.Devices.append({ name, address });
    }

    result.Problem = faults.Message(fileName);
    return result;
}

// Lines follow the order Parse expects. An unset labels option is written as False and an unset
// colour as white, and the counts are clamped into range first.
QByteArray Format(const SettingsData& data)
{
    QStringList lines;
    lines << QStringLiteral("NIC,%1").arg(data.NicIndex)
          << QStringLiteral("Number of Devices,%1").arg(std::clamp(data.NumberOfDevices, 0, MaxDevices))
          << QStringLiteral("Number of Columns,%1")
                 .arg(std::clamp(data.NumberOfColumns, 1, SetupRules::MaxColumns))
          << QStringLiteral("All On Screen,") + TruthText(data.AllOnScreen)
          << QStringLiteral("Labels Visible,") + TruthText(data.LabelsVisible.value_or(false));
    // SafeField keeps a comma or line break inside a name or address from splitting the line when
    // it is read back.
    for (const SettingsData::Device& device : data.Devices)
        lines << SetupFileText::SafeField(device.Name) + QLatin1Char(',')
                + SetupFileText::SafeField(device.IPAddress);
    lines << ColorText(data.TextColor.value_or(QColor(0xFF, 0xFF, 0xFF)));
    // The colour line has no line end after it.
    return lines.join(QLatin1Char('\n')).toUtf8();
}

ReadResult Read(const QString& path)
{
    // Load handles an empty path, a missing file, a folder and a file past the size bound. Only
    // bytes that were read reach Parse, which names the path in Problem.
    const SetupFileText::FileBytes file = SetupFileText::Load(path, QStringLiteral("Settings file"));
    if (file.Status != ReadStatus::Read) {
        ReadResult result;
        result.Status = file.Status;
        result.Problem = file.Problem;
        return result;
    }
    return Parse(file.Bytes, path);
}

FileWriteResult Write(const QString& path, const SettingsData& data)
{
    // The check comes before Format, so too many devices write nothing at all.
    if (data.Devices.size() > MaxDevices)
        return { false,
            QStringLiteral("At most %1 devices can be saved; %2 were given.")
                .arg(MaxDevices)
                .arg(data.Devices.size()) };
    return SetupFileText::WriteAtomically(path, Format(data));
}

QString ColorText(const QColor& color)
{
    // Alpha is dropped and the value is padded to eight digits. Example: QColor(255, 128, 0) gives
    // 0xFF8000 and so "&h00FF8000"; only the digits are upper-cased.
    const QRgb rgb = color.rgb() & 0xFFFFFF;
    return QStringLiteral("&h") + QStringLiteral("%1").arg(rgb, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<QColor> ParseColorText(const QString& line)
{
    if (!line.startsWith(QLatin1String("&h"), Qt::CaseInsensitive))
        return std::nullopt;
    quint32 value = 0;
    qsizetype digits = 0;
    for (qsizetype i = 2; i < line.size(); ++i) {
        // toInt gives 0 both for "0" and for a character that is not hexadecimal, so a 0 from
        // anything but '0' ends the run of digits.
        const int digit = QString(line[i]).toInt(nullptr, 16);
        if (digit == 0 && line[i] != QLatin1Char('0'))
            break; // not a hex digit
        value = (value << 4) | quint32(digit); // only the low three bytes count
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    // Example: "&h00FF8000" gives red 255, green 128 and blue 0, while "&hF" gives blue 15.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

std::optional<NetworkAdapter> AdapterAt(int index, const NetworkAdapterList& adapters)
{
    // No choice, or a row that is gone: no binding. Row 0 is loopback, which
    // would leave a wall on a LAN dead.
    if (index >= 0 && index < adapters.size())
        return adapters[index];
    return std::nullopt;
}

int AdapterIndexFor(const std::optional<NetworkAdapter>& selected, const NetworkAdapterList& adapters)
{
    // The row is found by IPAddress and the first match wins; an adapter that is not in the list
    // gives 0, not -1.
    if (!selected)
        return -1;
    for (qsizetype i = 0; i < adapters.size(); ++i) {
        if (adapters[i].IPAddress == selected->IPAddress)
            return int(i);
    }
    return 0;
}

} // namespace SettingsFile
