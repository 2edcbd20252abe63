/*
 * Controls one simulator from any thread. A SimServer and a SerialBridgeListener run on a QThread
 * of their own, while a SimState shared with the server holds configuration and records under its
 * Mutex. Calls that touch sockets (Start, Stop, ports, drops, the bridge mode) run on that thread
 * through BlockingQueuedConnection, so the caller waits and gets the result back through captured
 * locals. Plain settings and records are read and written directly under SimState::Mutex, which
 * also guards this object's m_running and m_error. The blocking methods must not be called from
 * the simulator's own thread, where they would deadlock.
 */
#include "tools/extender-sim/ExtenderSim.h"

#include <algorithm>

#include <QHostInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include "tools/extender-sim/SerialBridgeListener.h"
#include "tools/extender-sim/SimServer.h"
#include "tools/extender-sim/SimState.h"

// Members initialise in declaration order, so m_state exists before the server that shares it.
// Both objects are made on the caller's thread and moved before start(), so every later queued
// call runs on the simulator's thread.
ExtenderSim::ExtenderSim(const QHostAddress& address)
    : m_address(address)
    , m_state(std::make_shared<SimState>())
    , m_thread(std::make_unique<QThread>())
    , m_server(std::make_unique<SimServer>(address, m_state))
{
    m_thread->setObjectName(QStringLiteral("extender-sim ") + address.toString());
    m_server->moveToThread(m_thread.get());
    m_serialBridge = std::make_unique<SerialBridgeListener>(address);
    m_serialBridge->moveToThread(m_thread.get());
    m_thread->start();
}

namespace {
QHostAddress Resolved(const QString& addressOrName)
{
    const QHostAddress address(addressOrName);
    if (!address.isNull()) {
        return address;
    }
    const QList<QHostAddress> found = QHostInfo::fromName(addressOrName).addresses();
    const auto v4 = std::find_if(found.begin(), found.end(),
        [](const QHostAddress& a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
    return v4 == found.end() ? QHostAddress() : *v4;
}
} // namespace

ExtenderSim::ExtenderSim(const QString& addressOrName)
    : ExtenderSim(Resolved(addressOrName))
{
}

ExtenderSim::~ExtenderSim()
{
    // Server and bridge are shut down on the thread that owns their sockets, and the thread is
    // stopped only afterwards so these blocking calls still have an event loop to run them.
    SimServer* server = m_server.get();
    QMetaObject::invokeMethod(
        server, [server] { server->Stop(); }, Qt::BlockingQueuedConnection);
    SerialBridgeListener* bridge = m_serialBridge.get();
    QMetaObject::invokeMethod(
        bridge, [bridge] { bridge->Close(); }, Qt::BlockingQueuedConnection);
    // wait() returns only once the event loop has ended, so no queued call can still reach the
    // objects reset below.
    m_thread->quit();
    m_thread->wait();
    m_server.reset(); // its thread has ended; nothing of it is running
    m_serialBridge.reset();
}

QHostAddress ExtenderSim::Address() const
{
    return m_address;
}

bool ExtenderSim::Start()
{
    SimServer* server = m_server.get();
    QString error;
    bool ok = false;
    // Capturing ok and error by reference works because the blocking call returns only after the
    // lambda has run on the simulator's thread.
    QMetaObject::invokeMethod(
        server, [server, &ok, &error] { ok = server->Start(&error); }, Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_state->Mutex);
    m_running = ok;
    // Every attempt replaces the stored error, so ErrorString describes the latest Start.
    m_error = error;
    return ok;
}

void ExtenderSim::Stop()
{
    SimServer* server = m_server.get();
    QMetaObject::invokeMethod(
        server, [server] { server->Stop(); }, Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_state->Mutex);
    m_running = false;
}

bool ExtenderSim::IsRunning() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_running;
}

QString ExtenderSim::ErrorString() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_error;
}

