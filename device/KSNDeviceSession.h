#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

#include "app/NetworkAdapter.h"
#include "device/DevicePart.h"
#include "device/session/ConnectionLog.h"
#include "device/session/ExtenderAddressing.h"
#include "device/session/LoginGate.h"
#include "device/session/ShellLine.h"
#include "device/session/ShellPendingText.h"

class TCPSocketPlus;

// The device's shell session: the connect (port 23, then 24), the login gate
// and the text queued behind it, the reconnect ladder, the keep-alive and the
// session's pending text; the other jobs use it as their ShellLine. Owned by
// its device; lives on the device's thread, but the worker side of the login
// loop reads SessionUp and AttemptingLogin.
class KSNDeviceSession final : public DevicePart, public ShellLine
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceSession)

public:
    // Questions asked while connecting; an empty answer means "no answer".
    using SelectedNICPairHandler = std::function<std::optional<NetworkAdapter>()>;
    using KSNNetworkPairHandler = std::function<std::optional<QString>()>;
    // Who reads the shell: told of each arrival (window: where in the pending
    // text the reads and steps start looking), and asked whether a read or
    // step waits on the text (more of it is kept then).
    using ArrivalHandler = std::function<void(const std::function<qsizetype()>& window)>;
    using WaitingQuery = std::function<bool()>;

    explicit KSNDeviceSession(DeviceContext& context, QObject* parent = nullptr);
    ~KSNDeviceSession() override;

    // Takes the device's timings (the socket's and the ladder's).
    void ApplyTimings();
    void SetReader(ArrivalHandler arrival, WaitingQuery waiting);

    // --- state
    bool Connected() const override { return m_connected; }
    // The shell socket's own flag; nullopt once closed (no socket).
    std::optional<bool> Connected1() const override;
    // The socket is open to the extender (what a read needs to wait on).
    bool SocketConnected() const override;
    bool SessionUp() const { return m_sessionUp.load(); }
    bool ShellAnswered() const override { return m_sessionUp.load() && m_gate.Answered(); }
    bool AttemptingLogin() const { return m_attemptingLogin.load(); }
    void SetAttemptingLogin(bool attempting) { m_attemptingLogin = attempting; }
    // The login loop ran out of time or was stopped: no attempt is under way,
    // and the connection failed.
    void EndLoginLoop();
    // The login loop's attempt is under way: the loop's asks wait for it.
    void MarkAttemptUnderway();
    // The session's login and what waits behind it.
    const LoginGate& Login() const { return m_gate; }
    int ReconnectAttempts() const { return m_reconnectAttempts; }
    bool NoReconnectTimer() const { return m_noReconnectTimer; }
    void SetNoReconnectTimer(bool value) { m_noReconnectTimer = value; }
    bool DoNOTreconnect() const { return m_doNotReconnect; }
    bool StaggeredReconnect() const { return m_staggeredReconnect; }
    void SetStaggeredReconnect(bool value) { m_staggeredReconnect = value; }
    bool SoftDisconnect() const { return m_softDisconnect; }
    bool AttemptPort24Connection() const { return m_attemptPort24; }
    void SetAttemptPort24Connection(bool value) { m_attemptPort24 = value; }
    // A connection attempt has been asked for and not yet begun.
    bool ConnectionAttemptPending() const;
    // The reconnect ladder is running, and the period of its next step.
    bool ReconnectPending() const;
    // The ladder runs, or a lost session's handling that starts it is queued.
    bool ReconnectScheduled() const;
    int ReconnectPeriodMs() const;
    int TelnetPort() const { return m_telnetPort; }

    // --- addresses
    std::optional<NetworkAdapter> MyNIC() const override { return m_myNIC; }
    void SetMyNIC(const std::optional<NetworkAdapter>& nic) { m_myNIC = nic; }
    // The local address the shell session binds to (empty: the system picks),
    // and the one it runs over.
    QString ShellBindAddress() const;
    QString ShellLocalAddress() const override;
    // The extender address the sessions go to: IPAddress, or while that is
    // cleared (Reset, link-local Reboot) the address last reached.
    QString ShellAddress() const override { return m_addressing->ShellAddress(); }
    // Pictures are taken from these: the extender's address, or what its host
    // name resolved to on the latest attempt.
    QList<QHostAddress> ExtenderAddresses() const { return m_addressing->ResolvedAddresses(); }
    bool IsExtenderAddress(const QHostAddress& peer) const
    {
        return m_addressing->IsExtenderAddress(peer, SessionPeer());
    }
    // The addresses pictures are taken from, for the picture thread.
    QList<QHostAddress> PicturePeers() const override { return m_addressing->PicturePeers(SessionPeer()); }
    // The chosen adapter's address when it is no longer on this machine (the
    // device then connects unbound); empty otherwise.
    QString MissingAdapterAddress() const { return m_addressing->MissingAdapterAddress(); }
    void SetSelectedNICPairHandler(SelectedNICPairHandler handler) { m_selectedNICPair = std::move(handler); }
    void SetKSNNetworkPairHandler(KSNNetworkPairHandler handler) { m_ksnNetworkPair = std::move(handler); }

    // --- connecting
    // Starts a connection attempt now (one at a time, never over a live
    // session), unless a reconnect is already scheduled.
    void ConnectNow() override;
    void ConnectToBox(int port);
    void StartAttemptTimer();
    bool AttemptConnection();
    bool Connect();
    void SoftDisconnection();
    // Drops the shell session (its loss is handled as any other; reason is
    // what the log says of it).
    void ResetShellSession(const QString& reason) override;

    // --- the text both ways
    // True when the text holds no control character; the capture session's
    // commands go through this check too.
    static bool IsSafeCommand(const QString& text);
    // Queues the text while the shell is down (and starts an attempt), else sends
    // it with one LF. A text holding CR or another control character is refused
    // (false); a text of line feeds only is an end of line and goes out as it is.
    bool Write(const QString& text) override;
    QByteArray ReadAll() override;
    void Poll();
    void Purge() override;
    QByteArray Lookahead() override;
    // The pending text, in bytes (bounded), and what was dropped of it because
    // no read or step waited for that much.
    qint64 ShellPendingBytes() const;
    qint64 ShellBytesDropped() const { return m_pending.BytesDropped(); }
    // While > 0, the reads and steps see the pending text from here on.
    void SetScanFrom(qsizetype from) override { m_pending.SetScanFrom(from); }
    // Where a place in the session's stream is in the pending text (0 when
    // already taken).
    qsizetype PendingOffsetOf(qint64 streamAt) const;
    // Drops the oldest pending text beyond the bound that applies now.
    void BoundShellText();
    void ClearShellText();

