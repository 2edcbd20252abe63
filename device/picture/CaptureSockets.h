#pragma once

#include <QAbstractSocket>
#include <QString>

class QHostAddress;
class QTcpSocket;

// The picture capture's socket helpers below Qt: a listener opened without
// blocking, the kernel's view of a connect, and the listener's error texts.
namespace CaptureSockets {

struct ListenResult
{
    int fd = -1;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorString;
};

// A listening socket made without blocking, so the device knows its port or
// why it has none at once; the picture thread then reads it.
ListenResult ListenOn(const QHostAddress& address, quint16 port);

// The kernel has finished the connect, whether or not Qt has told us yet.
bool ConnectCompleted(const QTcpSocket& socket);

// The text shown for a listener that could not listen; empty for an error
// that has none.
QString ListenerErrorMessage(QAbstractSocket::SocketError error);

} // namespace CaptureSockets
