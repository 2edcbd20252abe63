#pragma once

#include <functional>

// However the program ends (the Quit item, SIGTERM, SIGINT or SIGHUP, the
// display going away, exit() called by a library), the threads that work on
// shared objects stop first, before the application object and the statics
// they use are torn down. Main thread.
class ProgramStop final
{
public:
    ProgramStop() = delete;

    // Adds a stop (it must be safe with or without an application object).
    // The stops run in the order added, once, at the first of: RunStops(),
    // exit() on this thread, the return from main. exit() runs them before any
    // static object is destroyed: they hang on this thread's thread_local
    // objects, which exit() ends first. A stop that throws is passed over.
    static void Add(std::function<void()> stop);
    static void RunStops();

    // Sends SIGTERM, SIGINT and SIGHUP to quit on this thread's event loop,
    // which must exist; the program then ends as by its Quit item. A signal
    // ignored at start (nohup, a background job) stays ignored, and a second
    // signal of one kind ends the program at once, as without this.
    static void QuitOnSignals(std::function<void()> quit);
};
