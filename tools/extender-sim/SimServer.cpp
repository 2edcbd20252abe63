/*
 * Runs the simulated extender's network side: it opens, hangs or closes shell ports to match the
 * port map in the shared state, wraps each accepted socket in a SimSession, and serves those
 * sessions' commands, reboots and pictures. Reads and changes of the shared state are made under
 * its mutex, and the copies taken there are used after unlocking. Start must run first, because
 * ApplyPorts opens nothing while stopped or while a reboot's downtime is running. A reboot drops
 * every session, closes every port and reopens them from the reboot timer.
 */
#include "tools/extender-sim/SimServer.h"

#include <algorithm>

#include <QDateTime>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

#include "tools/extender-sim/HangingPort.h"
#include "tools/extender-sim/SimSession.h"
#include "tools/extender-sim/SimState.h"
#include "tools/extender-sim/TestPatternBmp.h"
#include "tools/extender-sim/UploadServer.h"

SimServer::SimServer(QHostAddress address, std::shared_ptr<SimState> state)
    : m_address(std::move(address))
    , m_state(std::move(state))
    , m_rebootTimer(this) // a child, so it moves to the simulator's thread with us
{
    // The upload server is started and stopped together with this server, and Execute gives it the
    // first look at each shell line.
    m_uploads = new UploadServer(m_address, m_state->Uploads, this);
    m_paceClock.start();
    m_rebootTimer.setSingleShot(true);
    // After a reboot's downtime the ports are reopened; a port that fails to open is only logged,
    // and the server keeps running.
    connect(&m_rebootTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!ApplyPorts(&error)) {
            qWarning("extender-sim %s: ports after reboot: %s", qPrintable(m_address.toString()),
                qPrintable(error));
        }
    });
}

SimServer::~SimServer()
{
    Stop();
}

SimState& SimServer::State()
{
    return *m_state;
}

QHostAddress SimServer::Address() const
{
    return m_address;
}

bool SimServer::Start(QString* error)
{
    // Both steps must come before ApplyPorts, which closes everything while not running or while
    // the reboot timer is active.
    m_running = true;
    m_rebootTimer.stop();
    if (!ApplyPorts(error) || !m_uploads->Start(error)) {
        // Stopping on any failure closes whatever did open, so a failed Start leaves no port
        // listening.
        Stop();
        return false;
    }
    return true;
}

void SimServer::Stop()
{
    m_running = false;
    m_rebootTimer.stop();
    m_uploads->Stop();
    CloseListeners();
    for (const QPointer<SimSession>& session : std::as_const(m_sessions)) {
        if (session) {
            // Drop marks the session closed and aborts its pushes first; the session is then
            // deleted at once instead of waiting for its own deleteLater.
            session->Drop();
            delete session.data();
        }
    }
    m_sessions.clear();
}

void SimServer::CloseListeners()
{
    for (QTcpServer* server : std::as_const(m_listeners)) {
        server->close();
        delete server;
    }
    m_listeners.clear();
    m_hanging.clear();
}

bool SimServer::ApplyPorts(QString* error)
{
    QMap<quint16, PortMode> ports;
    {
        QMutexLocker lock(&m_state->Mutex);
        // Only the copy is used below, so the lock is not held while sockets open or close.
        ports = m_state->Ports;
    }
    if (!m_running || m_rebootTimer.isActive()) {
        CloseListeners();
        return true;
    }
    // Close what no longer matches first, so a port can change mode.
    for (auto it = m_listeners.begin(); it != m_listeners.end();) {
        // A port missing from the map counts as Refuse, so removing it closes it; a port switched
        // from Listen to Hang is closed here and reopened as hanging below.
        if (ports.value(it.key(), PortMode::Refuse) != PortMode::Listen) {
            it.value()->close();
            delete it.value();
            it = m_listeners.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_hanging.begin(); it != m_hanging.end();) {
        if (ports.value(it.key(), PortMode::Refuse) != PortMode::Hang) {
            it = m_hanging.erase(it);
        } else {
            ++it;
        }
    }
    bool ok = true;
    // One failing port does not stop the rest: error keeps the last failure, the result is false
    // if any failed, and a failed port is tried again on the next call because it is in neither
    // map.
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        const quint16 port = it.key();
        if (it.value() == PortMode::Listen && !m_listeners.contains(port)) {
            auto* server = new QTcpServer(this);
            if (!server->listen(m_address, port)) {
                if (error) {
                    *error = QStringLiteral("%1:%2: %3")
                                 .arg(m_address.toString())
                                 .arg(port)
                                 .arg(server->errorString());
                }
                delete server;
                ok = false;
                continue;
            }
            connect(server, &QTcpServer::newConnection, this,
                [this, server, port] { OnNewConnection(server, port); });
            m_listeners.insert(port, server);
        } else if (it.value() == PortMode::Hang && !m_hanging.contains(port)) {
            auto hanging = std::make_shared<HangingPort>();
            if (!hanging->Open(m_address, port)) {
                if (error) {
                    *error = QStringLiteral("%1:%2: %3")
                                 .arg(m_address.toString())
                                 .arg(port)
                                 .arg(hanging->ErrorString());
                }
                ok = false;
                continue;
            }
            m_hanging.insert(port, hanging);
        }
    }
    return ok;
}