bool ExtenderSim::SetPortMode(quint16 port, PortMode mode)
{
    {
        // The new mode goes into the shared map first, and the lock is dropped before the blocking
        // call so the simulator's thread is free to take the mutex while applying it. The map
        // keeps the new mode even when applying fails.
        QMutexLocker lock(&m_state->Mutex);
        m_state->Ports[port] = mode;
    }
    SimServer* server = m_server.get();
    QString error;
    bool ok = true;
    QMetaObject::invokeMethod(
        server, [server, &ok, &error] { ok = server->ApplyPorts(&error); }, Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_state->Mutex);
    // Only a failure updates m_error; success leaves the previous text.
    if (!ok) {
        m_error = error;
    }
    return ok;
}

PortMode ExtenderSim::PortModeOf(quint16 port) const
{
    QMutexLocker lock(&m_state->Mutex);
    // A port never given a mode reads as Refuse.
    return m_state->Ports.value(port, PortMode::Refuse);
}

void ExtenderSim::SetProfile(const ExtenderProfile& profile)
{
    QMutexLocker lock(&m_state->Mutex);
    // Factory and Live both take the profile, discarding what commands changed; Factory is also
    // where reset_to_default.sh takes its parameters from.
    m_state->Factory = profile;
    m_state->Live = profile;
}

bool ExtenderSim::SetProfile(const QString& name)
{
    const auto profile = ExtenderProfile::Named(name);
    // An unknown name changes nothing.
    if (!profile) {
        return false;
    }
    SetProfile(*profile);
    return true;
}

ExtenderProfile ExtenderSim::Profile() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Factory;
}

ExtenderProfile ExtenderSim::LiveProfile() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Live;
}

void ExtenderSim::SetShellKnobs(const ShellKnobs& knobs)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Shell = knobs;
}

ShellKnobs ExtenderSim::Shell() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Shell;
}

void ExtenderSim::SetLoginPrompt(bool on)
{
    QMutexLocker lock(&m_state->Mutex);
    // Each shortcut changes one field of the shell knobs under the lock and leaves the others as
    // they were.
    m_state->Shell.LoginPrompt = on;
}

void ExtenderSim::SetLineEnd(LineEnd lineEnd)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Shell.LineEnding = lineEnd;
}

void ExtenderSim::SetReplySplit(ReplySplit split)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Shell.Split = split;
}

void ExtenderSim::SetSilent(bool silent)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Shell.Silent = silent;
}

void ExtenderSim::SetFrozen(bool frozen)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Shell.Frozen = frozen;
}

void ExtenderSim::SetPictureKnobs(const PictureKnobs& knobs)
{
    QMutexLocker lock(&m_state->Mutex);
    m_state->Picture = knobs;
}

PictureKnobs ExtenderSim::Pictures() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Picture;
}

QList<SessionRecord> ExtenderSim::Sessions() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Sessions;
}

int ExtenderSim::SessionCount() const
{
    QMutexLocker lock(&m_state->Mutex);
    // Counts every record, open or closed; ClearSessions keeps the records, so it does not lower
    // this.
    return int(m_state->Sessions.size());
}

int ExtenderSim::OpenSessionCount() const
{
    QMutexLocker lock(&m_state->Mutex);
    return int(std::count_if(
        m_state->Sessions.cbegin(), m_state->Sessions.cend(), [](const SessionRecord& r) { return r.Open; }));
}

QStringList ExtenderSim::Transcript(int session) const
{
    return SessionLines(session, &SessionRecord::Lines);
}

QStringList ExtenderSim::Executed(int session) const
{
    return SessionLines(session, &SessionRecord::Executed);
}

// The pointer to member picks the field, so Transcript and Executed share this lookup by Number. A
// negative number means the last record's number: with records 0, 1, 2, -1 becomes 2. With no
// records it becomes -1, matches nothing and gives an empty list.
QStringList ExtenderSim::SessionLines(int session, QStringList SessionRecord::*lines) const
{
    QMutexLocker lock(&m_state->Mutex);
    const QList<SessionRecord>& sessions = m_state->Sessions;
    if (session < 0) {
        session = int(sessions.size()) - 1;
    }
    for (const SessionRecord& record : sessions) {
        if (record.Number == session) {
            return record.*lines;
        }
    }
    return {};
}

