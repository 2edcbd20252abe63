#include "preview/HTTPServer.h"

#include <QBuffer>
#include <QTcpSocket>

#include "device/RepeatedWarnings.h"
#include "preview/HTTPConnection.h"

namespace {
RepeatedWarnings& ServerWarnings()
{
    static RepeatedWarnings warnings;
    return warnings;
}
} // namespace

HTTPServer::HTTPServer(QObject* parent)
    : QObject(parent)
{
    m_listenRetryTimer.setSingleShot(true);
    m_listenRetryTimer.setInterval(DefaultListenRetryMs);
    connect(&m_listenRetryTimer, &QTimer::timeout, this, &HTTPServer::TryListen);
    m_acceptPauseTimer.setSingleShot(true);
    m_acceptPauseTimer.setInterval(DefaultAcceptPauseMs);
    connect(&m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_server.isListening())
            m_server.resumeAccepting();
    });
    connect(&m_server, &QTcpServer::newConnection, this, &HTTPServer::AcceptConnections);
    connect(&m_server, &QTcpServer::acceptError, this, &HTTPServer::AcceptFailed);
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

void HTTPServer::SetListenRetryInterval(int milliseconds)
{
    m_listenRetryTimer.setInterval(std::max(milliseconds, 1));
}

void HTTPServer::SetAcceptPause(int milliseconds)
{
    m_acceptPauseTimer.setInterval(std::max(milliseconds, 1));
}

bool HTTPServer::Listen()
{
    if (m_server.isListening())
        return true;
    return TryListen();
}

bool HTTPServer::TryListen()
{
    m_listenRetryTimer.stop();
    if (m_server.isListening())
        return true;
    if (m_server.listen(m_address, m_port)) {
        SetListenError({});
        return true;
    }
    // A port held by an outgoing connection or another program is often free
    // again soon: try again rather than stay silent for good.
    const QString error = QStringLiteral("Picture server cannot listen on port %1: %2")
                              .arg(m_port)
                              .arg(m_server.errorString());
    ServerWarnings().Warn(QString::number(m_port), QStringLiteral("listen"), error);
    SetListenError(error);
    m_listenRetryTimer.start();
    return false;
}

void HTTPServer::SetListenError(const QString& error)
{
    if (m_listenError == error)
        return;
    m_listenError = error;
    emit ListenStateChanged();
}

QString HTTPServer::ListenError() const
{
    return m_listenError;
}

void HTTPServer::AcceptFailed(QAbstractSocket::SocketError)
{
    // Out of file handles and the like pass: accepting pauses for a moment
    // instead of the listener closing until the tile asks again.
    ServerWarnings().Warn(QString::number(m_port), QStringLiteral("accept"),
        QStringLiteral("Picture server on port %1 cannot accept: %2")
            .arg(m_port)
            .arg(m_server.errorString()));
    m_server.pauseAccepting();
    m_acceptPauseTimer.start();
}

void HTTPServer::StopListening()
{
    m_listenRetryTimer.stop();
    m_acceptPauseTimer.stop();
    SetListenError({});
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
