// Readings the speed programs take of their own process and of the machine.
#pragma once

#include <pthread.h>
#include <time.h>

#include <vector>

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

// CLOCK_MONOTONIC in milliseconds; the same clock in every process of the machine.
double MonotonicMs();

// A blocking connection from one address to a port of another (all in network
// order) that gives up sending or reading after limitSeconds; -1 when it cannot
// be opened.
int ConnectFrom(quint32 from, quint32 to, quint16 port, int limitSeconds);

// Middle value; the mean of the two middle ones for an even count, 0 for none.
double Median(std::vector<double> values);

} // namespace BenchProbes
