#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on loopback that serves canned answers by path:
// a status and body, a stall (accepts, reads, never answers) or a body cut
// short after some bytes and then stalled. Unknown paths get 404.
class HttpTestServer final : public QTcpServer
{
    Q_OBJECT

public:
    struct Answer
    {
        int Status = 200;
        QByteArray Body;
        // Never answer at all.
        bool Stall = false;
        // >= 0: send the headers and this many body bytes, then stall.
        int StallAfterBytes = -1;
        // No Content-Length: the body ends when the connection closes.
        bool NoLength = false;
    };

    explicit HttpTestServer(const QHostAddress& address, QObject* parent = nullptr);

    bool Start();
    void SetAnswer(const QByteArray& path, const Answer& answer);
    QUrl Url(const QByteArray& path) const;
    QList<QByteArray> RequestedPaths() const;
    int AcceptedConnections() const;

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);

    QHostAddress m_address;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_requested;
    int m_accepted = 0;
};
