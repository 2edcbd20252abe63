#include "device/KSNDeviceSession.h"

#include <algorithm>
#include <utility>

#include <QDebug>
#include <QHostAddress>
#include <QTimer>

#include "app/ExtensionMethods.h"
#include "device/DeviceContext.h"
#include "device/DeviceErrorSink.h"
#include "device/session/ExtenderAddressing.h"
#include "device/session/TCPSocketPlus.h"

KSNDeviceSession::KSNDeviceSession(DeviceContext& context, QObject* parent)
    : DevicePart(context, parent)
    , m_addressing(new ExtenderAddressing([this] { return m_context.Parameters.IPAddress; }, this))
{
    connect(m_addressing, &ExtenderAddressing::AdapterMissing, this,
        [this](const QString& address, const QString& target) {
            qWarning().noquote() << "Adapter address" << address << "is no longer on this machine;"
                                 << m_context.Name << target << "connects unbound";
            emit Refresh();
        });
    CreateTCPSocket();
    const DeviceTimings& timings = m_context.Timings;
    m_attemptLoginTimer = MakeTimer(0, true);
    connect(m_attemptLoginTimer, &QTimer::timeout, this, [this] { emit BoxLoginAttempt(); });
    m_disconnectedTimer = MakeTimer(0, true);
    connect(m_disconnectedTimer, &QTimer::timeout, this, &KSNDeviceSession::BoxDisconnectedTimerAction);
    m_reConnectTimer = MakeTimer(timings.FirstReconnectMs, false);
    connect(m_reConnectTimer, &QTimer::timeout, this, &KSNDeviceSession::ReconnectTimerAction);
    m_attemptConnectionTimer = MakeTimer(timings.AttemptDelayMs, true);
    connect(
        m_attemptConnectionTimer, &QTimer::timeout, this, &KSNDeviceSession::AttemptConnectionTimer_Action);
    m_connectedCallTimer = MakeTimer(0, true);
    connect(m_connectedCallTimer, &QTimer::timeout, this, [this] {
        emit Refresh();
        emit BoxConnected();
    });
    m_loginGraceTimer = MakeTimer(timings.LoginGraceMs, true);
    connect(m_loginGraceTimer, &QTimer::timeout, this, &KSNDeviceSession::LoginGraceExpired);
}

KSNDeviceSession::~KSNDeviceSession()
{
    // The socket is a child; its pending calls die with it.
    if (m_tcpSock)
        m_tcpSock->disconnect(this);
}

void KSNDeviceSession::EndLoginLoop()
{
    m_attemptingLogin = false;
    emit ConnectionFailed();
}

void KSNDeviceSession::SetReader(ArrivalHandler arrival, WaitingQuery waiting)
{
    m_arrival = std::move(arrival);
    m_stepWaiting = std::move(waiting);
}

void KSNDeviceSession::ApplyTimings()
{
    const DeviceTimings& timings = m_context.Timings;
    if (m_tcpSock)
        ApplySocketTimings(m_tcpSock);
    m_attemptConnectionTimer->setInterval(timings.AttemptDelayMs);
    m_loginGraceTimer->setInterval(timings.LoginGraceMs);
    if (!m_reConnectTimer->isActive())
        m_reConnectTimer->setInterval(timings.FirstReconnectMs);
}

std::optional<bool> KSNDeviceSession::Connected1() const
{
    if (!m_tcpSock)
        return std::nullopt;
    return m_tcpSock->SockConnected();
}

bool KSNDeviceSession::SocketConnected() const
{
    return m_tcpSock && m_tcpSock->state() == QAbstractSocket::ConnectedState;
}

void KSNDeviceSession::MarkAttemptUnderway()
{
    m_attemptingLogin = true;
    if (!m_sessionUp)
        m_connected = false;
}

