#pragma once

#include <QString>

#include "app/NetworkAdapter.h"

// The loopback adapter as a test's own block sees it: "lo" with the test's PC
// address and a /24 mask, so devices on the block bind to it.
NetworkAdapter LoopbackAdapter(const QString& pcAddress);
