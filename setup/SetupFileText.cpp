#include "setup/SetupFileText.h"

#include <limits>

#include <QFile>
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
    if (!file.open(QIODevice::WriteOnly))
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, reason) };
    }
    if (!file.commit())
        return { false, QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()) };
    return { true, {} };
}

} // namespace SetupFileText
