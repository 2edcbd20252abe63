/*
 * Reads and writes the profiles file, one profile per line as name, path and a one-digit state
 * separated by commas. Parse keeps every line that has a comma and gathers faults into one Problem
 * quoting the first and counting the rest. It leaves at most one entry Selected, and only one with
 * an absolute path. Format refuses any path holding a line break and writes names through
 * SafeField; Write hands the bytes to WriteAtomically.
 */
#include "setup/ProfilesFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "setup/SetupFileText.h"

namespace ProfilesFile {

namespace {

    QString Quoted(int number, const QString& line)
    {
        constexpr qsizetype shown = 60;
        // A 100-character line is quoted as its first 60 characters followed by three dots.
        const QString text = line.size() > shown ? line.left(shown) + QStringLiteral("...") : line;
        return QStringLiteral("line %1 (\"%2\")").arg(number).arg(text);
    }

    bool IsAsciiNumber(QStringView field)
    {
        if (field.isEmpty())
            return false;
        for (const QChar c : field) {
            // Only the ASCII digits 0 to 9 count, so a signed or spaced field is not a number.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        return true;
    }

    // The comma before the state field, or -1 when the line has none. Names are
    // written without commas, so the path starts after the first one. The state
    // is the first field after the path that is a plain number, so fields after
    // it are ignored while a path may still hold commas of its own; without such
    // a field it is the last one.
    qsizetype StateComma(const QString& line, qsizetype firstComma)
    {
        const qsizetype lastComma = line.lastIndexOf(QLatin1Char(','));
        // With only one comma there is no field after the path to hold a state.
        if (lastComma == firstComma)
            return -1;
        // For Work,/a,b/s.cfg,1,x the field b/s.cfg is skipped and the comma before 1 is returned,
        // so the path is /a,b/s.cfg; for Work,/a,b no field is numeric and the last comma is used,
        // making b the state field.
        qsizetype comma = line.indexOf(QLatin1Char(','), firstComma + 1);
        while (comma >= 0) {
            const qsizetype next = line.indexOf(QLatin1Char(','), comma + 1);
            const QStringView field = QStringView(line).mid(comma + 1, next < 0 ? -1 : next - comma - 1);
            if (IsAsciiNumber(field))
                return comma;
            comma = next;
        }
        return lastComma;
    }

} // namespace

std::optional<qsizetype> ReadResult::SelectedIndex() const
{
    // Parse leaves at most one Selected entry, but lists built elsewhere may hold more; the first
    // one wins.
    for (qsizetype i = 0; i < Entries.size(); ++i) {
        if (Entries[i].State == ProfileState::Selected)
            return i;
    }
    return std::nullopt;
}

std::optional<QString> ReadResult::SelectedPath() const
{
    if (const std::optional<qsizetype> index = SelectedIndex())
        return Entries[*index].Path;
    return std::nullopt;
}

QString FileName()
{
    return QStringLiteral("VantrelProfiles");
}

QString DefaultProfileName()
{
    return QStringLiteral("Default Settings File");
}

QString InvalidDataMessage()
{
    return QStringLiteral("Invalid data in profile settings.");
}

QString PathIn(const QString& settingsFolder)
{
    // An empty folder gives an empty path rather than a bare file name.
    if (settingsFolder.isEmpty())
        return {};
    return QDir(settingsFolder).filePath(FileName());
}

ReadResult Parse(const QByteArray& bytes, const QString& fileName)
{
    ReadResult result;
    // Status stays Read even when lines are faulty; faults only fill Problem and skip or demote
    // single lines.
    result.Status = ReadStatus::Read;
    QString firstFault;
    int moreFaults = 0;
    const auto fault = [&](const QString& text) {
        if (firstFault.isEmpty())
            firstFault = text;
        else
            ++moreFaults;
    };

    const QStringList lines = SetupFileText::SplitLines(QString::fromUtf8(bytes));
    bool selectionTaken = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const int number = int(i + 1);
        if (line.trimmed().isEmpty())
            continue; // a blank line names no profile
        const qsizetype firstComma = line.indexOf(QLatin1Char(','));
        if (firstComma < 0) {
            fault(QStringLiteral("%1 has no \",\" and was skipped").arg(Quoted(number, line)));
            continue;
        }
        ProfileEntry entry;
        entry.Name = line.left(firstComma);
        const qsizetype stateComma = StateComma(line, firstComma);
        if (stateComma < 0) {
            entry.Path = line.mid(firstComma + 1);
            fault(QStringLiteral("%1 has no state; it was read as not selected").arg(Quoted(number, line)));
        } else {
            entry.Path = line.mid(firstComma + 1, stateComma - firstComma - 1);
            const qsizetype stateEnd = line.indexOf(QLatin1Char(','), stateComma + 1);
            // Any value other than 1 or 2 from LeadingNumber leaves the entry NotSelected.
            switch (SetupFileText::LeadingNumber(
                QStringView(line).mid(stateComma + 1, stateEnd < 0 ? -1 : stateEnd - stateComma - 1))) {
            case 1:
                entry.State = ProfileState::Selected;
                break;
            case 2:
                entry.State = ProfileState::Mixed;
                break;
            default:
                break;
            }
        }
        // Checked before the single-selection rule, so a Selected line without an absolute path is
        // demoted and cannot take the selection from a later valid line.
        if (entry.Path.isEmpty() || !QDir::isAbsolutePath(entry.Path)) {
            fault(QStringLiteral("%1 names no absolute settings file path; it cannot be selected")
                      .arg(Quoted(number, line)));
            if (entry.State == ProfileState::Selected)
                entry.State = ProfileState::NotSelected;
        }
        if (entry.State == ProfileState::Selected) {
            if (selectionTaken)
                entry.State = ProfileState::NotSelected; // the first selected line wins
            selectionTaken = true;
        }
        result.Entries.append(entry);
    }

