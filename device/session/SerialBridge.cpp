/*
 * Owns a TCPSocketPlus to the bridge port and a single-shot timer for one waiting command.
 * KeepUntilConnected stores the bytes and starts the timer. OnConnected writes them and emits
 * PendingSent, while OnPendingTimeout discards them and emits Dropped. Close clears both without
 * either signal.
 */
#include "device/session/SerialBridge.h"

#include <QHostAddress>

#include "device/session/TCPSocketPlus.h"

SerialBridge::SerialBridge(QObject* parent)
    : QObject(parent)
    , m_socket(new TCPSocketPlus(this))
    , m_pendingTimer(this)
{
    m_pendingTimer.setSingleShot(true);
    connect(&m_pendingTimer, &QTimer::timeout, this, &SerialBridge::OnPendingTimeout);
    connect(m_socket, &TCPSocketPlus::Connected, this, &SerialBridge::OnConnected);
}

SerialBridge::~SerialBridge()
{
    // The socket's signals are cut off before it is destroyed along with its parent, so none of
    // them reaches this object while it is being torn down.
    m_socket->disconnect(this);
}

void SerialBridge::Connect(const QString& address, const QString& bindAddress)
{
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    m_socket->DeInitialize();
    if (!bindAddress.isEmpty())
        m_socket->bind(QHostAddress(bindAddress));
    m_socket->SetAddress(address);
    m_socket->SetPort(m_port);
    m_socket->connectToHost(address, m_port);
}

bool SerialBridge::IsConnected() const
{
    return m_socket->SockConnected();
}

void SerialBridge::Send(const QByteArray& bytes)
{
    m_socket->Write(bytes);
}

bool SerialBridge::KeepUntilConnected(const QByteArray& bytes)
{
    // The first kept command wins; a later one is refused rather than replacing it.
    if (m_pending)
        return false;
    m_pending = bytes;
    m_pendingTimer.start(m_pendingLimitMs);
    return true;
}

void SerialBridge::Close()
{
    m_pendingTimer.stop();
    m_pending.reset();
    m_socket->Close();
}

void SerialBridge::OnConnected()
{
    if (!m_pending)
        return;
    m_pendingTimer.stop();
    // The bytes leave m_pending before the write, so HasPending is false from here on.
    const QByteArray bytes = *std::exchange(m_pending, std::nullopt);
    m_socket->Write(bytes);
    emit PendingSent();
}

void SerialBridge::OnPendingTimeout()
{
    if (!m_pending)
        return;
    m_pending.reset();
    // The attempt under way is left to finish, so a later command can find the bridge up.
    emit Dropped();
}
