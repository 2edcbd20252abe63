/*
 * Finds device entries in a configuration report's text and wraps them with a message for the
 * user. Read loads the file through SetupFileText's bounded reader and hands the bytes to Match.
 * Match decodes the bytes as UTF-8 and asks EntriesFor for entries; EntriesFor maps the chooser's
 * kind to one or two ParseZRQData passes. Match then sets Ok and Problem and trims the list to the
 * setup sheet's bound. Nothing is kept between calls.
 */
#include "setup/ZRQReport.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "setup/SetupFileText.h"
#include "setup/SetupRules.h"

namespace ZRQReport {

QList<Entry> ParseZRQData(const QString& kindWord, const QString& report)
{
    // The kind word holds letters only, so it goes into the pattern as it is.
    const QRegularExpression pattern(QStringLiteral("(?mi-Us)(") + kindWord
        + QStringLiteral(" [0-9]+),\\s(\\b(?:(?:25[0-5]|2[0-4]\\d|[01]?\\d{1,2})\\.){3}"
                         "(?:25[0-5]|2[0-4]\\d|[01]?\\d{1,2})\\b)"));
    QList<Entry> entries;
    QRegularExpressionMatchIterator it = pattern.globalMatch(report);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        entries.append({ match.captured(1), match.captured(2) });
    }
    return entries;
}

QList<Entry> EntriesFor(const QString& kind, const QString& report)
{
    if (kind == QLatin1String("Transmitters"))
        return ParseZRQData(QStringLiteral("Transmitter"), report);
    if (kind == QLatin1String("Receivers"))
        return ParseZRQData(QStringLiteral("Receiver"), report);
    // The two passes are joined. Every transmitter therefore comes before any receiver, whatever
    // their order in the text.
    if (kind == QLatin1String("Both"))
        return ParseZRQData(QStringLiteral("Transmitter"), report)
            + ParseZRQData(QStringLiteral("Receiver"), report);
    return {};
}

ReadResult Match(const QByteArray& bytes, const QString& kind, const QString& path)
{
    ReadResult result;
    result.Entries = EntriesFor(kind, QString::fromUtf8(bytes));
    // Ok depends only on there being at least one entry. A trimmed list stays Ok and still carries
    // a Problem.
    result.Ok = !result.Entries.isEmpty();
    if (!result.Ok) {
        QString what = QStringLiteral("transmitter or receiver");
        if (kind == QLatin1String("Transmitters"))
            what = QStringLiteral("transmitter");
        else if (kind == QLatin1String("Receivers"))
            what = QStringLiteral("receiver");
        result.Problem
            = QStringLiteral("The report \"%1\" holds no %2 entry, so the device list was left as it was.")
                  .arg(QFileInfo(path).fileName(), what);
    } else if (result.Entries.size() > SetupRules::MaxSheetDevices) {
        result.Problem
            = QStringLiteral("The report \"%1\" holds %2 entries. %3 Only the first %4 were imported.")
                  .arg(QFileInfo(path).fileName(), QString::number(result.Entries.size()),
                      SetupRules::TooManyDevicesMessage(), QString::number(SetupRules::MaxSheetDevices));
        // The cut is made after the message is built, so the message reports the count as found,
        // not as kept.
        result.Entries.resize(SetupRules::MaxSheetDevices);
    }
    return result;
}

ReadResult Read(const QString& path, const QString& kind)
{
    // Read on the window's thread: a report is a few kilobytes, so it gets the
    // settings files' bound and a larger file is refused, not read.
    QString error;
    const std::optional<QByteArray> bytes = SetupFileText::ReadBounded(path, &error);
    if (!bytes) {
        ReadResult result;
        // This message shows the whole path, while Match's messages name only the file.
        result.Problem = QStringLiteral(
            "The report \"%1\" could not be read: %2.\n\nThe device list was left as it was.")
                             .arg(path, error);
        return result;
    }
    return Match(*bytes, kind, path);
}

} // namespace ZRQReport
