#include "preview/HTTPConnection.h"

#include <QTcpSocket>

HTTPConnection::HTTPConnection(QTcpSocket* socket, int idleTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &HTTPConnection::Close);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPConnection::ReadArrival);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HTTPConnection::CheckSent);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPConnection::Close);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A client that closes is handled by disconnected(), after its last bytes.
        if (error != QAbstractSocket::RemoteHostClosedError)
            Close();
    });
    m_idleTimer.start();
}

HTTPConnection::~HTTPConnection() = default;

void HTTPConnection::ReadArrival()
{
    if (m_closed)
        return;
    m_idleTimer.start();
    const QByteArray arrival = m_socket->readAll();
    if (!arrival.isEmpty())
        emit DataAvailable(arrival);
}

void HTTPConnection::SendAndClose(const QByteArray& answer)
{
    if (m_closed)
        return;
    m_closeWhenSent = true;
    m_socket->write(answer);
    m_idleTimer.start();
    CheckSent();
}

void HTTPConnection::CheckSent()
{
    if (m_closed)
        return;
    m_idleTimer.start();
    if (m_closeWhenSent && m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost();
}

void HTTPConnection::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    emit Closed();
    deleteLater();
}
