#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/NetworkAdapter.h"

class KSNDevice;
class KSNDeviceSession;

// KSNDevice's names for its shell session, each answered by the session part
// the device sets at construction. A base of KSNDevice only; GUI thread.
class KSNDeviceSessionNames
{
public:
    // Questions asked while connecting; an empty answer means "no answer".
    using SelectedNICPairHandler = std::function<std::optional<NetworkAdapter>(KSNDevice*)>;
    using KSNNetworkPairHandler = std::function<std::optional<QString>(KSNDevice*)>;

    std::optional<NetworkAdapter> MyNIC() const;
    void SetMyNIC(const std::optional<NetworkAdapter>& nic);
    int TelnetPort() const;

    // --- session state (read-only)
    // The shell socket's own flag; nullopt once closed (no socket).
    std::optional<bool> Connected1() const;
    bool AttemptingLogin() const;
    bool LoggedIn() const;
    bool DidLogin() const;
    int ReconnectAttempts() const;
    bool NoReconnectTimer() const;
    void SetNoReconnectTimer(bool value);
    bool DoNOTreconnect() const;
    bool StaggeredReconnect() const;
    void SetStaggeredReconnect(bool value);
    bool SoftDisconnect() const;
    bool AttemptPort24Connection() const;
    void SetAttemptPort24Connection(bool value);
    QStringList QueuedWriteData() const;
    // A connection attempt has been asked for and not yet begun.
    bool ConnectionAttemptPending() const;
    // The reconnect ladder is running, and the period of its next step.
    bool ReconnectPending() const;
    int ReconnectPeriodMs() const;
    // The local address the shell session binds to (empty: the system picks),
    // and the one it runs over.
    QString ShellBindAddress() const;
    QString ShellLocalAddress() const;
    // The extender address the sessions go to: IPAddress, or while that is
    // cleared (Reset, link-local Reboot) the address last reached.
    QString ShellAddress() const;
    // Pictures are taken from these: the extender's address, or what its host
    // name resolved to on the latest attempt.
    QList<QHostAddress> ExtenderAddresses() const;
    bool IsExtenderAddress(const QHostAddress& peer) const;
    // The chosen adapter's address when it is no longer on this machine (the
    // device then connects unbound); empty otherwise.
    QString MissingAdapterAddress() const;
    // The shell session's pending text, in bytes (bounded), and what was dropped
    // of it because no read or step waited for that much.
    qint64 ShellPendingBytes() const;
    qint64 ShellBytesDropped() const;

    void SetSelectedNICPairHandler(SelectedNICPairHandler handler);
    void SetKSNNetworkPairHandler(KSNNetworkPairHandler handler);

    // Starts a connection attempt now (one at a time, never over a live session).
    void ConnectNow();
    // Queues the text while the shell is down (and starts an attempt), else sends
    // it with one LF. A text holding CR or another control character is refused
    // (false); a text of line feeds only is an end of line and goes out as it is.
    bool Write(const QString& text);
    // True when the text holds no control character; the capture session's
    // commands go through this check too.
    static bool IsSafeCommand(const QString& text);
    // On the shell connection.
    QByteArray ReadAll();
    void Poll();
    void Purge();
    QByteArray Lookahead();
    bool Connect();
    void SoftDisconnection();

    // --- what the parts ask of the session
    // The addresses pictures are taken from, for the picture thread.
    QList<QHostAddress> PicturePeers() const;
    // Drops the shell session (its loss is handled as any other; reason is
    // what the log says of it).
    void ResetShellSession(const QString& reason);
    // The shell socket is open (a read waits on it only then), and where the
    // reads and steps look in the pending text (0: from its start).
    bool ShellSocketOpen() const;
    void SetShellScanFrom(qsizetype from);

protected:
    KSNDeviceSessionNames() = default;
    ~KSNDeviceSessionNames() = default;

    void ConnectToBox(int port);
    bool AttemptConnection();

    KSNDeviceSession* m_session = nullptr;
};
