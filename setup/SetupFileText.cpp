#include "setup/SetupFileText.h"

#include <limits>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace SetupFileText {

QStringList SplitLines(const QString& text)
{
    QString normal = text;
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

std::optional<QByteArray> ReadWhole(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

FileWriteResult WriteAtomically(const QString& path, const QByteArray& bytes)
{
    if (path.isEmpty())
        return { false, QStringLiteral("No file name was given.") };
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile loses a short write (file too large,
    // disk full) in its final flush and commits the cut file as a success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, reason) };
        }
        done += written;
    }
    if (!file.commit())
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    return { true, {} };
}

FileBytes Load(const QString& path, const QString& kind)
{
    FileBytes result;
    if (path.isEmpty())
        return result;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.Status = ReadStatus::Missing;
        return result;
    }
    QString error;
    if (info.isDir())
        error = QStringLiteral("it is a folder");
    const std::optional<QByteArray> bytes = error.isEmpty() ? ReadWhole(path, &error) : std::nullopt;
    if (!bytes) {
        result.Status = ReadStatus::CannotRead;
        result.Problem = QStringLiteral("%1 \"%2\" cannot be read: %3.").arg(kind, path, error);
        return result;
    }
    result.Status = ReadStatus::Read;
    result.Bytes = *bytes;
    return result;
}

} // namespace SetupFileText
