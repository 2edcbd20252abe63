#pragma once

// How the simulated shell talks: login, line ends, reply pacing and faults.
enum class LineEnd
{
    CrLf, // what the extender's terminal sends
    Lf,
};

enum class ReplySplit
{
    Normal, // echo, each output line and the prompt written one by one
    ByteByByte, // every byte its own write, ByteDelayMs apart
    Coalesced, // everything produced within CoalesceMs goes out in one write
};

// A shell that floods its sessions once logged in, between its replies.
enum class ShellFlood
{
    None,
    EndlessBytes, // text without a line end, as fast as the session takes it
    Lines, // FloodLineBytes-long lines (line end included), one every FloodIntervalMs
};

struct ShellKnobs
{
    bool LoginPrompt = false; // "login: " first; "root" (no password) logs in
    bool Banner = true; // BusyBox banner before the first prompt
    LineEnd LineEnding = LineEnd::CrLf;
    ReplySplit Split = ReplySplit::Normal;
    int ByteDelayMs = 1;
    int CoalesceMs = 20;
    int ReplyDelayMs = 0; // each line is answered this long after it came (a slow extender)
    int TimingDelayMs = 0; // the timing file is printed this long after it is asked for
    bool Silent = false; // accepts connections and reads, never writes a byte
    // A hung extender: every socket stays open, lines are taken in but nothing is
    // answered and no picture is pushed until it thaws.
    bool Frozen = false;
    int DropAfterLines = 0; // > 0: a session is aborted once it has received that many lines
    // Keep every byte and line each session received, for tests to read. A
    // simulator that runs for hours with nobody reading keeps none, so its
    // memory stays flat.
    bool Record = true;
    int RebootDowntimeMs = 1500; // "reboot": sessions dropped, ports refuse this long
    ShellFlood Flood = ShellFlood::None; // takes effect at once on every open session
    int FloodLineBytes = 1024;
    int FloodIntervalMs = 10;
    qint64 FloodBytesPerSecond = 0; // endless bytes: at most this fast; 0: as fast as the session takes them
};
