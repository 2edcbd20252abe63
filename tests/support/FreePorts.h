#pragma once

#include <QHostAddress>

// A run of count ports, all free on the address when asked, so a test never
// needs the program's own fixed ports; below the range of outgoing ports
// where it can, so no other test's client holds one. 0 when none was found.
quint16 FreePortBlock(const QHostAddress& address, int count);
