#include "tests/support/FakeShell.h"

#include <QTcpServer>
#include <QTcpSocket>

const QString FakeShell::Prompt = QStringLiteral("/usr/local/bin # ");

FakeShell::FakeShell(const QHostAddress& address, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeShell::Accept);
}

FakeShell::~FakeShell()
{
    DropSessions();
}

bool FakeShell::Start()
{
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
        m_sessions.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Receive(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_input.remove(socket); });
        Send(socket, Prompt);
    }
}

void FakeShell::Receive(QTcpSocket* socket)
{
    QByteArray& input = m_input[socket];
    input += socket->readAll();
    qsizetype end = 0;
    while ((end = input.indexOf('\n')) >= 0) {
        QByteArray line = input.left(end);
        input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        m_lines.append(text);
        Send(socket, text + QLatin1Char('\n') + m_replies.value(text) + Prompt);
    }
}

void FakeShell::Send(QTcpSocket* socket, QString text)
{
    if (m_silent)
        return;
    if (m_crlf)
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    socket->write(text.toUtf8());
}
