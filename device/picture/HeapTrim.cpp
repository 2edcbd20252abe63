/*
 * Calls glibc's malloc_trim after frees of MinBytes or more; elsewhere nothing happens.
 */
#include "device/picture/HeapTrim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

void HeapTrim::AfterFreeing(qsizetype bytes)
{
    if (bytes < MinBytes)
        return;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}
