#pragma once

#include <QtGlobal>

// Hands freed heap memory back to the system after large buffers were let go:
// the allocator keeps freed blocks of a size it has seen for reuse, so a burst
// of large pictures would otherwise stay in the process's memory for good.
// Any thread.
class HeapTrim final
{
public:
    HeapTrim() = delete;

    // Less than this let go at once is left to the allocator.
    static constexpr qsizetype MinBytes = 8 * 1024 * 1024;

    // bytes were just freed; trims when they are MinBytes or more.
    static void AfterFreeing(qsizetype bytes);
};
