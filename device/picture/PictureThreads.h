#pragma once

#include <QList>

class QThread;

// The fixed pool of picture threads every picture receiver lives on: one per
// two cores, at least one. A new receiver goes to the thread with the fewest
// receivers, so the devices spread over the pool and each device's pictures
// stay on one thread, in order. Started on first use, ended by Stop or with
// the application object; safe to call from any thread.
class PictureThreads final
{
public:
    PictureThreads() = delete;

    // Sets the pool's size before its first use (tests); false once it runs.
    static bool SetCount(int count);
    static int Count();
    // The least loaded thread, counted as holding one more receiver.
    static QThread* Take();
    // A receiver on thread has gone.
    static void Release(QThread* thread);
    // Receivers per thread, in the pool's order.
    static QList<int> Loads();
    // Ends every thread once its current event is done and waits for it;
    // nothing is left running that could use what the program tears down.
    // A later Take starts the pool afresh. Not from a picture thread.
    static void Stop();
};
