/*
 * Accepts connections on the bridge port in the mode SetMode chooses and keeps every byte it
 * receives. SetMode first closes whatever was open, then opens a HangingPort for Hang, a
 * QTcpServer for Listen, or nothing for Refuse. Accepted sockets add their bytes to m_received and
 * bump m_connections under m_mutex. The readers touch only that state, so Received, Connections
 * and Clear work from any thread, while sockets and servers are handled on the listener's thread
 * alone.
 */
#include "tools/extender-sim/SerialBridgeListener.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#include "tools/extender-sim/HangingPort.h"

SerialBridgeListener::SerialBridgeListener(QHostAddress address, quint16 port)
    : m_address(std::move(address))
    , m_port(port)
{
}

SerialBridgeListener::~SerialBridgeListener()
{
    Close();
}

bool SerialBridgeListener::SetMode(PortMode mode, QString* error)
{
    // Closing first frees the port before it is bound again, so switching modes needs no separate
    // Close; Refuse returns true below with nothing listening.
    Close();
    if (mode == PortMode::Hang) {
        m_hanging = std::make_unique<HangingPort>();
        if (!m_hanging->Open(m_address, m_port)) {
            if (error)
                *error = m_hanging->ErrorString();
            m_hanging.reset();
            return false;
        }
        return true;
    }
    if (mode != PortMode::Listen)
        return true;
    m_server = new QTcpServer(this);
    if (!m_server->listen(m_address, m_port)) {
        if (error)
            *error = QStringLiteral("%1:%2: %3")
                         .arg(m_address.toString())
                         .arg(m_port)
                         .arg(m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QTcpServer::newConnection, this, &SerialBridgeListener::OnNewConnection);
    return true;
}

void SerialBridgeListener::Close()
{
    m_hanging.reset();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
        // QPointer skips sockets that were already deleted.
        if (socket) {
            socket->abort();
            delete socket.data();
        }
    }
    m_sockets.clear();
}

QByteArray SerialBridgeListener::Received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

int SerialBridgeListener::Connections() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void SerialBridgeListener::Clear()
{
    // Resets the counters only; open connections stay and keep adding bytes.
    QMutexLocker lock(&m_mutex);
    m_received.clear();
    m_connections = 0;
}

void SerialBridgeListener::OnNewConnection()
{
    // Takes every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        {
            QMutexLocker lock(&m_mutex);
            ++m_connections;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const QByteArray bytes = socket->readAll();
            QMutexLocker lock(&m_mutex);
            m_received += bytes;
        });
        // Bytes already buffered are read now rather than left for a later readyRead.
        if (socket->bytesAvailable() > 0) {
            QMutexLocker lock(&m_mutex);
            m_received += socket->readAll();
        }
        m_sockets.removeIf([](const QPointer<QTcpSocket>& s) { return s.isNull(); });
        m_sockets.append(socket);
    }
}
