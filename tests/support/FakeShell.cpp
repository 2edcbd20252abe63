/*
 * A scripted TCP peer. Accept serves each new connection according to the current Manner. Receive
 * buffers each socket's bytes into lines, records them, and answers shell sessions through Send,
 * which applies Silent and the CR LF setting. A 5 ms timer pushes a fixed 1 KiB piece to every
 * garbage session. Per-socket state lives in m_input (partial lines) and m_served (manners fixed
 * at accept), and both are cleared when the socket is destroyed.
 */
#include "tests/support/FakeShell.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

const QString FakeShell::Prompt = QStringLiteral("/usr/local/bin # ");

FakeShell::FakeShell(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_server(new QTcpServer(this))
    , m_garbageTimer(new QTimer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeShell::Accept);
    m_garbageTimer->setInterval(5);
    connect(m_garbageTimer, &QTimer::timeout, this, &FakeShell::SendGarbage);
}

FakeShell::~FakeShell()
{
    DropSessions();
}

bool FakeShell::Start()
{
    // Port 0 lets the system pick a free port, which Port() then reports.
    return m_server->listen(m_address, 0);
}

quint16 FakeShell::Port() const
{
    return m_server->serverPort();
}

void FakeShell::SetReply(const QString& command, const QString& output)
{
    m_replies.insert(command, output);
}

int FakeShell::OpenSessionCount() const
{
    int open = 0;
    // A QPointer turns null once its socket is deleted, so closed sessions drop out of the count.
    for (const QPointer<QTcpSocket>& session : m_sessions)
        open += (session && session->state() == QAbstractSocket::ConnectedState) ? 1 : 0;
    return open;
}

void FakeShell::DropSessions()
{
    for (const QPointer<QTcpSocket>& session : std::as_const(m_sessions)) {
        if (session)
            session->abort();
    }
}

void FakeShell::Accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_sessionCount;
        // Milliseconds of the monotonic clock, which is safe to subtract between accepts.
        m_acceptTimes.append(QDeadlineTimer::current().deadline());
        m_sessions.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Receive(socket); });
        // Sockets are freed on disconnect, and the destroyed handler clears their per-socket
        // entries so that a later socket at the same address does not inherit a stale buffer or
        // manner.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_input.remove(socket);
            m_served.remove(socket);
        });
        Manner manner = m_manner;
        // SilentOnce is used up here: this socket is pinned to Silent in m_served, and m_manner
        // returns to Shell for the sessions after it.
        if (manner == Manner::SilentOnce) {
            manner = Manner::Silent;
            m_manner = Manner::Shell;
            m_served.insert(socket, manner);
        }
        switch (manner) {
        case Manner::Shell:
            Send(socket, Prompt);
            break;
        case Manner::Silent:
            break;
        case Manner::LoginPromptOnly:
        case Manner::GarbageAfterLogin:
            // Written straight to the socket, bypassing Send, so it goes out even for a session
            // Send would treat as Silent.
            socket->write("login: ");
            break;
        case Manner::Garbage:
            m_garbageSessions.append(socket);
            m_garbageTimer->start();
            break;
        case Manner::CloseAtOnce:
            socket->close();
            break;
        case Manner::SilentOnce:
            break; // served as Silent above
        }
    }
}

void FakeShell::SendGarbage()
{
    // Bytes of every kind but a line a shell would print: no prompt, no login.
    static const QByteArray piece = [] {
        QByteArray bytes;
        for (int i = 0; i < 1024; ++i)
            bytes += char((i * 37 + 11) % 256 == '\n' ? 0x7f : (i * 37 + 11) % 256);
        return bytes;
    }();
    // Drops the sessions whose sockets are gone, because their QPointers are now null.
    m_garbageSessions.removeAll(nullptr);
    for (const QPointer<QTcpSocket>& session : std::as_const(m_garbageSessions))
        if (session->state() == QAbstractSocket::ConnectedState && session->bytesToWrite() < 64 * 1024)
            session->write(piece);
    // The timer runs only while some garbage session remains.
    if (m_garbageSessions.isEmpty())
        m_garbageTimer->stop();
}

void FakeShell::Receive(QTcpSocket* socket)
{
    // Each socket keeps its own buffer, so a line split across readyRead signals is joined before
    // use.
    QByteArray& input = m_input[socket];
    input += socket->readAll();
    qsizetype end = 0;
    while ((end = input.indexOf('\n')) >= 0) {
        QByteArray line = input.left(end);
        input.remove(0, end + 1);
        // Strips CR so that "cmd\r\n" and "cmd\n" record the same line.
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        m_lines.append(text);
        // The manner is looked up for each line, so SetManner changes how open sessions are served
        // unless they are pinned.
        const Manner manner = ServedManner(socket);
        // The first line starts the garbage. Later lines are only recorded, because the session is
        // then in m_garbageSessions.
        if (manner == Manner::GarbageAfterLogin && !m_garbageSessions.contains(socket)) {
            m_garbageSessions.append(socket);
            m_garbageTimer->start();
        }
        if (manner == Manner::Shell && !m_garbageSessions.contains(socket))
            Send(socket, text + QLatin1Char('\n') + m_replies.value(text) + Prompt);
    }
}

FakeShell::Manner FakeShell::ServedManner(QTcpSocket* socket) const
{
    // A socket pinned at accept keeps its own manner; every other socket follows m_manner.
    return m_served.value(socket, m_manner);
}

void FakeShell::Send(QTcpSocket* socket, QString text)
{
    // This silences open sessions too once SetSilent(true) is called.
    if (ServedManner(socket) == Manner::Silent)
        return;
    // On by default, which turns every "\n" of the echo, reply and prompt into "\r\n".
    if (m_crlf)
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    socket->write(text.toUtf8());
}
