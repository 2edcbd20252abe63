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

    // deliver runs in the next hand-over, after everything posted before it.
    static void Post(const std::function<void()>& deliver);
    // Hand-overs carried out so far.
    static quint64 HandOvers();
    // Deliveries posted and not yet carried out.
    static int Pending();
};