bool KSNDeviceSession::IsSafeCommand(const QString& text)
{
    // A control character (CR, LF, ESC, DEL, the C1 set...) would let one text
    // act as several commands or edit the line the shell sees.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void KSNDeviceSession::CreateTCPSocket()
{
    m_tcpSock = new TCPSocketPlus(this);
    ApplySocketTimings(m_tcpSock);
    WireTCPSocket(m_tcpSock);
    if (m_myNIC)
        m_tcpSock->SetLocalAddressToBind(m_myNIC->IPAddress);
}

void KSNDeviceSession::ApplySocketTimings(TCPSocketPlus* socket) const
{
    const DeviceTimings& timings = m_context.Timings;
    socket->SetConnectTimeoutMs(timings.ConnectTimeoutMs);
    socket->SetWatchdogMs(timings.WatchdogMs);
    socket->SetKeepAlive({ timings.KeepAliveIdleS, timings.KeepAliveIntervalS, timings.KeepAliveProbes });
}

void KSNDeviceSession::WireTCPSocket(TCPSocketPlus* socket)
{
    connect(socket, &TCPSocketPlus::DataAvailable, this, &KSNDeviceSession::TCPDataAvailable);
    connect(socket, &TCPSocketPlus::Error, this, &KSNDeviceSession::TCPSockErrorEvent);
    connect(socket, &TCPSocketPlus::ConnectTimeOut, this, &KSNDeviceSession::TCPSock_ConnectTimeout);
    connect(socket, &TCPSocketPlus::Connected, this, &KSNDeviceSession::TCPSock_Connected);
}

void KSNDeviceSession::ConnectToBox(int port)
{
    if (!m_tcpSock || m_context.Closed.load())
        return;
    if (m_myNIC) {
        m_connected = false;
        m_tcpSock->SetLocalAddressToBind(m_myNIC->IPAddress);
    } else if (const auto answer = m_selectedNICPair ? m_selectedNICPair() : std::nullopt) {
        m_myNIC = answer;
        m_tcpSock->SetLocalAddressToBind(answer->IPAddress);
    } else {
        m_connected = false;
        if (const auto nic
            = ExtensionMethods::GetNIC(m_context.Parameters.IPAddress, m_context.NetworkInterface)) {
            m_tcpSock->SetLocalAddressToBind(nic->IPAddress);
            m_myNIC = nic;
        }
    }
    const QString target = ShellAddress();
    if (m_myNIC && !m_addressing->AdapterUsableFor(*m_myNIC, target)) {
        // Unbound: the system's routing picks the source address, for the
        // listener and the second session as well.
        m_myNIC.reset();
        m_tcpSock->SetLocalAddressToBind(QString());
    }
    m_tcpSock->SetAddress(target);
    m_addressing->Resolve(target);

    QString mask = m_context.Parameters.SubnetMask;
    if (mask.isEmpty() && m_ksnNetworkPair)
        mask = m_ksnNetworkPair().value_or(QString());
    const QString local = m_tcpSock->LocalAddressToBind();
    if (!local.isEmpty() && !mask.isEmpty()) {
        const auto same = ExtensionMethods::CheckIfIPsInSameNetwork(target, local, mask);
        if (same && !*same)
            m_tcpSock->SetLocalAddressToBind(QString()); // let the system route it
    }

    if (port == m_context.Timings.AlternativeShellPort)
        m_tcpSock->SetPort2(m_context.Timings.ShellPort);
    else if (port == m_context.Timings.ShellPort && m_attemptPort24)
        m_tcpSock->SetPort2(m_context.Timings.AlternativeShellPort);

    m_tcpSock->SetPort(static_cast<quint16>(port));
    // Each arrival is at most a few replies long, so a peer that floods its
    // session is handled a slice at a time between the other sockets' events.
    m_tcpSock->setReadBufferSize(std::max<qsizetype>(m_context.Timings.ShellReplyBytes, 4096) * 4);
    m_telnetPort = port;
    m_tcpSock->Connect();
}

void KSNDeviceSession::ConnectNow()
{
    // A reconnect already scheduled makes the next attempt at the ladder's
    // step: an extender that closes each session at once is not hammered.
    if (m_context.Closed.load() || ReconnectScheduled())
        return;
    m_attemptConnectionTimer->setSingleShot(true);
    m_attemptConnectionTimer->start();
}

bool KSNDeviceSession::ConnectionAttemptPending() const
{
    return m_attemptConnectionTimer->isActive();
}

bool KSNDeviceSession::ReconnectPending() const
{
    return m_reConnectTimer->isActive();
}

bool KSNDeviceSession::ReconnectScheduled() const
{
    // A lost session's handling is queued: it starts the ladder.
    return m_reConnectTimer->isActive() || m_disconnectedTimer->isActive();
}

int KSNDeviceSession::ReconnectPeriodMs() const
{
    return m_reConnectTimer->interval();
}

QString KSNDeviceSession::ShellBindAddress() const
{
    return m_tcpSock ? m_tcpSock->LocalAddressToBind() : QString();
}

std::optional<QHostAddress> KSNDeviceSession::SessionPeer() const
{
    if (m_tcpSock && m_tcpSock->SockConnected() && m_tcpSock->Address() == ShellAddress())
        return m_tcpSock->peerAddress();
    return std::nullopt;
}

QString KSNDeviceSession::ShellLocalAddress() const
{
    return m_tcpSock ? m_tcpSock->localAddress().toString() : QString();
}

void KSNDeviceSession::StartAttemptTimer()
{
    if (m_context.Closed.load())
        return;
    m_attemptConnectionTimer->start();
}

void KSNDeviceSession::AttemptConnectionTimer_Action()
{
    if (m_doNotReconnect) {
        m_attemptConnectionTimer->stop();
        return;
    }
    // One attempt at a time, and never over a live session.
    if (m_attemptingLogin || (m_tcpSock && m_tcpSock->SockConnected()))
        return;
    m_attemptingLogin = true;
    emit Refresh();
    ++m_reconnectAttempts;
    ConnectToBox(m_context.Timings.ShellPort);
}

void KSNDeviceSession::TCPSock_ConnectTimeout(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_context.Closed.load())
        return;
    if (socket->Port2() == m_context.Timings.AlternativeShellPort) {
        ConnectToBox(m_context.Timings.AlternativeShellPort);
        return;
    }
    // Nothing answered: stop this attempt and leave the rest to the ladder.
    socket->Close();
    m_attemptingLogin = false;
    m_log.Failed(
        LogName(), QStringLiteral("no answer within %1 s").arg(m_context.Timings.ConnectTimeoutMs / 1000.0));
    if (m_reConnectTimer->interval() == 0)
        m_reConnectTimer->setInterval(m_context.Timings.NameResolutionReconnectMs);
    emit ConnectionFailed();
    if (!m_context.Closed.load() && !m_reConnectTimer->isActive())
        m_reConnectTimer->start();
}

