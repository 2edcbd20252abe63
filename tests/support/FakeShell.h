#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// A small scripted shell peer over a real loopback TCP socket on an ephemeral
// port: greets with the prompt, echoes each line, answers it from a table
// (command -> output; anything else gets the echo and the prompt) and records
// what it received. Lives on the test's thread.
class FakeShell final : public QObject
{
    Q_OBJECT

public:
    static const QString Prompt; // "/usr/local/bin # "

    explicit FakeShell(
        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), QObject* parent = nullptr);
    ~FakeShell() override;

    bool Start();
    QHostAddress Address() const { return m_address; }
    quint16 Port() const;

    // Output for one command line, without the echo and the prompt ("\n" line ends).
    void SetReply(const QString& command, const QString& output);
    // Silent: accepts and records, never writes a byte.
    void SetSilent(bool silent) { m_silent = silent; }
    void SetCrLf(bool crlf) { m_crlf = crlf; }

    QStringList Lines() const { return m_lines; }
    int SessionCount() const { return m_sessionCount; }
    int OpenSessionCount() const;
    void DropSessions();

private:
    void Accept();
    void Receive(QTcpSocket* socket);
    void Send(QTcpSocket* socket, QString text);

    QHostAddress m_address;
    QTcpServer* m_server = nullptr;
    QHash<QString, QString> m_replies;
    QHash<QTcpSocket*, QByteArray> m_input;
    QList<QPointer<QTcpSocket>> m_sessions;
    QStringList m_lines;
    int m_sessionCount = 0;
    bool m_silent = false;
    bool m_crlf = true;
};
