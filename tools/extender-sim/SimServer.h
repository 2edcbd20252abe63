#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "tools/extender-sim/ShellInterpreter.h"

class HangingPort;
class QTcpServer;
class SimSession;
class UploadServer;
struct SimState;

// The simulated extender's network side: its shell ports and sessions. Lives
// on the simulator's thread; ExtenderSim drives it with queued calls.
class SimServer final : public QObject
{
    Q_OBJECT

public:
    SimServer(QHostAddress address, std::shared_ptr<SimState> state);
    ~SimServer() override;
    Q_DISABLE_COPY_MOVE(SimServer)

    bool Start(QString* error);
    void Stop();
    bool ApplyPorts(QString* error);
    void DropSessions();
    bool DropSession(int number);

    // for sessions
    SimState& State();
    QHostAddress Address() const;
    ShellReply Execute(const QString& line);
    void Reboot();
    QByteArray NextPicture();
    // Milliseconds the next push waits so this extender keeps to its pace;
    // takes that push's place in the pace.
    qint64 NextPushWait(int picturesPerSecond);
    void PictureDone(bool sent);

private:
    void OnNewConnection(QTcpServer* server, quint16 port);
    void CloseListeners();

    QHostAddress m_address;
    std::shared_ptr<SimState> m_state;
    bool m_running = false;
    QMap<quint16, QTcpServer*> m_listeners;
    QMap<quint16, std::shared_ptr<HangingPort>> m_hanging;
    QList<QPointer<SimSession>> m_sessions;
    QTimer m_rebootTimer;
    UploadServer* m_uploads = nullptr; // child: web server and nc listener
    QElapsedTimer m_paceClock;
    qint64 m_nextPushAt = 0; // on m_paceClock
};
