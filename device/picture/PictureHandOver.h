#pragma once

#include <QtGlobal>

#include <functional>

// Carries pictures from the picture threads to the application's thread in
// batches: whatever is posted meanwhile goes over in one queued call, at most
// one per display frame, instead of one call per device and picture. Post() is
// thread-safe; the deliveries run on the application's thread.
class PictureHandOver final
{
public:
    static constexpr int FrameMs = 16;
    // A hand-over asked for this long ago without a run is asked for again by
    // the next post, so a lost call or timer never holds the pictures for good.
    static constexpr int AskAgainMs = 1000;

    using Clock = std::function<qint64()>; // milliseconds, steady
    using Wait = std::function<void(int ms, const std::function<void()>& then)>;

    // deliver runs in the next hand-over, after everything posted before it.
    static void Post(const std::function<void()>& deliver);
    // Hand-overs carried out so far.
    static quint64 HandOvers();
    // Deliveries posted and not yet carried out.
    static int Pending();

    // Tests: the clock the pacing reads and what waits out the rest of a
    // frame (a single-shot timer on the application's thread); empty restores
    // the default. Set while nothing is posted.
    static void SetClock(Clock clock);
    static void SetWait(Wait wait);
};
