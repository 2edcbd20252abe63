#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

#include "app/NetworkAdapter.h"

// What the other jobs of a device use of its shell session: the text both
// ways, its state, and the addresses the picture capture needs. The session
// implements it; a test gives a part a line of its own.
class ShellLine
{
public:
    virtual ~ShellLine() = default;

    // Queues the text while the shell is down (and starts an attempt), else
    // sends it with one LF; false for a text that was refused.
    virtual bool Write(const QString& text) = 0;
    virtual QByteArray ReadAll() = 0;
    // The pending text, left in place.
    virtual QByteArray Lookahead() = 0;
    virtual void Purge() = 0;
    // While > 0, reads see the pending text from here on.
    virtual void SetScanFrom(qsizetype from) = 0;
    // Starts a connection attempt now (never over a live session, nor ahead
    // of a reconnect already scheduled).
    virtual void ConnectNow() = 0;
    // Drops the session; reason is what the log says of it.
    virtual void ResetShellSession(const QString& reason) = 0;

    virtual bool Connected() const = 0;
    // The socket's own flag; nullopt once closed.
    virtual std::optional<bool> Connected1() const = 0;
    // The socket is open to the extender (what a read needs to wait on).
    virtual bool SocketConnected() const = 0;
    // The extender's shell has answered in this session: past its login, not
    // merely a socket its kernel accepted.
    virtual bool ShellAnswered() const = 0;

    virtual std::optional<NetworkAdapter> MyNIC() const = 0;
    // The extender address the sessions go to, and the local address the
    // session runs over.
    virtual QString ShellAddress() const = 0;
    virtual QString ShellLocalAddress() const = 0;
    // The addresses pictures are taken from.
    virtual QList<QHostAddress> PicturePeers() const = 0;

protected:
    ShellLine() = default;
    ShellLine(const ShellLine&) = default;
    ShellLine& operator=(const ShellLine&) = default;
};
