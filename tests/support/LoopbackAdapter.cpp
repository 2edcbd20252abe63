/*
 * Fills only name, index, address and mask; every other NetworkAdapter field keeps its default.
 */
#include "tests/support/LoopbackAdapter.h"

NetworkAdapter LoopbackAdapter(const QString& pcAddress)
{
    NetworkAdapter adapter;
    adapter.Name = QStringLiteral("lo");
    adapter.Index = 0;
    adapter.IPAddress = pcAddress;
    adapter.SubnetMask = QStringLiteral("255.255.255.0");
    return adapter;
}
