/*
 * Validators that accept a shell argument only when its text has one narrow shape. They are built
 * from ASCII digit and hex-digit tests. Octets parses a dotted quad, and both IsDottedQuad and
 * IsContiguousMask use it. IsDecimal caps the digit count, and IsBaudRate and IsGroupNumber build
 * on it. LeadingNumber pulls a numeric prefix out of free text instead of validating the whole of
 * it.
 */
#include "device/ShellArgument.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QStringList>

namespace {

bool IsAsciiDigit(QChar c)
{
    // Only '0' to '9'; digits of other scripts are rejected.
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
    // split keeps empty parts, so "1..2.3" yields an empty part that is rejected below, and
    // "1.2.3.4." yields five parts.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        // The three-digit cap keeps toUInt from overflowing before the 255 check. Leading zeros
        // pass, so "010" is read as 10.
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
    // The octets are packed big-endian into one 32-bit mask.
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
    // Nine digits at most, so the value never exceeds 999999999.
    return text.size() <= MaxDecimalDigits && IsAsciiDigits(text);
}

bool ShellArgument::IsBaudRate(const QString& text)
{
    // "000" passes IsDecimal but is zero, so it is rejected.
    return IsDecimal(text) && text.toLongLong() > 0;
}

bool ShellArgument::IsDataBits(const QString& text)
{
    return text.size() == 1 && text.at(0) >= QLatin1Char('5') && text.at(0) <= QLatin1Char('8');
}

bool ShellArgument::IsParity(const QString& text)
{
    // Both upper and lower case are accepted.
    return text.size() == 1 && QStringLiteral("ENOeno").contains(text.at(0));
}

bool ShellArgument::IsStopBits(const QString& text)
{
    return text == QLatin1String("1") || text == QLatin1String("2");
}

bool ShellArgument::IsCecBytes(const QString& text)
{
    const qsizetype size = text.size();
    // All pairs together: an even number of hexadecimal digits.
    if (size >= 2 && size % 2 == 0 && size / 2 <= MaxCecBytes
        && std::all_of(text.cbegin(), text.cend(), IsHexDigit))
        return true;
    // "hh" then any number of (separator "hh"), the whole at most MaxCecBytes pairs.
    if (size < 2 || (size + 1) % 3 != 0 || (size + 1) / 3 > MaxCecBytes)
        return false;
    // n pairs joined by separators take 3n-1 characters. Every third position (index 2, 5, ...)
    // must be a blank or colon, and each separator is checked alone, so "40:04 11" is accepted. An
    // odd length such as "400" fails both forms.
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

bool ShellArgument::IsGroupNumber(const QString& text)
{
    // "3." passes with an empty fraction. ".5" fails because the part before the dot is empty.
    // "3.5.1" fails because "5.1" is not all digits.
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return IsDecimal(text);
    const QString fraction = text.mid(dot + 1);
    return IsDecimal(text.left(dot)) && fraction.size() <= MaxDecimalDigits
        && (fraction.isEmpty() || IsAsciiDigits(fraction));
}

double ShellArgument::LeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    // Only blanks and tabs are skipped before the number.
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
        // A dot counts only when digits lie on at least one side of it, so ".5" gives 0.5 and "-."
        // gives 0.
        if (j > fractionStart || digits) {
            digits = digits || j > fractionStart;
            i = j;
        }
    }
    // Text such as "abc" or a lone "+" has no digits and gives 0.
    if (!digits)
        return 0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    // A number too large for a double still counts as large.
    return ok || std::isinf(value) ? value : 0;
}
