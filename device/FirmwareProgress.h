#pragma once

#include <QString>

// Reads the extender's firmware-update page (its rendered markup) and keeps the
// reported percentage from going down. No engine: the viewer hands it text.
class FirmwareProgress final
{
public:
    struct Step
    {
        bool Updated = false; // raise Updated(Percent)
        bool Finished = false; // raise UpdateFinished (after Updated, when both)
        bool StopPolling = false; // the extender is rebooting: no more polls
        int Percent = 0;
    };

    // One poll of the page text.
    Step Apply(const QString& page);

    int PercentComplete() const { return m_percentComplete; }
    int OldPercent() const { return m_oldPercent; }

    // The counter's value in the page's progress piece; nothing when the page
    // has no "Please wait..." (a piece without a counter reads 0).
    static bool ReadCounter(const QString& page, int* value);
    // The leading decimal number of text, truncated toward zero; 0 when none.
    static int LeadingNumber(const QString& text);

private:
    int m_percentComplete = 0;
    int m_oldPercent = 0;
};
