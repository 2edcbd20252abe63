#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class HTTPConnection;

// A tile's picture server: answers a request whose first word is "GET" with the
// bare PNG bytes of the tile's newest picture ("Error 404." before there is
// one) and closes the connection once the answer is sent. The PNG is made once
// per picture, on a pool thread, and only when a client asks for it; the answer
// goes out when it is ready. A server that cannot listen tries again every few
// seconds and says why meanwhile; an error while accepting only pauses it. A
// client must send its request within a few seconds of connecting; its answer
// goes on however slowly it reads, as long as its system takes some of it
// within every idle time, until its slot is needed; a cut answer is reset. One
// address holds at most a bound of its own (by default half the connections),
// so no client can shut the others out. At either bound a connection that is
// not being answered makes room for the newcomer (an answered one first, then
// the oldest whose GET has not come whole, of an address holding no fewer than
// the newcomer's; at the address's bound, one of that address). At the whole
// bound, when every one is being answered, the address holding the most gives
// up its slowest answer still being sent, if it holds at least two more than
// the newcomer's address. Failing that, an answer past its deadline gives way
// (at the address's bound, one of that address); else the newcomer is turned
// away. Owned by its tile; GUI thread only.
class HTTPServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HTTPServer)

public:
    static constexpr quint16 DefaultBasePort = 8001;
    static constexpr int DefaultMaxConnections = 16;
    static constexpr int DefaultMaxConnectionsPerAddress = DefaultMaxConnections / 2;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static constexpr int DefaultRequestDeadlineMs = 5000;
    // What an answer has before a newcomer may take its slot: ample for the
    // largest picture's PNG (a few MB) on most networks.
    static constexpr int DefaultAnswerDeadlineMs = 20000;
    static constexpr int DefaultAnswerWaitMs = 20000;
    static constexpr int DefaultAnswerLingerMs = 2000;
    static constexpr int DefaultListenRetryMs = 5000;
    static constexpr int DefaultAcceptPauseMs = 1000;

    explicit HTTPServer(QObject* parent = nullptr);
    ~HTTPServer() override;

    void SetAddress(const QHostAddress& address);
    void SetPort(quint16 port);
    quint16 Port() const;
    void SetMaxConnections(int count);
    void SetMaxConnectionsPerAddress(int count);
    void SetIdleTimeout(int milliseconds);
    // From the connect to a request taken; bytes that come meanwhile do not
    // extend it.
    void SetRequestDeadline(int milliseconds);
    // From the answer ready: an answer still being sent this long after, however
    // fast the client reads, is reset when its slot is needed by a newcomer that
    // would otherwise be turned away.
    void SetAnswerDeadline(int milliseconds);
    // A request whose answer is not ready this long after it was taken is reset.
    void SetAnswerWait(int milliseconds);
    // How long a client may keep its side open once its whole answer has gone
    // (its slot can be taken meanwhile).
    void SetAnswerLinger(int milliseconds);
    void SetListenRetryInterval(int milliseconds);
    void SetAcceptPause(int milliseconds);

    // Starts listening unless it already does; open connections stay as they are.
    // When it cannot, it tries again every retry interval until it can or is stopped.
    bool Listen();
    // Ends every open connection and stops listening (and retrying). An answer
    // not yet all handed to the system is reset, so the client cannot take it
    // for whole; one that is ends with a normal close.
    void StopListening();
    bool IsListening() const;
    // Why the server is not listening although asked to; empty while it listens
    // or was not asked.
    QString ListenError() const;
    int ActiveConnections() const;
    int ConnectionsFrom(const QHostAddress& address) const;

    // The newest picture; its PNG is made once, at the first request that needs it.
    void SetPicture(const QImage& picture);
    bool HasPicture() const;
    // Pictures whose PNG has been made so far (each at most once).
    int PngsMade() const;
    // Clients whose answer waits for a PNG being made.
    int WaitingClients() const;
    // Clients that have sent a start of "GET" and not the rest yet.
    int GatheringClients() const;
    // Answers still being sent past their deadline.
    int OverdueAnswers() const;

    // The PNG bytes of a picture, at a fast compression level; empty when it
    // cannot be written. Any thread.
    static QByteArray EncodePng(const QImage& picture);

signals:
    // ListenError() has changed.
    void ListenStateChanged();

private:
    bool TryListen();
    void SetListenError(const QString& error);
    void AcceptFailed(QAbstractSocket::SocketError error);
    void AcceptConnections();
    // Closes a connection (of the newcomer's address only, when asked) that is
    // not being answered: an answered one first, else the oldest without a
    // whole GET of an address holding at least as many as the newcomer's.
    // False when there is none.
    bool MakeRoom(const QHostAddress& newcomer, bool ownAddressOnly);
    // Resets the slowest answer being sent to the address holding the most, when
    // that address holds at least two more than the newcomer's. False when none does.
    bool TakeSlowestAnswer(const QHostAddress& newcomer);
    // Resets an answer past its deadline (of the newcomer's address only, when
    // asked): of the address holding the most, the slowest. False when none is.
    bool TakeOverdueAnswer(const QHostAddress& newcomer, bool ownAddressOnly);
    // Resets the slowest of the answers being sent that may give way, of the
    // address holding the most; the test is given how many that address holds.
    bool TakeSlowestOfBusiest(const std::function<bool(const HTTPConnection&, int holds)>& mayGive);
    void HandleRequest(HTTPConnection* connection);
    void StartEncode();
    void EncodeFinished(quint64 serial, const QByteArray& png);

    // A client waiting for the PNG of the picture that was newest when it asked.
    struct Waiting
    {
        QPointer<HTTPConnection> connection;
        quint64 serial = 0;
    };

    QTcpServer m_server;
    QTimer m_listenRetryTimer;
    QTimer m_acceptPauseTimer;
    QString m_listenError;
    QHostAddress m_address = QHostAddress::Any;
    quint16 m_port = DefaultBasePort;
    int m_maxConnections = DefaultMaxConnections;
    int m_maxConnectionsPerAddress = DefaultMaxConnectionsPerAddress;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_requestDeadlineMs = DefaultRequestDeadlineMs;
    int m_answerDeadlineMs = DefaultAnswerDeadlineMs;
    int m_answerWaitMs = DefaultAnswerWaitMs;
    int m_answerLingerMs = DefaultAnswerLingerMs;
    QList<QPointer<HTTPConnection>> m_connections;
    QImage m_picture;
    quint64 m_serial = 0; // counts pictures set
    QByteArray m_png; // of picture m_pngSerial
    quint64 m_pngSerial = 0;
    bool m_pngFailed = false; // m_pngSerial's picture cannot be written
    bool m_encoding = false;
    int m_pngsMade = 0;
    QList<Waiting> m_waiting;
};
