/*
 * Binds to the sender's address before connecting so the listener sees that peer; the bytes go out
 * once connected, and closed turns true on any disconnect.
 */
#include "tests/support/PicturePush.h"

PicturePush::PicturePush(
    const QString& from, const QHostAddress& to, quint16 port, const QByteArray& bytes, bool closeAfter)
{
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    socket.bind(QHostAddress(from));
    QObject::connect(&socket, &QTcpSocket::connected, [this, bytes, closeAfter] {
        socket.write(bytes);
        if (closeAfter)
            socket.disconnectFromHost();
    });
    socket.connectToHost(to, port);
}
