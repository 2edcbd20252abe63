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
class QTimer;

// A small scripted shell peer over a real loopback TCP socket on an ephemeral
// port: greets with the prompt, echoes each line, answers it from a table
// (command -> output; anything else gets the echo and the prompt) and records
// what it received. It can also be a peer that says the wrong thing (see
// Manner). Lives on the test's thread.
class FakeShell final : public QObject
{
    Q_OBJECT

public:
    static const QString Prompt; // "/usr/local/bin # "

    // How a session is served: what is said from now on; the greeting is the
    // next session's.
    enum class Manner
    {
        Shell, // the scripted shell above
        Silent, // accepts and records, never writes a byte
        LoginPromptOnly, // "login: " and then nothing, whatever comes (a hung login)
        Garbage, // endless bytes that are neither a prompt nor a shell's reply
        CloseAtOnce, // accepts and closes each connection at once
        GarbageAfterLogin, // "login: ", then endless garbage once a line comes
        SilentOnce, // the next session silent for good, the ones after it Shell
    };

    explicit FakeShell(
        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), QObject* parent = nullptr);
    ~FakeShell() override;

    bool Start();
    QHostAddress Address() const { return m_address; }
    quint16 Port() const;

    // Output for one command line, without the echo and the prompt ("\n" line ends).
    void SetReply(const QString& command, const QString& output);
    // Silent: accepts and records, never writes a byte (open sessions too).
    void SetSilent(bool silent) { m_manner = silent ? Manner::Silent : Manner::Shell; }
    void SetManner(Manner manner) { m_manner = manner; }
    void SetCrLf(bool crlf) { m_crlf = crlf; }

    QStringList Lines() const { return m_lines; }
    int SessionCount() const { return m_sessionCount; }
    // When each connection was accepted, in ms of a monotonic clock.
    QList<qint64> AcceptTimes() const { return m_acceptTimes; }
    int OpenSessionCount() const;
    void DropSessions();

private:
    void Accept();
    void Receive(QTcpSocket* socket);
    // The manner a session is served in: fixed at its accept when it is
    // that session's alone (SilentOnce), else what SetManner said last.
    Manner ServedManner(QTcpSocket* socket) const;
    void Send(QTcpSocket* socket, QString text);
    void SendGarbage();

    QHostAddress m_address;
    QTcpServer* m_server = nullptr;
    QHash<QString, QString> m_replies;
    QHash<QTcpSocket*, QByteArray> m_input;
    QHash<QTcpSocket*, Manner> m_served;
    QList<QPointer<QTcpSocket>> m_sessions;
    QStringList m_lines;
    QList<QPointer<QTcpSocket>> m_garbageSessions;
    QTimer* m_garbageTimer = nullptr;
    QList<qint64> m_acceptTimes;
    int m_sessionCount = 0;
    Manner m_manner = Manner::Shell;
    bool m_crlf = true;
};
