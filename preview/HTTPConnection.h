#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>

class QSocketNotifier;
class QTcpSocket;

// One client of a tile's picture server. A request may come in pieces: its
// first bytes are gathered until they tell whether it is a GET. Closes itself
// once an answer has been sent, when for the idle time the client neither
// sends nor takes any of its answer (the system no longer holding bytes for
// it counts as taken), when no request has been taken by the request deadline
// however many bytes trickle in, and when its answer is not ready by the
// answer wait. An answer still being sent past the answer deadline, counted
// from when it was ready, is only marked overdue: the server cuts it when its
// slot is needed. However the connection ends, the program's own end
// included, an answer not yet whole is reset, so that no client takes a cut
// answer for a whole one. Owned by its server; GUI thread only.
class HTTPConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HTTPConnection)

public:
    // How the first bytes of a request stand: the method still on its way (a
    // start of "GET"), a GET, or anything else. The method is the text before
    // the first carriage return, up to its first blank, in any letter case.
    enum class Request
    {
        Incomplete,
        Get,
        Other
    };
    Q_ENUM(Request)
    static Request JudgeRequest(QByteArrayView bytes);

    struct Timings
    {
        int idleTimeoutMs = 0;
        int requestDeadlineMs = 0;
        // From the request taken to its answer ready.
        int answerWaitMs = 0;
        // From the answer ready to when it is overdue.
        int answerDeadlineMs = 0;
        // How long the client may keep its side open once its whole answer has gone.
        int lingerMs = 0;
    };

    HTTPConnection(QTcpSocket* socket, const Timings& timings, QObject* parent);
    ~HTTPConnection() override;

    // Sends the answer, then closes once every byte has left. A client that has
    // already closed its own side still gets all of it.
    void SendAndClose(const QByteArray& answer);
    // Keeps the connection for an answer that is sent later, even when the client
    // closes its side meanwhile. False when the connection is gone.
    bool AwaitAnswer();
    // Ends the connection: with a reset while an answer is on its way and not
    // all of it has been handed to the system, else with a normal close.
    void Close();
    // Closes at once, dropping what is still unsent, with a reset rather than an
    // orphan the system would go on sending for.
    void Abort();
    // A request has been taken: an answer is on its way or waited for.
    bool Answering() const { return m_answering; }
    // The whole answer has gone; the connection only waits for the client's close.
    bool Answered() const { return m_answerDone; }
    // A GET has come whole and its answer has not all gone: taken already, or
    // still waiting to be read.
    bool HoldsRequest() const;
    // The answer is ready and part of it has still to go.
    bool Sending() const { return m_sendClock.isValid() && !m_answerDone; }
    // Still being sent past the answer deadline, however fast the client reads.
    bool Overdue() const;
    // Bytes of the answer sent per millisecond since it was ready.
    double SendRate() const;
    // The client's address, an IPv4 one for an IPv4 client on a dual-stack port.
    const QHostAddress& Peer() const { return m_peer; }
    // The start of a request is kept until the rest of its method comes.
    bool Gathering() const { return !m_gathered.isEmpty(); }

signals:
    // A GET has come whole; each one is reported once.
    void GetRequested();
    void Closed();

private:
    void ReadArrival();
    void TakeArrival(QByteArrayView arrival);
    void IdleTimeout();
    // Restarts the idle time when the client has taken some of the answer
    // since the last look; true when it has.
    bool NoteTaking();
    bool TakeOverDescriptor();
    void SendPending();
    void ReadDescriptor();
    void CloseDescriptor();

    QTcpSocket* m_socket;
    QHostAddress m_peer;
    int m_lingerMs;
    int m_answerDeadlineMs;
    QTimer m_idleTimer;
    QTimer m_requestDeadline;
    QTimer m_answerWait;
    // Runs only while part of an answer waits to be handed to the system.
    QTimer m_takingWatch;
    // A start of "GET" whose next bytes have not come yet; at most two bytes.
    QByteArray m_gathered;
    bool m_answering = false;
    bool m_closed = false;
    // Once answering, the connection is served on its own descriptor: the socket
    // class would drop unsent bytes as soon as the client closes its side.
    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_pending;
    qsizetype m_sent = 0;
    qint64 m_taken = 0; // of the bytes sent, those the system held no longer at the last look
    QElapsedTimer m_sendClock; // since the answer was ready; invalid before
    bool m_peerDone = false; // the client has closed its side
    bool m_answerDone = false; // everything sent and our side shut
};
