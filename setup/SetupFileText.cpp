/*
 * Loads and saves the setup text files within the MaxFileBytes bound and holds the text rules both
 * file formats share. Load checks the path, ReadBounded refuses folders and files known to be too
 * large, and ReadWhole reads at most one byte past the bound. Any failure becomes a CannotRead
 * problem text. WriteAtomically refuses oversized data and an oversized file in the way, then
 * writes through QSaveFile so a failure leaves the old file. SplitLines, LeadingNumber and
 * SafeField give the parsers and formatters their line, number and field rules.
 */
#include "setup/SetupFileText.h"

#include <algorithm>
#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SetupFileText {

namespace {

    QString SizeText(qint64 bytes)
    {
        return QStringLiteral("%1 bytes").arg(bytes);
    }

    QString LimitText()
    {
        return QStringLiteral("the limit is %1 MiB").arg(MaxFileBytes / (1024 * 1024));
    }

} // namespace

QString TooLargeReason(qint64 bytes)
{
    // Example: 5000000 gives "it holds 5000000 bytes (the limit is 4 MiB)". A count at or under
    // the bound gives "more than 4194304 bytes" instead.
    const QString held
        = bytes > MaxFileBytes ? SizeText(bytes) : QStringLiteral("more than %1").arg(SizeText(MaxFileBytes));
    return QStringLiteral("it holds %1 (%2)").arg(held, LimitText());
}

QStringList SplitLines(const QString& text)
{
    QString normal = text;
    // CR LF is folded first; after the lone-CR step it would become two breaks and an extra empty
    // line. Example: "a\r\nb\r\n" gives ["a", "b"], and empty text gives an empty list.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normal.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int LeadingNumber(QStringView field)
{
    qsizetype i = 0;
    while (i < field.size() && (field[i] == QLatin1Char(' ') || field[i] == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == QLatin1Char('-') || field[i] == QLatin1Char('+'))) {
        negative = field[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    // The running value stops at one past the largest int, so it cannot overflow and "-2147483648"
    // still reaches the smallest int; the positive side is cut to the largest int below. Example:
    // " +7ab" gives 7 and "1.9" gives 1.
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    for (; i < field.size() && field[i] >= QLatin1Char('0') && field[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (field[i].unicode() - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        value = std::numeric_limits<int>::max();
    return int(value);
}

QString SafeField(const QString& text)
{
    QString safe = text;
    safe.replace(QLatin1Char(','), QChar(0x201A));
    safe.replace(QLatin1Char('\r'), QLatin1Char(' '));
    safe.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return safe;
}

std::optional<QByteArray> ReadWhole(const QString& path, QString* error, qint64 maxBytes, bool* tooLarge)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes;
    if (maxBytes < 0) {
        bytes = file.readAll();
    } else {
        // A device or a pipe reports no size: read in pieces up to one byte past the limit.
        while (bytes.size() <= maxBytes && file.error() == QFileDevice::NoError) {
            // Each piece is at most 64 KiB and never reaches past maxBytes + 1 in total. Reaching
            // maxBytes + 1 bytes therefore shows the file is too large without reading all of it,
            // and an empty piece means the end of the file.
            const QByteArray piece = file.read(std::min<qint64>(maxBytes + 1 - bytes.size(), 64 * 1024));
            if (piece.isEmpty())
                break;
            bytes += piece;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (maxBytes >= 0 && bytes.size() > maxBytes) {
        if (error)
            *error = maxBytes == MaxFileBytes
                ? TooLargeReason(std::max(file.size(), qint64(bytes.size())))
                : QStringLiteral("it holds more than %1").arg(SizeText(maxBytes));
        if (tooLarge)
            *tooLarge = true;
        return std::nullopt;
    }
    return bytes;
}

FileWriteResult WriteAtomically(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return { false, QStringLiteral("No file name was given.") };
    if (bytes.size() > MaxFileBytes)
        return { false,
            QStringLiteral("Cannot write \"%1\": it would take %2, more than a reader takes back (%3).")
                .arg(path, SizeText(bytes.size()), LimitText()) };
    // A file this large was never one of ours, and no reader took it: it stays.
    if (const QFileInfo existing(path); existing.isFile() && existing.size() > MaxFileBytes)
        return { false,
            QStringLiteral("Cannot write \"%1\": the file there holds %2, more than any settings or "
                           "profiles file (%3), so it is kept as it is. Move it away or delete it, then save "
                           "again.")
                .arg(path, SizeText(existing.size()), LimitText()) };
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile loses a short write (file too large,
    // disk full) in its final flush and commits the cut file as a success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    qint64 done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes from done. A zero or failed
        // write cancels, and the following commit is never reached.
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, reason) };
        }
        done += written;
    }
    // commit puts the temporary file in place of path; until then the previous file is untouched.
    if (!file.commit())
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    return { true, {} };
}

std::optional<QByteArray> ReadBounded(const QString& path, QString* error, bool* tooLarge)
{
    const QFileInfo info(path);
    QString reason;
    // A path that does not exist has size 0 here and falls through to ReadWhole, which reports the
    // open error.
    if (info.isDir()) {
        reason = QStringLiteral("it is a folder");
    } else if (info.size() > MaxFileBytes) {
        reason = TooLargeReason(info.size()); // refused before a byte is read
        if (tooLarge)
            *tooLarge = true;
    }
    if (reason.isEmpty())
        return ReadWhole(path, error, MaxFileBytes, tooLarge);
    if (error)
        *error = reason;
    return std::nullopt;
}

FileBytes Load(const QString& path, const QString& kind)
{
    FileBytes result;
    // With no path the result stays NoFileNamed; a missing file gives Missing. Neither carries
    // problem text.
    if (path.isEmpty())
        return result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.Status = ReadStatus::Missing;
        return result;
    }
    QString error;
    bool tooLarge = false;
    const std::optional<QByteArray> bytes = ReadBounded(path, &error, &tooLarge);
    if (!bytes) {
        result.Status = ReadStatus::CannotRead;
        // Example: Settings file "/x/VantrelSettings" cannot be read: it is a folder.
        result.Problem = QStringLiteral("%1 \"%2\" cannot be read: %3.").arg(kind, path, error);
        if (tooLarge)
            result.Problem += QStringLiteral(" That is more than any settings or profiles file; it is left "
                                             "as it is and is not saved over.");
        return result;
    }
    result.Status = ReadStatus::Read;
    result.Bytes = *bytes;
    return result;
}

} // namespace SetupFileText
