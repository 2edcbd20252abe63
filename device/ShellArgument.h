#pragma once

#include <QString>

// Checks of the values that device commands put into a line of the extender's
// root shell. Pure functions of the text, so they can be tested and fuzzed
// alone; each accepts only what the extender takes for that value, which
// leaves no room for a shell metacharacter, a blank or a line end.
class ShellArgument final
{
public:
    static constexpr int MaxCecBytes = 16;
    static constexpr int MaxDecimalDigits = 9;

    // Four decimal octets 0-255 joined by dots, each of 1 to 3 ASCII digits.
    static bool IsDottedQuad(const QString& text);
    // A dotted quad whose set bits come first (255.255.255.0, not 255.0.255.0).
    static bool IsContiguousMask(const QString& text);
    // 1 to MaxDecimalDigits ASCII digits and nothing else.
    static bool IsDecimal(const QString& text);
    // Only ASCII digits, at least one.
    static bool IsAsciiDigits(const QString& text);
    // A serial rate in plain decimal (IsDecimal), not zero: the extender's
    // port takes rates beyond the common ones (250000).
    static bool IsBaudRate(const QString& text);
    static bool IsDataBits(const QString& text); // "5" to "8"
    static bool IsParity(const QString& text); // "E", "N" or "O", in either case
    static bool IsStopBits(const QString& text); // "1" or "2"
    // 1 to MaxCecBytes pairs of hexadecimal digits, either each pair followed
    // by one blank or colon except the last ("40 04", "40:04") or all written
    // together ("4004").
    static bool IsCecBytes(const QString& text);
    // A group as the host-name switch sends it: 1 to MaxDecimalDigits digits,
    // then at most one "." and up to MaxDecimalDigits digits ("07", "3.5").
    static bool IsGroupNumber(const QString& text);
    // The text's leading number (blanks, an optional sign, digits, an optional
    // fraction), 0 when it has none.
    static double LeadingNumber(const QString& text);

    ShellArgument() = delete;
};
