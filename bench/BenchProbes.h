// Readings the speed programs take of their own process and of the machine.
#pragma once

#include <pthread.h>
#include <time.h>

#include <QHostAddress>

namespace BenchProbes {

// Seconds of CPU time on the given clock (the calling thread's by default).
double CpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID);

// Seconds of CPU time of another thread of this process; 0 when it cannot be read.
double ThreadCpuSeconds(pthread_t thread);

// Resident memory of this process in kB; -1 when it cannot be read.
long ResidentKb();

// First port of a block of count ports all free on the address, tried in steps
// of 100 from from while the block stays below below; 0 when none is.
quint16 FreePortBlock(const QHostAddress& address, int count, int from, int below);

} // namespace BenchProbes
