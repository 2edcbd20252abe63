/*
 * Turns each polled firmware-update page into a Step. A failure or reboot message ends the update.
 * Otherwise the counter in the text after the first "Please wait..." gives the percentage.
 * m_oldPercent carries the highest value seen across polls, so the reported percentage never drops
 * within one update.
 */
#include "device/FirmwareProgress.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
const QString kFailed = QStringLiteral("FAILED");
const QString kRebooting = QStringLiteral("Rebooting...");
const QString kPleaseWait = QStringLiteral("Please wait...");
const QString kCounterTag = QStringLiteral("<span id=\"cntup\">");
const QString kCounterEnd = QStringLiteral("%</span>");
const QString kDone = QStringLiteral("DONE");
} // namespace

FirmwareProgress::Step FirmwareProgress::Apply(const QString& page)
{
    Step step;
    // FAILED is tested before Rebooting, so a page showing both counts as a failure. Updated stays
    // false, and m_oldPercent is kept.
    if (page.contains(kFailed)) {
        m_percentComplete = -1;
        step.Finished = true;
        step.Percent = -1;
        return step;
    }
    if (page.contains(kRebooting)) {
        m_percentComplete = 100;
        step.Updated = true;
        step.Finished = true;
        step.StopPolling = true;
        step.Percent = 100;
        return step;
    }
    int value = 0;
    // A page without "Please wait..." yields an empty Step, and the last percentage stands.
    if (!ReadCounter(page, &value))
        return step;
    // For example, a stored 40 and a page reading 35 report 40 again.
    m_percentComplete = std::max(value, m_oldPercent);
    m_oldPercent = m_percentComplete;
    step.Updated = true;
    step.Percent = m_percentComplete;
    return step;
}

bool FirmwareProgress::ReadCounter(const QString& page, int* value)
{
    const int first = page.indexOf(kPleaseWait);
    if (first < 0)
        return false;
    // The piece between the first "Please wait..." and the next one, or the end.
    const int from = first + kPleaseWait.size();
    const int next = page.indexOf(kPleaseWait, from);
    const QString piece = next < 0 ? page.mid(from) : page.mid(from, next - from);
    // DONE anywhere in the piece counts as 100, even with no counter.
    if (piece.contains(kDone)) {
        *value = 100;
        return true;
    }
    const int tag = piece.indexOf(kCounterTag);
    const int end = piece.indexOf(kCounterEnd);
    QString counter;
    // The end is searched from the start of the piece, so an end marker before the tag leaves the
    // counter empty, which reads 0. For example, a piece holding the tag, "42" and the end marker
    // reads 42.
    if (tag >= 0 && end >= 0 && end > tag + kCounterTag.size())
        counter = piece.mid(tag + kCounterTag.size(), end - tag - kCounterTag.size());
    *value = LeadingNumber(counter);
    return true;
}

int FirmwareProgress::LeadingNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    double value = 0;
    bool any = false;
    // The loop takes ASCII digits only, since isDigit alone also accepts other scripts' digits. It
    // stops at the first other character, so "42.7" reads 42, and a lone sign reads 0. The double
    // holds long digit runs until the clamp.
    for (; i < trimmed.size() && trimmed[i].isDigit() && trimmed[i].unicode() < 128; ++i) {
        value = value * 10 + (trimmed[i].unicode() - u'0');
        any = true;
    }
    if (!any)
        return 0;
    // A fraction would only be truncated away.
    value = negative ? -value : value;
    value
        = std::clamp(value, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    return static_cast<int>(std::trunc(value));
}
