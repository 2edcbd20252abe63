#include "preview/HTTPServer.h"

#include <utility>

#include <QBuffer>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QThreadPool>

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

void HTTPServer::SetMaxConnectionsPerAddress(int count)
{
    m_maxConnectionsPerAddress = std::max(count, 1);
}

void HTTPServer::SetIdleTimeout(int milliseconds)
{
    m_idleTimeoutMs = std::max(milliseconds, 1);
}

void HTTPServer::SetRequestDeadline(int milliseconds)
{
    m_requestDeadlineMs = std::max(milliseconds, 1);
}

void HTTPServer::SetAnswerDeadline(int milliseconds)
{
    m_answerDeadlineMs = std::max(milliseconds, 1);
}

void HTTPServer::SetAnswerWait(int milliseconds)
{
    m_answerWaitMs = std::max(milliseconds, 1);
}

void HTTPServer::SetAnswerLinger(int milliseconds)
{
    m_answerLingerMs = std::max(milliseconds, 0);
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
    m_waiting.clear();
    const auto connections = m_connections;
    m_connections.clear();
    // Close() resets an answer not yet whole.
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

int HTTPServer::ConnectionsFrom(const QHostAddress& address) const
{
    int count = 0;
    for (const QPointer<HTTPConnection>& connection : m_connections)
        count += connection && connection->Peer() == address ? 1 : 0;
    return count;
}

void HTTPServer::SetPicture(const QImage& picture)
{
    m_picture = picture;
    ++m_serial;
    m_png.clear();
    m_pngFailed = false;
}

bool HTTPServer::HasPicture() const
{
    return !m_picture.isNull();
}

int HTTPServer::PngsMade() const
{
    return m_pngsMade;
}

int HTTPServer::WaitingClients() const
{
    int count = 0;
    for (const Waiting& waiting : m_waiting)
        count += waiting.connection ? 1 : 0;
    return count;
}

int HTTPServer::GatheringClients() const
{
    int count = 0;
    for (const QPointer<HTTPConnection>& connection : m_connections)
        count += connection && connection->Gathering() ? 1 : 0;
    return count;
}

int HTTPServer::OverdueAnswers() const
{
    int count = 0;
    for (const QPointer<HTTPConnection>& connection : m_connections)
        count += connection && connection->Overdue() ? 1 : 0;
    return count;
}

QByteArray HTTPServer::EncodePng(const QImage& picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    // For PNG the quality picks the zlib level: 80 gives level 1, several times
    // faster than the default for a few per cent more bytes.
    constexpr int FastPngQuality = 80;
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly)
        || !picture.save(&buffer, "PNG", FastPngQuality))
        return {};
    return png;
}

void HTTPServer::StartEncode()
{
    if (m_encoding)
        return;
    if (m_picture.isNull()) {
        // The picture was taken away meanwhile: nothing newer will come for them.
        const QList<Waiting> waiting = std::exchange(m_waiting, {});
        for (const Waiting& client : waiting) {
            if (client.connection)
                client.connection->SendAndClose(QByteArrayLiteral("Error 404."));
        }
        return;
    }
    m_encoding = true;
    // The pool thread holds its own reference: a picture replaced meanwhile is
    // still written whole, and the tile's next picture gets a buffer of its own.
    const QImage picture = m_picture;
    const quint64 serial = m_serial;
    QThreadPool::globalInstance()->start([picture, serial, server = QPointer<HTTPServer>(this)] {
        const QByteArray png = EncodePng(picture);
        // Posted to the application object, which outlives every server; the
        // server itself is checked on the GUI thread.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [server, serial, png] {
                if (server)
                    server->EncodeFinished(serial, png);
            },
            Qt::QueuedConnection);
    });
}

void HTTPServer::EncodeFinished(quint64 serial, const QByteArray& png)
{
    m_encoding = false;
    ++m_pngsMade;
    if (serial == m_serial) {
        m_png = png;
        m_pngSerial = serial;
        m_pngFailed = png.isEmpty();
    }
    // Whoever asked up to this picture gets it, complete, even if a newer one
    // has come since; whoever asked later waits for the newest.
    const QByteArray answer = png.isEmpty() ? QByteArrayLiteral("Error 404.") : png;
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting& client : waiting) {
        if (!client.connection)
            continue;
        if (client.serial <= serial)
            client.connection->SendAndClose(answer);
        else
            m_waiting.append(client);
    }
    if (!m_waiting.isEmpty())
        StartEncode();
}

