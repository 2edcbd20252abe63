#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class TCPSocketPlus;

// The connection to an extender's serial bridge: bytes written to it go out on
// the extender's RS-232 port unchanged. Holds at most one command that waits
// for the connection; it goes out when the connection completes, or is dropped
// (Dropped) when it has not within the pending limit. Owned by its device; GUI
// thread.
class SerialBridge final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SerialBridge)

public:
    static constexpr quint16 DefaultPort = 6752;
    static constexpr int DefaultPendingLimitMs = 5000;

    explicit SerialBridge(QObject* parent = nullptr);
    ~SerialBridge() override;

    void SetPort(quint16 port) { m_port = port; }
    quint16 Port() const { return m_port; }
    void SetPendingLimitMs(int ms) { m_pendingLimitMs = ms; }

    // Starts a plain connect (no time-out of its own) from bindAddress (empty:
    // any) unless one is under way or up.
    void Connect(const QString& address, const QString& bindAddress);
    bool IsConnected() const;
    // Writes the bytes as they are; only while connected.
    void Send(const QByteArray& bytes);
    // Keeps the bytes for the connection under way; false when a command
    // already waits (it stays; these are not kept).
    bool KeepUntilConnected(const QByteArray& bytes);
    bool HasPending() const { return m_pending.has_value(); }
    // Drops the connection and a waiting command, without Dropped.
    void Close();

signals:
    // A kept command went out.
    void PendingSent();
    // A kept command could not be sent in time and is gone.
    void Dropped();

private:
    void OnConnected();
    void OnPendingTimeout();

    TCPSocketPlus* m_socket = nullptr;
    QTimer m_pendingTimer;
    std::optional<QByteArray> m_pending;
    quint16 m_port = DefaultPort;
    int m_pendingLimitMs = DefaultPendingLimitMs;
};
