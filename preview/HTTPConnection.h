#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;
class QTcpSocket;

// One client of a tile's picture server. Closes itself once an answer has been
// sent, when the client stays silent too long, or when no request has been
// taken by the deadline, however many bytes trickle in. Owned by its server;
// GUI thread only.
class HTTPConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HTTPConnection)

public:
    HTTPConnection(QTcpSocket* socket, int idleTimeoutMs, int requestDeadlineMs, QObject* parent);
    ~HTTPConnection() override;

    // Sends the answer, then closes once every byte has left. A client that has
    // already closed its own side still gets all of it.
    void SendAndClose(const QByteArray& answer);
    // Keeps the connection for an answer that is sent later, even when the client
    // closes its side meanwhile. False when the connection is gone.
    bool AwaitAnswer();
    void Close();
    // A request has been taken: an answer is on its way or waited for.
    bool Answering() const { return m_answering; }

signals:
    // Bytes that arrived together.
    void DataAvailable(const QByteArray& arrival);
    void Closed();

private:
    void ReadArrival();
    bool TakeOverDescriptor();
    void SendPending();
    void ReadDescriptor();
    void CloseDescriptor();

    QTcpSocket* m_socket;
    QTimer m_idleTimer;
    QTimer m_requestDeadline;
    bool m_answering = false;
    bool m_closed = false;
    // Once answering, the connection is served on its own descriptor: the socket
    // class would drop unsent bytes as soon as the client closes its side.
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_pending;
    qsizetype m_sent = 0;
    bool m_peerDone = false; // the client has closed its side
    bool m_answerDone = false; // everything sent and our side shut
};
