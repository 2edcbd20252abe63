#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>

#include <limits>
#include <memory>

// The clients and pictures of the picture server's tests. Each test executable
// defines where its server listens: an address of its own, and a free port on
// it, never the program's 8001 upwards.
extern const QHostAddress Host;
extern quint16 Port;

class HTTPServer;

// A server on Host and Port as the tests use it: an answered client that
// never closes is let go after 300 ms, sooner than the program's 2 s, and an
// answer may wait 120 s for its PNG, which a busy machine may take longer
// than the program's 20 s to make for a large picture. Null when it cannot
// listen.
std::unique_ptr<HTTPServer> ListeningServer();

// A client that sends one request and collects everything until the server closes.
struct Client
{
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit Client(const QByteArray& request = {});
};

// A client as scripts write it: sends its request, closes its own side at once
// (as "nc -N" does), then reads until the server closes. Blocking, so it runs on
// a thread of its own while the server's event loop goes on.
class HalfClosingClient
{
public:
    explicit HalfClosingClient(QByteArray request, quint16 port = Port);
    ~HalfClosingClient();
    HalfClosingClient(const HalfClosingClient&) = delete;
    HalfClosingClient& operator=(const HalfClosingClient&) = delete;

    void Start();
    bool Done() const { return m_thread->isFinished(); }
    QByteArray Received() const { return m_received; }
    bool Failed() const { return m_failed; }

private:
    void Run(const QByteArray& request, quint16 port);

    int m_descriptor;
    QSemaphore m_running;
    QSemaphore m_go;
    bool m_started = false;
    std::unique_ptr<QThread> m_thread;
    QByteArray m_received;
    bool m_failed = false;
};

// A client on a plain socket, driven step by step from the test's own thread:
// each Send() is in the server's receive queue when it returns, whether the
// server's event loop has read it or not.
class RawClient
{
public:
    // From the given address, or the one the system picks.
    explicit RawClient(int receiveBuffer = 0, const QHostAddress& from = {});
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const QByteArray& bytes);
    // Takes in what has come, at most limit bytes; true once the server has
    // ended the connection (closed or reset).
    bool Receive(qsizetype limit = std::numeric_limits<qsizetype>::max());
    // Takes in everything as it comes until the server ends the connection;
    // false when it has not within the time. Woken by each arrival, so a large
    // answer through a small buffer goes as fast as the two sides take turns.
    bool ReceiveToEnd(int timeoutMs);
    const QByteArray& Received() const { return m_received; }
    // The server ended the connection with a reset rather than a close.
    bool WasReset() const { return m_reset; }
    // Bytes have come or the server has ended the connection; nothing is taken.
    bool HeardFromServer() const;

private:
    int m_descriptor;
    bool m_connected = false;
    bool m_ended = false;
    bool m_reset = false;
    QByteArray m_received;
};

// Far more than the socket buffers hold, its noise beyond compression, and
// its PNG: each made once, as making them takes a while.
const QImage& LargePicture();
const QByteArray& LargePng();

QImage Picture(int width, int height, QRgb colour);
