#pragma once

#include <QByteArray>

// How the simulated extender pushes pictures to "nc A P".
struct PictureKnobs
{
    int ChunkSize = 0; // bytes per write; 0 = the whole file in one write
    int ChunkDelayMs = 0; // pause between chunks
    int PushDelayMs = 0; // pause before each connection to the receiver
    // Pictures each extender starts at most per second; 0 = as fast as they
    // are asked for. Tests start unpaced; the command-line simulator plays a
    // real extender's pace (PlayedPerSecond) unless told --fast.
    int PicturesPerSecond = 0;
    static constexpr int PlayedPerSecond = 10;
    // Truncation: the next TruncateCount pictures (-1: every picture) are cut
    // after TruncateAt bytes (-1: not cut).
    qint64 TruncateAt = -1;
    int TruncateCount = -1;
    // Bytes sent behind the next GarbageCount pictures (-1: every picture).
    QByteArray TrailingGarbage;
    int GarbageCount = -1;
    // As fast as it can: every "nc A P" starts its push at once, without waiting
    // for the one before to be taken.
    bool Flood = false;
    // The frame number is the wall clock in milliseconds (its low 24 bits) at
    // the moment the picture is made, so a receiver can tell how late it is.
    bool ClockFrames = false;
    // "nc" ends at once and pushes nothing: the pictures come from somewhere
    // else (a benchmark's own senders, on the extender's address).
    bool NoPush = false;
};