void KSNDeviceSession::TCPSock_Connected(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_context.Closed.load())
        return;
    // Unanswered from its first moment: whoever the state change reaches must
    // not read the last session's answer as this one's.
    m_gate.Begin();
    socket->SetAnyDataIsReply(false);
    m_connected = true;
    m_sessionUp = true;
    m_attemptingLogin = false;
    m_addressing->SetReachedAddress(socket->Address());
    ClearShellText();
    emit Refresh();
    m_connectedCallTimer->start();
    m_loginGraceTimer->start(m_context.Timings.LoginGraceMs);
    emit SessionStarted();
    m_reConnectTimer->stop();
}

void KSNDeviceSession::FlushQueue()
{
    m_loginGraceTimer->stop();
    // A drop during the flush queues the rest again, in order.
    for (const QString& text : m_gate.Open())
        Write(text);
}

void KSNDeviceSession::LoginGraceExpired()
{
    if (m_gate.IsOpen())
        return;
    const qint64 wait
        = m_gate.GraceLeft(m_context.Timings.LoginGraceMs, m_tcpSock && m_tcpSock->UnreadBytesWaiting());
    if (wait > 0)
        m_loginGraceTimer->start(int(wait));
    else
        FlushQueue();
}

bool KSNDeviceSession::Write(const QString& text)
{
    if (m_context.Closed.load() || !m_tcpSock)
        return false;
    if (!LoginGate::IsEndOfLine(text) && !IsSafeCommand(text)) {
        qWarning() << "Refused a shell command holding a control character for"
                   << m_context.Parameters.IPAddress;
        return false;
    }
    const bool sessionUp = m_tcpSock->SockConnected();
    if (!sessionUp || !m_gate.Passes(text)) {
        m_gate.Hold(text);
        if (!sessionUp)
            StartAttemptTimer();
        return true;
    }
    SendLine(text.toUtf8());
    return true;
}

void KSNDeviceSession::SendLine(const QByteArray& line)
{
    m_tcpSock->Write(line + '\n');
}

QByteArray KSNDeviceSession::ReadAll()
{
    TakeShellBytes();
    return m_pending.Consume();
}

void KSNDeviceSession::Poll()
{
    if (m_tcpSock)
        m_tcpSock->Poll();
}

void KSNDeviceSession::Purge()
{
    TakeShellBytes();
    m_pending.Consume();
}