void HTTPServer::AcceptConnections()
{
    m_connections.removeAll(nullptr);
    const HTTPConnection::Timings timings { .idleTimeoutMs = m_idleTimeoutMs,
        .requestDeadlineMs = m_requestDeadlineMs,
        .answerWaitMs = m_answerWaitMs,
        .answerDeadlineMs = m_answerDeadlineMs,
        .lingerMs = m_answerLingerMs };
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new HTTPConnection(socket, timings, this);
        const QHostAddress& peer = connection->Peer();
        // The address's own share first, so that one address cannot push out
        // another's clients; then the whole bound, where an address holding at
        // least two more than the newcomer's gives up an answer, else any
        // answer past its deadline. An answer is cut only here, when its slot
        // is needed: a lone slow client gets the whole picture.
        if ((ConnectionsFrom(peer) >= m_maxConnectionsPerAddress && !MakeRoom(peer, true)
                && !TakeOverdueAnswer(peer, true))
            || (ActiveConnections() >= m_maxConnections && !MakeRoom(peer, false) && !TakeSlowestAnswer(peer)
                && !TakeOverdueAnswer(peer, false))) {
            // Every slot in reach serves a request still within its time: the
            // newcomer is turned away at once rather than queued.
            connection->Close();
            continue;
        }
        connect(connection, &HTTPConnection::GetRequested, this,
            [this, connection] { HandleRequest(connection); });
        connect(connection, &HTTPConnection::Closed, this,
            [this, connection] { m_connections.removeAll(QPointer<HTTPConnection>(connection)); });
        m_connections.append(connection);
    }
}

bool HTTPServer::MakeRoom(const QHostAddress& newcomer, bool ownAddressOnly)
{
    // Oldest first: the list is in order of acceptance. A GET that has come
    // whole is never pushed out, even when it is not read yet; a client that
    // has had its whole answer loses nothing. A client whose GET is still on
    // its way stays when its address holds fewer than the newcomer's: a busy
    // address's reconnects cannot cut it off before it has asked.
    const int newcomerHolds = ConnectionsFrom(newcomer);
    HTTPConnection* oldest = nullptr;
    HTTPConnection* answered = nullptr;
    for (const QPointer<HTTPConnection>& connection : std::as_const(m_connections)) {
        if (!connection || (ownAddressOnly && connection->Peer() != newcomer) || connection->HoldsRequest())
            continue;
        if (connection->Answered()) {
            answered = connection;
            break;
        }
        if (!oldest && ConnectionsFrom(connection->Peer()) >= newcomerHolds)
            oldest = connection;
    }
    HTTPConnection* leaving = answered ? answered : oldest;
    if (!leaving)
        return false;
    // Its Closed() takes it off the list at once.
    leaving->Close();
    return true;
}

bool HTTPServer::TakeSlowestAnswer(const QHostAddress& newcomer)
{
    // Two more, not one: a move between addresses one apart only swaps their
    // places, and their own clients would then push each other out for good.
    const int newcomerHolds = ConnectionsFrom(newcomer);
    return TakeSlowestOfBusiest(
        [newcomerHolds](const HTTPConnection&, int holds) { return holds >= newcomerHolds + 2; });
}

bool HTTPServer::TakeOverdueAnswer(const QHostAddress& newcomer, bool ownAddressOnly)
{
    // Each has had its deadline in full, so slow readers cannot push each other
    // out early; a newcomer waits at most until the first is past it.
    return TakeSlowestOfBusiest([&newcomer, ownAddressOnly](const HTTPConnection& connection, int) {
        return connection.Overdue() && (!ownAddressOnly || connection.Peer() == newcomer);
    });
}

bool HTTPServer::TakeSlowestOfBusiest(const std::function<bool(const HTTPConnection&, int holds)>& mayGive)
{
    HTTPConnection* slowest = nullptr;
    int slowestHolds = 0;
    for (const QPointer<HTTPConnection>& connection : std::as_const(m_connections)) {
        if (!connection || !connection->Sending())
            continue;
        const int holds = ConnectionsFrom(connection->Peer());
        if (!mayGive(*connection, holds))
            continue;
        if (!slowest || holds > slowestHolds
            || (holds == slowestHolds && connection->SendRate() < slowest->SendRate())) {
            slowest = connection;
            slowestHolds = holds;
        }
    }
    if (!slowest)
        return false;
    // Its Closed() takes it off the list at once.
    slowest->Abort();
    return true;
}

void HTTPServer::HandleRequest(HTTPConnection* connection)
{
    if (m_picture.isNull()) {
        connection->SendAndClose(QByteArrayLiteral("Error 404."));
        return;
    }
    if (m_pngSerial == m_serial && (!m_png.isEmpty() || m_pngFailed)) {
        connection->SendAndClose(m_pngFailed ? QByteArrayLiteral("Error 404.") : m_png);
        return;
    }
    for (const Waiting& waiting : std::as_const(m_waiting)) {
        if (waiting.connection == connection)
            return; // a second request on the same connection gets the one answer
    }
    if (!connection->AwaitAnswer())
        return;
    m_waiting.append({ connection, m_serial });
    StartEncode();
}
