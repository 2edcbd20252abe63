#pragma once

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

// A broken invariant is a finding like a crash: say which and stop, so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", __FILE__, __LINE__, #condition,      \
                QString(detail).toLocal8Bit().constData());                                                  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
