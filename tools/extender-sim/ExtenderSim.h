#pragma once

#include <memory>

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include "tools/extender-sim/ExtenderProfile.h"
#include "tools/extender-sim/PictureKnobs.h"
#include "tools/extender-sim/PortMode.h"
#include "tools/extender-sim/SessionRecord.h"
#include "tools/extender-sim/ShellKnobs.h"
#include "tools/extender-sim/UploadKnobs.h"

class QThread;
class SerialBridgeListener;
class SimServer;
struct SimState;

// One simulated extender on one loopback address: a BusyBox-like shell on its
// ports (23 by default), its parameter replies, fault knobs and the picture
// push. Its sockets live on a thread of its own; every method here may be
// called from any thread (tests call it from theirs) and returns at once or
// after the simulator's thread has done the work. Owned by the caller.
class ExtenderSim final
{
public:
    explicit ExtenderSim(const QHostAddress& address);
    // An address, or a host name this machine resolves without a name server
    // (such as "localhost"): the simulator listens on its first IPv4 address.
    explicit ExtenderSim(const QString& addressOrName);
    ~ExtenderSim();
    Q_DISABLE_COPY_MOVE(ExtenderSim)

    QHostAddress Address() const;

    // Opens the ports as their modes say. False (see ErrorString) when a
    // listening port could not be opened; nothing is left open then.
    bool Start();
    void Stop(); // closes every port and session; Start may follow
    bool IsRunning() const;
    QString ErrorString() const;

    // Ports: 23 listens by default; any other port is refused until given a
    // mode. Takes effect at once while running.
    bool SetPortMode(quint16 port, PortMode mode);
    PortMode PortModeOf(quint16 port) const;

    // The extender's state. Setting it also resets what commands changed
    // ("astparam s", the audio delay, the volume).
    void SetProfile(const ExtenderProfile& profile);
    bool SetProfile(const QString& name); // ExtenderProfile::Named; false when unknown
    ExtenderProfile Profile() const; // as configured
    ExtenderProfile LiveProfile() const; // as the commands left it

    void SetShellKnobs(const ShellKnobs& knobs);
    ShellKnobs Shell() const;
    // Shortcuts for the common knobs.
    void SetLoginPrompt(bool on);
    void SetLineEnd(LineEnd lineEnd);
    void SetReplySplit(ReplySplit split);
    void SetSilent(bool silent);
    void SetFrozen(bool frozen);

    void SetPictureKnobs(const PictureKnobs& knobs);
    PictureKnobs Pictures() const;

    // Sessions in order of acceptance, over all ports, open or closed.
    QList<SessionRecord> Sessions() const;
    int SessionCount() const;
    int OpenSessionCount() const;
    // Lines received by one session; -1 = the newest session. Empty when none.
    QStringList Transcript(int session = -1) const;
    // Lines one session has run so far (see SessionRecord::Executed).
    QStringList Executed(int session = -1) const;
    // Every line of every session, in session order.
    QStringList AllLines() const;
    void ClearSessions(); // empties every record's lines and bytes; sessions keep their numbers

    // Aborts every open session now (the extender drops the connection).
    void DropSessions();
    // Aborts one session by its number; false when it is not open.
    bool DropSession(int number);

    int GrabWidth() const; // the latest "echo W M > /dev/videoip"
    int PicturesSent() const; // pushes that delivered their whole file
    int PicturesFailed() const; // pushes that could not connect or were cut off
    quint32 NextFrameNumber() const;
    int Reboots() const;
    // Objects the simulator's network side holds now (sessions, sockets,
    // pushes, timers): back where it started once its sessions are gone.
    int LiveObjects() const;

    // The serial bridge on port 6752 of this address: closed (Refuse) until
    // given a mode; keeps every byte it receives. Independent of Start/Stop.
    bool SetSerialBridge(PortMode mode);
    QByteArray SerialBridgeBytes() const;
    int SerialBridgeConnections() const;
    void ClearSerialBridge();
    // Uploads: the web server (its knobs take effect at the next Start) and
    // the nc listener. Files land in this simulator's own folder.
    void SetUploadKnobs(const UploadKnobs& knobs);
    UploadKnobs Uploads() const;
    QList<FirmwarePost> FirmwarePosts() const;
    QList<ListenerRecord> ListenerRecords() const;
    QString UploadFolder() const; // holds share/ and firmware/

private:
    QStringList SessionLines(int session, QStringList SessionRecord::*lines) const;

    QHostAddress m_address;
    std::shared_ptr<SimState> m_state;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<SerialBridgeListener> m_serialBridge;
    QString m_error;
    bool m_running = false;
};