signals:
    void Refresh();
    void BoxLoginAttempt();
    void BoxConnected();
    void ConnectionFailed();
    void BoxDisconnected();
    // A session came up: its load starts now.
    void SessionStarted();
    // The session is gone: the grab session goes with it.
    void SessionLost();
    // What was read of the extender no longer holds.
    void ParametersStale();

protected:
    // Reconnection blocked, the name lookup aborted, the socket closed.
    void CloseOwnWork() override;

private:
    void CreateTCPSocket();
    void WireTCPSocket(TCPSocketPlus* socket);
    void ApplySocketTimings(TCPSocketPlus* socket) const;
    // The shell session's peer while it is connected to the extender's address.
    std::optional<QHostAddress> SessionPeer() const;
    void SendLine(const QByteArray& line);
    void FlushQueue();
    // The grace ran out without a login prompt or a prompt: the queue goes once
    // the shell has been quiet for a grace.
    void LoginGraceExpired();

    void AttemptConnectionTimer_Action();
    void TCPSock_ConnectTimeout(TCPSocketPlus* socket);
    void TCPSock_Connected(TCPSocketPlus* socket);
    void TCPSockErrorEvent(TCPSocketPlus* socket);
    void BoxDisconnectedTimerAction();
    void ReconnectTimerAction();
    void TCPDataAvailable(TCPSocketPlus* socket);

    // The shell's first answer in the session: it counts as back.
    void AnswerArrived();
    // Moves what the shell socket holds into the pending text.
    void TakeShellBytes();
    // The device as the log names it.
    QString LogName() const;

    TCPSocketPlus* m_tcpSock = nullptr;
    bool m_connected = false;
    // Mirrors the shell session for the worker side of the login loop.
    std::atomic<bool> m_sessionUp { false };
    std::atomic<bool> m_attemptingLogin { false };
    int m_reconnectAttempts = 0;
    bool m_noReconnectTimer = false;
    bool m_doNotReconnect = false;
    bool m_staggeredReconnect = false;
    bool m_softDisconnect = false;
    bool m_attemptPort24 = true;
    int m_telnetPort = 23;

    std::optional<NetworkAdapter> m_myNIC;
    ExtenderAddressing* m_addressing = nullptr;
    SelectedNICPairHandler m_selectedNICPair;
    KSNNetworkPairHandler m_ksnNetworkPair;
    ArrivalHandler m_arrival;
    WaitingQuery m_stepWaiting;

    ShellPendingText m_pending;
    LoginGate m_gate;
    ConnectionLog m_log;

    QTimer* m_attemptLoginTimer = nullptr;
    QTimer* m_disconnectedTimer = nullptr;
    QTimer* m_reConnectTimer = nullptr;
    QTimer* m_attemptConnectionTimer = nullptr;
    QTimer* m_connectedCallTimer = nullptr;
    QTimer* m_loginGraceTimer = nullptr;
};