void SimServer::DropSessions()
{
    // Iterates a copy, leaving m_sessions untouched during the loop; dropped sessions go only once
    // deleteLater has nulled their pointers.
    const auto sessions = m_sessions;
    for (const QPointer<SimSession>& session : sessions) {
        if (session) {
            session->Drop();
        }
    }
    m_sessions.removeIf([](const QPointer<SimSession>& s) { return s.isNull(); });
}

bool SimServer::DropSession(int number)
{
    for (const QPointer<SimSession>& session : std::as_const(m_sessions)) {
        if (session && session->Number() == number) {
            // True only for a session that was still open; an unknown number or an already closed
            // session gives false.
            const bool open = session->IsOpen();
            session->Drop();
            return open;
        }
    }
    return false;
}

void SimServer::OnNewConnection(QTcpServer* server, quint16 port)
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        int number = 0;
        {
            QMutexLocker lock(&m_state->Mutex);
            // The number is the record's index in Sessions, which is how a session finds its own
            // record.
            number = int(m_state->Sessions.size());
            SessionRecord record;
            record.Number = number;
            record.Port = port;
            m_state->Sessions.append(record);
        }
        // Pointers to sessions that are already deleted are pruned here, so the list does not grow
        // with closed connections.
        m_sessions.removeIf([](const QPointer<SimSession>& s) { return s.isNull(); });
        m_sessions.append(new SimSession(socket, number, this));
    }
}

ShellReply SimServer::Execute(const QString& line)
{
    if (auto reply = m_uploads->Execute(line))
        return *reply;
    // The lock stays held through Run because the context refers straight to the live profile and
    // grab width.
    QMutexLocker lock(&m_state->Mutex);
    const ShellInterpreter::Context context { m_state->Live, m_state->Factory, m_state->GrabWidth,
        m_address.toString() };
    return ShellInterpreter::Run(line, context);
}

void SimServer::Reboot()
{
    int downtime = 0;
    {
        QMutexLocker lock(&m_state->Mutex);
        // Reboots are counted even when the server is stopped.
        ++m_state->Reboots;
        downtime = m_state->Shell.RebootDowntimeMs;
    }
    DropSessions();
    if (!m_running) {
        return;
    }
    CloseListeners();
    // A negative downtime counts as zero; the ports stay closed until the timer fires.
    m_rebootTimer.start(std::max(0, downtime));
}

QByteArray SimServer::NextPicture()
{
    int width = 0;
    quint32 frame = 0;
    qint64 cut = -1;
    QByteArray garbage;
    {
        QMutexLocker lock(&m_state->Mutex);
        width = m_state->GrabWidth;
        frame = m_state->NextFrame++;
        PictureKnobs& knobs = m_state->Picture;
        if (knobs.ClockFrames) {
            // With ClockFrames the frame number is the low 24 bits of the wall clock, while
            // NextFrame still advances.
            frame = quint32(QDateTime::currentMSecsSinceEpoch()) & 0xFFFFFF;
        }
        // A negative count affects every picture, a positive one counts down, and zero turns the
        // fault off; with TruncateCount 2, two pictures are cut and the rest come whole.
        if (knobs.TruncateAt >= 0 && knobs.TruncateCount != 0) {
            cut = knobs.TruncateAt;
            if (knobs.TruncateCount > 0) {
                --knobs.TruncateCount;
            }
        }
        if (!knobs.TrailingGarbage.isEmpty() && knobs.GarbageCount != 0) {
            garbage = knobs.TrailingGarbage;
            if (knobs.GarbageCount > 0) {
                --knobs.GarbageCount;
            }
        }
    }
    QByteArray bytes = TestPatternBmp::Make(width, frame);
    // A cut at or beyond the picture's size leaves it whole.
    if (cut >= 0 && cut < bytes.size()) {
        bytes.truncate(cut);
    }
    // Garbage goes after any truncation.
    bytes += garbage;
    return bytes;
}

qint64 SimServer::NextPushWait(int picturesPerSecond)
{
    if (picturesPerSecond <= 0) {
        return 0;
    }
    // Pushes are spaced 1000 / picturesPerSecond ms apart; at 4 per second, pushes asked for at 0,
    // 10 and 20 ms wait 0, 240 and 480 ms. Above 1000 per second the spacing is zero.
    const qint64 now = m_paceClock.elapsed();
    const qint64 start = std::max(now, m_nextPushAt);
    m_nextPushAt = start + 1000 / picturesPerSecond;
    return start - now;
}

void SimServer::PictureDone(bool sent)
{
    QMutexLocker lock(&m_state->Mutex);
    if (sent) {
        ++m_state->PicturesSent;
    } else {
        ++m_state->PicturesFailed;
    }
}
