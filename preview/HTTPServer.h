#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class HTTPConnection;

// A tile's picture server: answers a request whose first word is "GET" with the
// bare PNG bytes of the tile's newest picture ("Error 404." before there is one)
// and closes the connection once the answer is sent. Owned by its tile; GUI
// thread only.
class HTTPServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HTTPServer)

public:
    static constexpr quint16 DefaultBasePort = 8001;
    static constexpr int DefaultMaxConnections = 16;
    static constexpr int DefaultIdleTimeoutMs = 30000;

    explicit HTTPServer(QObject* parent = nullptr);
    ~HTTPServer() override;

    void SetAddress(const QHostAddress& address);
    void SetPort(quint16 port);
    quint16 Port() const;
    void SetMaxConnections(int count);
    void SetIdleTimeout(int milliseconds);

    // Starts listening unless it already does; open connections stay as they are.
    bool Listen();
    // Closes every open connection and stops listening.
    void StopListening();
    bool IsListening() const;
    int ActiveConnections() const;

    // The newest picture; its PNG is made once, at the first request that needs it.
    void SetPicture(const QImage& picture);
    bool HasPicture() const;

    // Whether one arrival of bytes is a request to answer: the text before the
    // first carriage return, up to its first blank, is "GET" in any letter case.
    static bool IsGetRequest(const QByteArray& arrival);

    // The answer to a GET at this moment.
    QByteArray Answer();

private:
    void AcceptConnections();
    void HandleArrival(HTTPConnection* connection, const QByteArray& arrival);

    QTcpServer m_server;
    QHostAddress m_address = QHostAddress::Any;
    quint16 m_port = DefaultBasePort;
    int m_maxConnections = DefaultMaxConnections;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    QList<QPointer<HTTPConnection>> m_connections;
    QImage m_picture;
    QByteArray m_png;
};