QByteArray KSNDeviceSession::Lookahead()
{
    TakeShellBytes();
    return m_pending.Lookahead();
}

qint64 KSNDeviceSession::ShellPendingBytes() const
{
    return m_pending.Size() + (m_tcpSock ? m_tcpSock->bytesAvailable() : 0);
}

void KSNDeviceSession::TakeShellBytes()
{
    if (m_tcpSock && m_tcpSock->isOpen() && m_tcpSock->bytesAvailable() > 0)
        m_pending.Append(m_tcpSock->readAll());
}

QString KSNDeviceSession::LogName() const
{
    const QString address = ShellAddress().isEmpty() ? m_context.Parameters.IPAddress : ShellAddress();
    return m_context.Name.isEmpty() ? address : m_context.Name + QLatin1Char(' ') + address;
}

void KSNDeviceSession::ClearShellText()
{
    m_pending.Clear();
}

void KSNDeviceSession::BoundShellText()
{
    const bool waiting = (m_stepWaiting && m_stepWaiting());
    const qsizetype keep = std::max<qsizetype>(
        waiting ? m_context.Timings.ShellPendingLimitBytes : m_context.Timings.ShellReplyBytes, 0);
    // A peer that floods its session would otherwise fill memory, and every
    // arrival would look through all of it. An episode of drops is told once.
    if (m_pending.Bound(keep).NewEpisode)
        qWarning().noquote() << "Dropping shell output from" << m_context.Name << ShellAddress() << "beyond"
                             << keep / 1024 << "KB"
                             << (waiting ? "while a read waits" : "that nothing waits for");
}

void KSNDeviceSession::TCPDataAvailable(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_context.Closed.load())
        return;
    try {
        TakeShellBytes();
        m_gate.ShellSpoke();
        // The login checks look only at what came since they last looked, with
        // enough of the text before it for a word split between two arrivals.
        constexpr qsizetype Overlap = 32;
        const qsizetype scanned = m_pending.Scanned();
        const qsizetype from = std::max<qsizetype>(0, scanned - Overlap);
        // The reads and steps look back from the arrival no further than the
        // longest reply, so each arrival costs the same however much is pending.
        // Kept as a place in the stream: a read may take text before they look.
        const qint64 windowAt
            = m_pending.Base() + std::max<qsizetype>(0, scanned - m_context.Timings.ShellReplyBytes);
        // Searched as bytes: the words are plain ASCII, and a flood is looked
        // through at memory speed.
        const auto freshHas
            = [this, from](const char* word) { return m_pending.Bytes().indexOf(word, from) >= 0; };
        m_pending.SetScanned(m_pending.Size());
        const QString fresh = m_gate.IsOpen() && m_gate.Answered()
            ? QString()
            : QString::fromLatin1(m_pending.Bytes().constData() + from, m_pending.Size() - from);
        // A hung extender's kernel still accepts, and a hung login still shows
        // its prompt: the session is back once the shell itself answers.
        if (m_gate.JudgeAnswer(fresh))
            AnswerArrived();
        if (!m_gate.IsOpen() && fresh.contains(QLatin1String("login"), Qt::CaseInsensitive))
            m_pending.SetLoginWordPending();
        bool purged = false;
        if (!m_gate.DidLogin() && freshHas("login")) {
            Purge();
            purged = true;
            SendLine(LoginGate::LoginName.toLatin1() + '\n');
            m_gate.LoginAnswered();
            m_connected = true;
        }
        if (!m_gate.LoggedIn() && !purged && freshHas("BusyBox"))
            m_gate.BannerSeen();
        if (m_gate.OpensFor(fresh, m_pending.LoginWordPending()))
            FlushQueue();
        if (m_arrival)
            m_arrival([this, windowAt] { return PendingOffsetOf(windowAt); });
        if (!m_context.Closed.load())
            BoundShellText();
    } catch (...) {
        m_pending.SetScanFrom(0);
        DeviceErrorSink::Report(std::current_exception(), "KSNDevice::TCPDataAvailable");
    }
}

void KSNDeviceSession::AnswerArrived()
{
    m_log.Connected(LogName());
    // Bytes before the answer were no reply: a login prompt alone or a stream
    // of garbage still ends in the watchdog's drop.
    m_tcpSock->SetAnyDataIsReply(true);
    m_tcpSock->ReplyArrived();
    emit Refresh();
}

qsizetype KSNDeviceSession::PendingOffsetOf(qint64 streamAt) const
{
    return m_pending.OffsetOf(streamAt);
}