    // The message is the invalid-data text, a blank line, the first fault with the file's name,
    // then the count of the others; two comma-less lines give one quoted fault and 1 more line(s).
    if (!firstFault.isEmpty()) {
        result.Problem = InvalidDataMessage() + QStringLiteral("\n\n")
            + (fileName.isEmpty() ? QStringLiteral("In the profiles file, %1.").arg(firstFault)
                                  : QStringLiteral("In \"%1\", %2.").arg(fileName, firstFault));
        if (moreFaults > 0)
            result.Problem += QStringLiteral(" %1 more line(s) could not be read either.").arg(moreFaults);
    }
    return result;
}

std::optional<QByteArray> Format(const QList<ProfileEntry>& entries, QString* error)
{
    QStringList lines;
    for (const ProfileEntry& entry : entries) {
        // A line break would split the entry into two lines on reading, so the whole write is
        // refused.
        if (entry.Path.contains(QLatin1Char('\n')) || entry.Path.contains(QLatin1Char('\r'))) {
            if (error)
                *error = QStringLiteral("The path of profile \"%1\" holds a line break.").arg(entry.Name);
            return std::nullopt;
        }
        // The state goes out as its enum value 0, 1 or 2, the digit Parse reads back.
        lines << SetupFileText::SafeField(entry.Name) + QLatin1Char(',') + entry.Path + QLatin1Char(',')
                + QString::number(int(entry.State));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

ReadResult Read(const QString& path)
{
    const SetupFileText::FileBytes file = SetupFileText::Load(path, QStringLiteral("Profiles file"));
    // On a failed load the result carries Load's status and problem, with no entries.
    if (file.Status != ReadStatus::Read) {
        ReadResult result;
        result.Status = file.Status;
        result.Problem = file.Problem;
        return result;
    }
    return Parse(file.Bytes, path);
}

FileWriteResult Write(const QString& path, const QList<ProfileEntry>& entries)
{
    QString error;
    const std::optional<QByteArray> bytes = Format(entries, &error);
    // Format's error is returned and no file is touched.
    if (!bytes)
        return { false, error };
    return SetupFileText::WriteAtomically(path, *bytes);
}

} // namespace ProfilesFile
