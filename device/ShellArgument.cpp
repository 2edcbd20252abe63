#include "device/ShellArgument.h"

#include <array>
#include <cmath>

#include <QStringList>

namespace {

bool IsAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool IsHexDigit(QChar c)
{
    return IsAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The octets of a dotted quad, or false.
bool Octets(const QString& text, std::array<uint, 4>& octets)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 3 || !ShellArgument::IsAsciiDigits(part))
            return false;
        octets[size_t(i)] = part.toUInt();
        if (octets[size_t(i)] > 255)
            return false;
    }
    return true;
}

} // namespace

bool ShellArgument::IsDottedQuad(const QString& text)
{
    std::array<uint, 4> octets {};
    return Octets(text, octets);
}

bool ShellArgument::IsContiguousMask(const QString& text)
{
    std::array<uint, 4> octets {};
    if (!Octets(text, octets))
        return false;
    const quint32 mask = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
    // Contiguous: the inverted mask plus one is a power of two (or zero).
    const quint32 hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

bool ShellArgument::IsAsciiDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!IsAsciiDigit(c))
            return false;
    }
    return true;
}

bool ShellArgument::IsDecimal(const QString& text)
{
    return text.size() <= MaxDecimalDigits && IsAsciiDigits(text);
}

bool ShellArgument::IsStandardBaudRate(const QString& text)
{
    static const QStringList rates { QStringLiteral("110"), QStringLiteral("300"), QStringLiteral("600"),
        QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
        QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
        QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
        QStringLiteral("921600") };
    return rates.contains(text);
}

bool ShellArgument::IsDataBits(const QString& text)
{
    return text.size() == 1 && text.at(0) >= QLatin1Char('5') && text.at(0) <= QLatin1Char('8');
}

bool ShellArgument::IsParity(const QString& text)
{
    return text == QLatin1String("E") || text == QLatin1String("N") || text == QLatin1String("O");
}

bool ShellArgument::IsStopBits(const QString& text)
{
    return text == QLatin1String("1") || text == QLatin1String("2");
}

bool ShellArgument::IsCecBytes(const QString& text)
{
    // "hh" then any number of (separator "hh"), the whole at most MaxCecBytes pairs.
    const qsizetype size = text.size();
    if (size < 2 || (size + 1) % 3 != 0 || (size + 1) / 3 > MaxCecBytes)
        return false;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (i % 3 == 2) {
            if (c != QLatin1Char(' ') && c != QLatin1Char(':'))
                return false;
        } else if (!IsHexDigit(c)) {
            return false;
        }
    }
    return true;
}

double ShellArgument::LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    const qsizetype start = i;
    if (i < size && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype digitsStart = i;
    while (i < size && IsAsciiDigit(text.at(i)))
        ++i;
    bool digits = i > digitsStart;
    if (i < size && text.at(i) == QLatin1Char('.')) {
        const qsizetype fractionStart = i + 1;
        qsizetype j = fractionStart;
        while (j < size && IsAsciiDigit(text.at(j)))
            ++j;
        if (j > fractionStart || digits) {
            digits = digits || j > fractionStart;
            i = j;
        }
    }
    if (!digits)
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    // A number too large for a double still counts as large.
    return ok || std::isinf(value) ? value : 0;
}
