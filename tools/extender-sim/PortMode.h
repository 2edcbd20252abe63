#pragma once

// What a simulated shell port does with a connection.
enum class PortMode
{
    Listen, // accepts and runs a shell
    Refuse, // not listening: the connect is refused at once
    Hang, // the connect never completes (the accept queue is kept full)
};