void KSNDeviceSession::TCPSockErrorEvent(TCPSocketPlus* socket)
{
    if (!socket || socket != m_tcpSock || m_context.Closed.load())
        return;
    if (socket->SockConnected() && socket->LastErrorCode() == 0)
        return;
    const QString reason = socket->LastErrorText().isEmpty()
        ? QStringLiteral("error %1").arg(socket->LastErrorCode())
        : socket->LastErrorText();
    if (m_sessionUp)
        m_log.Dropped(LogName(), reason);
    else
        m_log.Failed(LogName(), reason);
    m_connected = false;
    m_sessionUp = false;
    m_tcpSock->SetSockConnected(false);
    m_tcpSock->Close();
    ClearShellText();
    emit SessionLost();
    m_attemptingLogin = false;
    m_loginGraceTimer->stop();
    emit Refresh();
    emit ParametersStale();

    const int code = socket->LastErrorCode();
    // An adapter address that went away between the check and the bind fails
    // the bind: worth another try, which goes unbound while it is gone. So does
    // a bind that found no free local port: the range frees up again.
    if (code != TCPSocketPlus::LostConnection && code != TCPSocketPlus::NameResolutionFailed
        && code != TCPSocketPlus::InvalidPort && code != TCPSocketPlus::AddressInUse)
        return; // stays down until something writes to it
    if (code == TCPSocketPlus::NameResolutionFailed) {
        m_noReconnectTimer = false;
        if (!m_staggeredReconnect)
            m_reConnectTimer->setInterval(m_context.Timings.NameResolutionReconnectMs);
    }
    m_disconnectedTimer->start();
    // Replace the socket; the old one goes from the event loop, never from
    // inside its own signal.
    TCPSocketPlus* old = m_tcpSock;
    old->disconnect(this);
    old->deleteLater();
    CreateTCPSocket();
}

void KSNDeviceSession::BoxDisconnectedTimerAction()
{
    emit ParametersStale();
    emit BoxDisconnected();
    if (m_noReconnectTimer || m_doNotReconnect || m_context.Closed.load())
        return;
    m_reConnectTimer->setInterval(m_context.Timings.FirstReconnectMs);
    m_reConnectTimer->start();
}

void KSNDeviceSession::ReconnectTimerAction()
{
    emit Refresh();
    StartAttemptTimer();
    if (m_context.Closed.load())
        return;
    m_reConnectTimer->setInterval(m_context.Timings.NextReconnectPeriod(m_reConnectTimer->interval()));
}

bool KSNDeviceSession::AttemptConnection()
{
    // A live session is not torn down for a new attempt.
    if (m_tcpSock && m_tcpSock->SockConnected())
        return true;
    ConnectToBox(m_context.Timings.ShellPort);
    return false;
}

bool KSNDeviceSession::Connect()
{
    m_attemptingLogin = true;
    m_attemptLoginTimer->start();
    const bool result = AttemptConnection();
    if (!result) {
        m_attemptingLogin = false;
        m_disconnectedTimer->start();
    } else {
        m_reConnectTimer->stop();
        m_reConnectTimer->setInterval(m_context.Timings.ReconnectLadderMs.value(1, 15000));
    }
    return result;
}

void KSNDeviceSession::SoftDisconnection()
{
    m_softDisconnect = true;
    m_noReconnectTimer = true;
    m_doNotReconnect = true;
    if (m_tcpSock)
        m_tcpSock->disconnectFromHost();
    m_connected = false;
    m_sessionUp = false;
}

void KSNDeviceSession::CloseOwnWork()
{
    m_noReconnectTimer = true;
    m_doNotReconnect = true;
    m_addressing->Close();
    if (m_tcpSock) {
        TCPSocketPlus* socket = m_tcpSock;
        m_tcpSock = nullptr;
        socket->disconnect(this);
        socket->DeInitialize();
        socket->SetResetOnLostConnect(false);
        socket->Purge();
        socket->Close();
        socket->SetSockConnected(false);
        socket->deleteLater();
    }
    ClearShellText();
    m_connected = false;
    m_sessionUp = false;
    m_attemptingLogin = false;
}

void KSNDeviceSession::ResetShellSession(const QString& reason)
{
    if (m_tcpSock && m_tcpSock->SockConnected())
        m_tcpSock->DropAsLost(reason);
}