QStringList ExtenderSim::AllLines() const
{
    QMutexLocker lock(&m_state->Mutex);
    QStringList lines;
    for (const SessionRecord& record : std::as_const(m_state->Sessions)) {
        lines += record.Lines;
    }
    return lines;
}

void ExtenderSim::ClearSessions()
{
    // Records are indexed by session number; keep the slots, drop the contents.
    QMutexLocker lock(&m_state->Mutex);
    for (SessionRecord& record : m_state->Sessions) {
        record.Lines.clear();
        record.Executed.clear();
        record.Received.clear();
    }
}

void ExtenderSim::DropSessions()
{
    SimServer* server = m_server.get();
    QMetaObject::invokeMethod(
        server, [server] { server->DropSessions(); }, Qt::BlockingQueuedConnection);
}

bool ExtenderSim::DropSession(int number)
{
    SimServer* server = m_server.get();
    bool dropped = false;
    QMetaObject::invokeMethod(
        server, [server, number, &dropped] { dropped = server->DropSession(number); },
        Qt::BlockingQueuedConnection);
    return dropped;
}

int ExtenderSim::LiveObjects() const
{
    SimServer* server = m_server.get();
    int count = 0;
    // Counts every descendant of the server (findChildren searches recursively), on the
    // simulator's thread, which is where those children are made and deleted.
    QMetaObject::invokeMethod(
        server, [server, &count] { count = int(server->findChildren<QObject*>().size()); },
        Qt::BlockingQueuedConnection);
    return count;
}

int ExtenderSim::GrabWidth() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->GrabWidth;
}

int ExtenderSim::PicturesSent() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->PicturesSent;
}

int ExtenderSim::PicturesFailed() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->PicturesFailed;
}

quint32 ExtenderSim::NextFrameNumber() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->NextFrame;
}

int ExtenderSim::Reboots() const
{
    QMutexLocker lock(&m_state->Mutex);
    return m_state->Reboots;
}

bool ExtenderSim::SetSerialBridge(PortMode mode)
{
    SerialBridgeListener* bridge = m_serialBridge.get();
    QString error;
    bool ok = false;
    QMetaObject::invokeMethod(
        bridge, [bridge, mode, &ok, &error] { ok = bridge->SetMode(mode, &error); },
        Qt::BlockingQueuedConnection);
    // As in SetPortMode, only a failure is recorded in m_error.
    if (!ok) {
        QMutexLocker lock(&m_state->Mutex);
        m_error = error;
    }
    return ok;
}

QByteArray ExtenderSim::SerialBridgeBytes() const
{
    // Called straight from the caller's thread: the listener guards its bytes and count with its
    // own mutex.
    return m_serialBridge->Received();
}

int ExtenderSim::SerialBridgeConnections() const
{
    return m_serialBridge->Connections();
}

void ExtenderSim::ClearSerialBridge()
{
    m_serialBridge->Clear();
}

void ExtenderSim::SetUploadKnobs(const UploadKnobs& knobs)
{
    // Upload settings and records have their own mutex inside Uploads, apart from SimState::Mutex.
    QMutexLocker lock(&m_state->Uploads->Mutex);
    m_state->Uploads->Knobs = knobs;
}

UploadKnobs ExtenderSim::Uploads() const
{
    QMutexLocker lock(&m_state->Uploads->Mutex);
    return m_state->Uploads->Knobs;
}

QList<FirmwarePost> ExtenderSim::FirmwarePosts() const
{
    QMutexLocker lock(&m_state->Uploads->Mutex);
    return m_state->Uploads->Posts;
}

QList<ListenerRecord> ExtenderSim::ListenerRecords() const
{
    QMutexLocker lock(&m_state->Uploads->Mutex);
    return m_state->Uploads->Listened;
}

QString ExtenderSim::UploadFolder() const
{
    QMutexLocker lock(&m_state->Uploads->Mutex);
    return m_state->Uploads->Folder.path();
}
