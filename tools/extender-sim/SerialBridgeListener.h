#pragma once

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include "tools/extender-sim/PortMode.h"

class HangingPort;
class QTcpServer;
class QTcpSocket;

// The extender's serial bridge: a port that passes what it receives on to the
// RS-232 side; here it keeps every byte, over all connections, and answers
// nothing. Lives on the simulator's thread; the readers may be called from any.
class SerialBridgeListener final : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 6752;

    explicit SerialBridgeListener(QHostAddress address, quint16 port = DefaultPort);
    ~SerialBridgeListener() override;
    Q_DISABLE_COPY_MOVE(SerialBridgeListener)

    // Refuse closes the port; Hang keeps connects pending. Simulator's thread.
    bool SetMode(PortMode mode, QString* error);
    void Close();

    QByteArray Received() const;
    int Connections() const;
    void Clear();

private:
    void OnNewConnection();

    QHostAddress m_address;
    quint16 m_port;
    QTcpServer* m_server = nullptr;
    std::unique_ptr<HangingPort> m_hanging;
    QList<QPointer<QTcpSocket>> m_sockets;
    mutable QMutex m_mutex;
    QByteArray m_received;
    int m_connections = 0;
};
