/*
 * Serves canned HTTP answers to the update tests on a loopback port that the system picks. Each
 * new connection gets its own byte buffer keyed by socket. Once a full request head has arrived,
 * the path from the request line is recorded and looked up in the answers stored by SetAnswer, and
 * an unknown path falls back to a 404. The chosen answer decides whether to send nothing, send the
 * headers and part of the body, or send everything and close. Start must succeed before Url is
 * used, because Url reads the port that listen chose.
 */
#include "tests/update/HttpTestServer.h"

#include <QTcpSocket>

HttpTestServer::HttpTestServer(const QHostAddress& address, QObject* parent)
    : QTcpServer(parent)
    , m_address(address)
{
    connect(this, &QTcpServer::newConnection, this, &HttpTestServer::OnNewConnection);
}

bool HttpTestServer::Start()
{
    // Port 0 asks the system for any free port on the given address.
    return listen(m_address, 0);
}

void HttpTestServer::SetAnswer(const QByteArray& path, const Answer& answer)
{
    m_answers.insert(path, answer);
}

QUrl HttpTestServer::Url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3")
                    .arg(m_address.toString())
                    .arg(serverPort())
                    .arg(QString::fromLatin1(path)));
}

QList<QByteArray> HttpTestServer::RequestedPaths() const
{
    return m_requested;
}

int HttpTestServer::AcceptedConnections() const
{
    return m_accepted;
}

void HttpTestServer::OnNewConnection()
{
    // Loops because one newConnection signal can stand for several pending sockets. Parenting each
    // socket to the server deletes it with the server even if it never disconnects.
    while (QTcpSocket* socket = nextPendingConnection()) {
        ++m_accepted;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::OnReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Nothing is answered until the blank line that ends the headers arrives, so a request split
    // over several reads builds up in the buffer.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    // Only the request line is used, and the buffer is emptied so anything sent later on this
    // socket is read from scratch.
    buffer.clear();
    const QList<QByteArray> parts = requestLine.split(' ');
    // A request line of "GET /files/x HTTP/1.1" gives "/files/x". A line with no space gives an
    // empty path, which gets the 404.
    const QByteArray path = parts.size() >= 2 ? parts.at(1) : QByteArray();
    m_requested.append(path);

    Answer answer;
    if (m_answers.contains(path)) {
        answer = m_answers.value(path);
    } else {
        answer.Status = 404;
        answer.Body = "<html><body>Not Found</body></html>";
    }
    // A stalled request is still recorded in m_requested, but nothing is written and the socket
    // stays open.
    if (answer.Stall)
        return;

    const QByteArray reason = answer.Status == 200 ? "OK" : answer.Status == 404 ? "Not Found" : "Error";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.Status) + ' ' + reason + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (!answer.NoLength)
        head += "Content-Length: " + QByteArray::number(answer.Body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // The headers and only the first StallAfterBytes body bytes go out. The connection is left
    // open, so the client sees a transfer that stops partway.
    if (answer.StallAfterBytes >= 0) {
        socket->write(head + answer.Body.left(answer.StallAfterBytes));
        return;
    }
    socket->write(head + answer.Body);
    // Closing after the write is what ends a body sent without Content-Length.
    socket->disconnectFromHost();
}
