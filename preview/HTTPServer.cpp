#include "preview/HTTPServer.h"

#include <QBuffer>
#include <QTcpSocket>

#include "preview/HTTPConnection.h"

HTTPServer::HTTPServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HTTPServer::AcceptConnections);
    // An error on the listening socket stops it until the tile asks again.
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) { m_server.close(); });
}

HTTPServer::~HTTPServer()
{
    StopListening();
}

void HTTPServer::SetAddress(const QHostAddress& address)
{
    m_address = address;
}

void HTTPServer::SetPort(quint16 port)
{
    m_port = port;
}

quint16 HTTPServer::Port() const
{
    return m_port;
}

void HTTPServer::SetMaxConnections(int count)
{
    m_maxConnections = std::max(count, 1);
}

void HTTPServer::SetIdleTimeout(int milliseconds)
{
    m_idleTimeoutMs = std::max(milliseconds, 1);
}

bool HTTPServer::Listen()
{
    if (m_server.isListening())
        return true;
    return m_server.listen(m_address, m_port);
}

void HTTPServer::StopListening()
{
    const auto connections = m_connections;
    m_connections.clear();
    for (const QPointer<HTTPConnection>& connection : connections) {
        if (connection)
            connection->Close();
    }
    m_server.close();
}

bool HTTPServer::IsListening() const
{
    return m_server.isListening();
}

int HTTPServer::ActiveConnections() const
{
    int count = 0;
    for (const QPointer<HTTPConnection>& connection : m_connections)
        count += connection ? 1 : 0;
    return count;
}

void HTTPServer::SetPicture(const QImage& picture)
{
    m_picture = picture;
    m_png.clear();
}

bool HTTPServer::HasPicture() const
{
    return !m_picture.isNull();
}

bool HTTPServer::IsGetRequest(const QByteArray& arrival)
{
    QByteArrayView line(arrival);
    const qsizetype cr = line.indexOf('\r');
    if (cr >= 0)
        line = line.first(cr);
    const qsizetype blank = line.indexOf(' ');
    if (blank >= 0)
        line = line.first(blank);
    return line.compare("GET", Qt::CaseInsensitive) == 0;
}

QByteArray HTTPServer::Answer()
{
    if (m_picture.isNull())
        return QByteArrayLiteral("Error 404.");
    if (m_png.isEmpty()) {
        QBuffer buffer(&m_png);
        if (!buffer.open(QIODevice::WriteOnly) || !m_picture.save(&buffer, "PNG")) {
            m_png.clear();
            return QByteArrayLiteral("Error 404.");
        }
    }
    return m_png;
}

void HTTPServer::AcceptConnections()
{
    m_connections.removeAll(nullptr);
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (ActiveConnections() >= m_maxConnections) {
            // Past the cap a client is turned away at once rather than queued.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new HTTPConnection(socket, m_idleTimeoutMs, this);
        connect(connection, &HTTPConnection::DataAvailable, this,
                [this, connection](const QByteArray& arrival) { HandleArrival(connection, arrival); });
        connect(connection, &HTTPConnection::Closed, this,
                [this, connection] { m_connections.removeAll(QPointer<HTTPConnection>(connection)); });
        m_connections.append(connection);
    }
}

void HTTPServer::HandleArrival(HTTPConnection* connection, const QByteArray& arrival)
{
    if (!IsGetRequest(arrival))
        return;
    connection->SendAndClose(Answer());
}
