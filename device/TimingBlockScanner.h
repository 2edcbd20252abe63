#pragma once

#include <QStringView>

#include <optional>

// Judges the reply to the display's timing command line by line rather than by
// one regular expression, so a long reply that comes near a match costs one
// pass. A pure function of the text.
class TimingBlockScanner final
{
public:
    // The width text of the first complete timing block: the echoed command
    // ends a line, the timing, type, HDCP and colour-depth lines follow, then
    // the prompt. Nothing when no block is complete.
    static std::optional<QStringView> FirstBlockWidth(
        QStringView text, QStringView command, QStringView prompt);

    TimingBlockScanner() = delete;
};
