#pragma once

#include <QStringList>

class QHostAddress;

// Who keeps a TCP port from being bound: read from the kernel's socket tables,
// so a failed listener can name what sits on its port.
namespace PortHolders {

// Every TCP socket on the port that a bind to address would collide with: the
// same port on the same address, or on every address on either side. One line
// each, "local to remote, state, whose": whose is "this program's" (a handle
// of this process), "another program's", or "no program's" (a connection the
// kernel still closes). Empty when the tables show none or cannot be read.
QStringList Describe(const QHostAddress& address, quint16 port);

} // namespace PortHolders
