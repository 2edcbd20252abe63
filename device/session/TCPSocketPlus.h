#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

#include "device/session/WriteReadPlus.h"

// Device TCP client: connect time-out, no-reply watchdog, its own connected flag
// and send progress. Error codes are the device layer's: 102 lost connection
// (also refused, reset and watchdog), 103 name resolution, 105 address in use,
// 106 invalid state, 107 invalid port. Owned by its device; GUI thread.
class TCPSocketPlus final : public QTcpSocket, public WriteReadPlus
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TCPSocketPlus)

public:
    static constexpr int LostConnection = 102;
    static constexpr int NameResolutionFailed = 103;
    static constexpr int AddressInUse = 105;
    static constexpr int InvalidState = 106;
    static constexpr int InvalidPort = 107;
    // Keep-alive on every connected session: probes after 10 s idle, every 5 s,
    // 3 of them; unacknowledged bytes are given up on after the same time.
    struct KeepAlive
    {
        int IdleS = 10;
        int IntervalS = 5;
        int Probes = 3;
    };

    using SendProgressHandler = std::function<bool(TCPSocketPlus*, qint64 sent, qint64 left)>;

    explicit TCPSocketPlus(QObject* parent = nullptr);
    ~TCPSocketPlus() override;

    // Where Connect goes; LocalAddressToBind empty: unbound.
    void SetAddress(const QString& address) { m_address = address; }
    QString Address() const { return m_address; }
    void SetPort(quint16 port) { m_port = port; }
    quint16 Port() const { return m_port; }
    void SetLocalAddressToBind(const QString& address) { m_bindAddress = address; }
    QString LocalAddressToBind() const { return m_bindAddress; }
    void SetConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void SetWatchdogMs(int ms) { m_watchdogMs = ms; }
    // Takes effect on the next connection.
    void SetKeepAlive(const KeepAlive& keepAlive) { m_keepAlive = keepAlive; }

    bool SockConnected() const;
    void SetSockConnected(bool connected) { m_sockConnected = connected; }
    bool ResetOnLostConnect() const { return m_resetOnLostConnect; }
    void SetResetOnLostConnect(bool reset) { m_resetOnLostConnect = reset; }
    // Whether any bytes that arrive are the reply the watchdog waits for
    // (set). An owner that tells a reply from other bytes clears it and calls
    // ReplyArrived.
    void SetAnyDataIsReply(bool any) { m_anyDataIsReply = any; }
    void ReplyArrived();
    int Port2() const { return m_port2; }
    void SetPort2(int port) { m_port2 = port; }
    int LastErrorCode() const { return m_lastErrorCode; }
    // The last error in words, for the log; empty after a new Connect.
    QString LastErrorText() const { return m_lastErrorText; }
    qint64 TotalBytes() const { return m_totalBytes; }

    // WriteReadPlus
    QByteArray ReadAll() override;
    void Poll() override;
    void Purge() override;
    qint64 BytesStillAvailable() override;
    qint64 BytesStillLeftToSend() override;
    QByteArray Lookahead() override;
    // Arms the connect time-out, then starts connecting; never fails itself.
    bool Connect() override;

    // Bytes have come that the event loop has not handed over yet: in the
    // socket's buffer or still in the system's.
    bool UnreadBytesWaiting() const;

    // EOF is a C macro, hence the name.
    bool IsEOF() const { return false; }
    bool ReadError() const { return false; }
    bool WriteError() const { return false; }

    // Queues the bytes (never blocks) and arms the watchdog; nothing when down.
    void Write(const QByteArray& data);
    void Close();
    void DeInitialize();
    // The watchdog: marks down, closes and raises Error with 102.
    void ResetConnection();
    // The same for another reason, which LastErrorText gives.
    void DropAsLost(const QString& reason);
    // The deferred connect time-out: raises ConnectTimeOut.
    void ConnectTimeOutTimer_Action();
    void SetupUpdateTimer(qint64 totalBytes);
    // Up to two connect tries, each given pollMs, a pause of pauseMs after a
    // failed one; done(SockConnected()) at once on success. Never blocks; a
    // new call or Close drops a running loop without calling its done.
    void ConnectLoop(std::function<void(bool)> done, int pollMs = 500, int pauseMs = 3000);
    bool ConnectLoopRunning() const { return static_cast<bool>(m_connectLoopDone); }
    quint16 ThePort() const { return m_thePort; }
    void SetSendProgressHandler(SendProgressHandler handler) { m_sendProgress = std::move(handler); }

signals:
    void Connected(TCPSocketPlus* socket);
    void Error(TCPSocketPlus* socket);
    void DataAvailable(TCPSocketPlus* socket);
    void ConnectTimeOut(TCPSocketPlus* socket);
    void SendComplete(TCPSocketPlus* socket, bool userAborted);

private:
    bool BindForConnect();
    void EnableKeepAlive();
    bool KernelSaysEstablished() const;
    void Event_Connected();
    void Event_DataAvailable();
    void Event_Error(QAbstractSocket::SocketError error);
    void Event_BytesWritten(qint64 bytes);
    void ErrorMethod();
    void SocketUpdateTimerAction();
    bool RaiseSendProgress(qint64 sent, qint64 left);
    void ConnectLoopTry();
    void ConnectLoopStep();
    void EndConnectLoop(bool connected);

    QString m_address;
    QString m_bindAddress;
    quint16 m_port = 0;
    int m_port2 = 0;
    bool m_sockConnected = false;
    bool m_resetOnLostConnect = true;
    bool m_anyDataIsReply = true;
    int m_lastErrorCode = 0;
    QString m_lastErrorText;
    int m_connectTimeoutMs = 1500;
    int m_watchdogMs = 10000;
    KeepAlive m_keepAlive;
    qint64 m_totalBytes = 0;
    std::unique_ptr<QTimer> m_socketUpdateTimer;
    SendProgressHandler m_sendProgress;
    std::function<void(bool)> m_connectLoopDone;
    std::unique_ptr<QTimer> m_connectLoopTimer;
    quint16 m_thePort = 0;
    int m_connectLoopTries = 0;
    int m_connectLoopPollMs = 500;
    int m_connectLoopPauseMs = 3000;
    bool m_connectLoopPausing = false;
};
