// The shell session: connect (23, then 24), login gate, reconnect ladder, write, close.
#include "device/KSNDevice.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/ExtensionMethods.h"
#include "device/DevicePart.h"
#include "device/KSNDeviceCapture.h"
#include "device/KSNDeviceUploads.h"
#include "device/TCPSocketPlus.h"

namespace {

bool IsEndOfLine(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c != QLatin1Char('\n'))
            return false;
    }
    return true;
}
} // namespace

bool KSNDevice::IsSafeCommand(const QString& text)
{
    // A control character (CR, LF, ESC, DEL, the C1 set...) would let one text
    // act as several commands or edit the line the shell sees.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void KSNDevice::CreateTCPSocket()
{
    m_tcpSock = new TCPSocketPlus(this);
    ApplySessionTimings(m_tcpSock);
    WireTCPSocket(m_tcpSock);
    if (m_myNIC)
        m_tcpSock->SetLocalAddressToBind(m_myNIC->IPAddress);
}

void KSNDevice::ApplySessionTimings(TCPSocketPlus* socket) const
{
    socket->SetConnectTimeoutMs(m_timings.ConnectTimeoutMs);
    socket->SetWatchdogMs(m_timings.WatchdogMs);
    socket->SetKeepAlive(
        { m_timings.KeepAliveIdleS, m_timings.KeepAliveIntervalS, m_timings.KeepAliveProbes });
}

void KSNDevice::WireTCPSocket(TCPSocketPlus* socket)
{
    connect(socket, &TCPSocketPlus::DataAvailable, this, &KSNDevice::TCPDataAvailable);
    connect(socket, &TCPSocketPlus::Error, this, &KSNDevice::TCPSockErrorEvent);
    connect(socket, &TCPSocketPlus::ConnectTimeOut, this, &KSNDevice::TCPSock_ConnectTimeout);
    connect(socket, &TCPSocketPlus::Connected, this, &KSNDevice::TCPSock_Connected);
}

void KSNDevice::ConnectToBox(int port)
{
    if (!m_tcpSock || m_closed)
        return;
    if (m_myNIC) {
        m_connected = false;
        m_tcpSock->SetLocalAddressToBind(m_myNIC->IPAddress);
    } else if (const auto answer = m_selectedNICPair ? m_selectedNICPair(this) : std::nullopt) {
        m_myNIC = answer;
        m_tcpSock->SetLocalAddressToBind(answer->IPAddress);
    } else {
        m_connected = false;
        if (const auto nic = ExtensionMethods::GetNIC(m_p.IPAddress, m_deviceNetworkInterface)) {
            m_tcpSock->SetLocalAddressToBind(nic->IPAddress);
            m_myNIC = nic;
        }
    }
    const QString target = ShellAddress();
    if (m_myNIC && !AdapterUsableFor(*m_myNIC, target)) {
        // Unbound: the system's routing picks the source address, for the
        // listener and the second session as well.
        m_myNIC.reset();
        m_tcpSock->SetLocalAddressToBind(QString());
    }
    m_tcpSock->SetAddress(target);
    ResolveExtenderName(target);

    QString mask = m_p.SubnetMask;
    if (mask.isEmpty() && m_ksnNetworkPair)
        mask = m_ksnNetworkPair(this).value_or(QString());
    const QString local = m_tcpSock->LocalAddressToBind();
    if (!local.isEmpty() && !mask.isEmpty()) {
        const auto same = ExtensionMethods::CheckIfIPsInSameNetwork(target, local, mask);
        if (same && !*same)
            m_tcpSock->SetLocalAddressToBind(QString()); // let the system route it
    }

    if (port == m_timings.AlternativeShellPort)
        m_tcpSock->SetPort2(m_timings.ShellPort);
    else if (port == m_timings.ShellPort && m_attemptPort24)
        m_tcpSock->SetPort2(m_timings.AlternativeShellPort);

    m_tcpSock->SetPort(static_cast<quint16>(port));
    // Each arrival is at most a few replies long, so a peer that floods its
    // session is handled a slice at a time between the other sockets' events.
    m_tcpSock->setReadBufferSize(std::max<qsizetype>(m_timings.ShellReplyBytes, 4096) * 4);
    m_telnetPort = port;
    m_tcpSock->Connect();
}

void KSNDevice::ConnectNow()
{
    if (m_closed)
        return;
    m_attemptConnectionTimer->setSingleShot(true);
    m_attemptConnectionTimer->start();
}

void KSNDevice::StartLiteSession()
{
    SetWorkToDo(WorkTasks::ConnectToBox);
    m_connectLite = true;
    ConnectNow();
}

bool KSNDevice::ConnectionAttemptPending() const
{
    return m_attemptConnectionTimer->isActive();
}

bool KSNDevice::ReconnectPending() const
{
    return m_reConnectTimer->isActive();
}

int KSNDevice::ReconnectPeriodMs() const
{
    return m_reConnectTimer->interval();
}

QString KSNDevice::ShellBindAddress() const
{
    return m_tcpSock ? m_tcpSock->LocalAddressToBind() : QString();
}

bool KSNDevice::AdapterUsableFor(const NetworkAdapter& nic, const QString& target)
{
    const QHostAddress local(nic.IPAddress);
    if (local.isNull())
        return false;
    if (local.isLoopback() && !QHostAddress(target).isLoopback())
        return false;
    if (local.isLoopback() || QNetworkInterface::allAddresses().contains(local)) {
        m_missingAdapterAddress.clear();
        return true;
    }
    if (m_missingAdapterAddress != nic.IPAddress) {
        m_missingAdapterAddress = nic.IPAddress;
        qWarning().noquote() << "Adapter address" << nic.IPAddress << "is no longer on this machine; "
                             << m_myName << target << "connects unbound";
        emit Refresh();
    }
    return false;
}

void KSNDevice::ResolveExtenderName(const QString& target)
{
    if (m_nameLookupId >= 0) {
        QHostInfo::abortHostLookup(m_nameLookupId);
        m_nameLookupId = -1;
    }
    const QHostAddress literal(target);
    if (!literal.isNull() || target.isEmpty()) {
        m_resolvedAddresses = literal.isNull() ? QList<QHostAddress>() : QList<QHostAddress> { literal };
        return;
    }
    // A name is looked up afresh on every attempt (its address may have moved);
    // the shell socket resolves it on its own, and a name that resolves to
    // nothing takes the socket's name-resolution path.
    m_nameLookupId = QHostInfo::lookupHost(target, this, SLOT(ExtenderNameLookedUp(QHostInfo)));
}

void KSNDevice::ExtenderNameLookedUp(const QHostInfo& info)
{
    if (m_closed || info.lookupId() != m_nameLookupId)
        return;
    m_nameLookupId = -1;
    if (info.error() == QHostInfo::NoError && ShellAddress() == info.hostName())
        m_resolvedAddresses = info.addresses();
}

bool KSNDevice::IsExtenderAddress(const QHostAddress& peer) const
{
    const auto same = [&peer](const QHostAddress& address) {
        return address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    };
    if (peer.isNull())
        return false;
    if (const QHostAddress literal(ShellAddress()); !literal.isNull())
        return same(literal);
    if (std::any_of(m_resolvedAddresses.cbegin(), m_resolvedAddresses.cend(), same))
        return true;
    // The address the shell session reached, should the lookup still be running.
    return m_tcpSock && m_tcpSock->SockConnected() && m_tcpSock->Address() == ShellAddress()
        && same(m_tcpSock->peerAddress());
}

QString KSNDevice::ShellAddress() const
{
    return m_p.IPAddress.isEmpty() ? m_reachedAddress : m_p.IPAddress;
}

QString KSNDevice::ShellLocalAddress() const
{
    return m_tcpSock ? m_tcpSock->localAddress().toString() : QString();
}

void KSNDevice::StartAttemptTimer()
{
    if (m_closed)
        return;
    m_attemptConnectionTimer->start();
}

void KSNDevice::AttemptConnectionTimer_Action()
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
    ConnectToBox(m_timings.ShellPort);
}

void KSNDevice::TCPSock_ConnectTimeout(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_closed)
        return;
    if (socket->Port2() == m_timings.AlternativeShellPort) {
        ConnectToBox(m_timings.AlternativeShellPort);
        return;
    }
    // Nothing answered: stop this attempt and leave the rest to the ladder.
    socket->Close();
    m_attemptingLogin = false;
    if (m_reConnectTimer->interval() == 0)
        m_reConnectTimer->setInterval(m_timings.NameResolutionReconnectMs);
    emit ConnectionFailed();
    if (!m_closed && !m_reConnectTimer->isActive())
        m_reConnectTimer->start();
}

void KSNDevice::TCPSock_Connected(TCPSocketPlus* socket)
{
    if (socket != m_tcpSock || m_closed)
        return;
    m_connected = true;
    m_sessionUp = true;
    m_attemptingLogin = false;
    m_reachedAddress = socket->Address();
    ClearShellText();
    emit Refresh();
    m_connectedCallTimer->start();
    // Each session is logged in on its own; what waits in the queue goes out once
    // the login prompt is answered or the shell shows it needs none.
    m_didLogin = false;
    m_loggedIn = false;
    m_queueReleased = false;
    m_zeroWidthAsked = false;
    m_loginGraceTimer->start();
    m_parametersLoaded = false;
    m_parameterTimer->setInterval(0);
    m_parameterTimer->start();
    m_reConnectTimer->stop();
}

void KSNDevice::ConnectedTimerAction()
{
    emit Refresh();
    emit BoxConnected();
}

void KSNDevice::FlushQueue()
{
    m_loginGraceTimer->stop();
    m_queueReleased = true;
    const QStringList queued = m_queuedWriteData;
    m_queuedWriteData.clear();
    // A drop during the flush queues the rest again, in order.
    for (const QString& text : queued)
        Write(text);
}

void KSNDevice::ReleaseQueueIfReady(const QString& fresh)
{
    if (m_queueReleased)
        return;
    if (m_didLogin) {
        FlushQueue();
        return;
    }
    if (m_loginWordPending || fresh.contains(QLatin1String("login"), Qt::CaseInsensitive))
        return;
    if (fresh.contains(ParameterLoad::Prompt) || fresh.contains(QLatin1String("BusyBox")))
        FlushQueue();
}

bool KSNDevice::Write(const QString& text)
{
    if (m_closed || !m_tcpSock)
        return false;
    if (!IsEndOfLine(text) && !IsSafeCommand(text)) {
        qWarning() << "Refused a shell command holding a control character for" << m_p.IPAddress;
        return false;
    }
    const bool sessionUp = m_tcpSock->SockConnected();
    const bool gateOpen = m_queueReleased || IsEndOfLine(text);
    if (!sessionUp || !gateOpen) {
        m_queuedWriteData.append(text);
        if (!sessionUp)
            StartAttemptTimer();
        return true;
    }
    SendLine(text.toUtf8());
    return true;
}

void KSNDevice::SendLine(const QByteArray& line)
{
    m_tcpSock->Write(line + '\n');
}

void KSNDevice::Flush()
{
    if (m_tcpSock)
        m_tcpSock->flush();
}

QByteArray KSNDevice::Read(qint64 count)
{
    TakeShellBytes();
    return ConsumeShellText(std::max<qint64>(count, 0));
}

bool KSNDevice::DataAvailable()
{
    TakeShellBytes();
    return !m_shellPending.isEmpty();
}

QByteArray KSNDevice::ReadAll()
{
    TakeShellBytes();
    return ConsumeShellText();
}

void KSNDevice::Poll()
{
    if (m_tcpSock)
        m_tcpSock->Poll();
}

void KSNDevice::Purge()
{
    TakeShellBytes();
    ConsumeShellText();
}

QByteArray KSNDevice::Lookahead()
{
    TakeShellBytes();
    if (m_scanFrom > 0)
        return m_shellPending.sliced(std::min(m_scanFrom, m_shellPending.size()));
    return m_shellPending;
}

qint64 KSNDevice::ShellPendingBytes() const
{
    return m_shellPending.size() + (m_tcpSock ? m_tcpSock->bytesAvailable() : 0);
}

void KSNDevice::TakeShellBytes()
{
    if (m_tcpSock && m_tcpSock->isOpen() && m_tcpSock->bytesAvailable() > 0)
        m_shellPending += m_tcpSock->readAll();
}

QByteArray KSNDevice::ConsumeShellText(qsizetype count)
{
    if (count < 0 || count >= m_shellPending.size()) {
        const QByteArray all = std::exchange(m_shellPending, QByteArray());
        m_shellBase += all.size();
        m_shellScanned = 0;
        m_scanFrom = 0;
        m_loginWordPending = false;
        return all;
    }
    QByteArray front = m_shellPending.first(count);
    DropShellFront(count);
    return front;
}

void KSNDevice::DropShellFront(qsizetype count)
{
    m_shellPending.remove(0, count);
    m_shellBase += count;
    m_shellScanned = std::max<qsizetype>(0, m_shellScanned - count);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - count);
}

void KSNDevice::ClearShellText()
{
    m_shellBase += m_shellPending.size();
    m_shellPending.clear();
    m_shellScanned = 0;
    m_scanFrom = 0;
    m_loginWordPending = false;
}

bool KSNDevice::ShellStepWaiting() const
{
    return m_p.ParameterStep != ParameterLoad::Idle || m_waitThen || m_readRunning || !m_readQueue.isEmpty();
}

void KSNDevice::BoundShellText()
{
    const bool waiting = ShellStepWaiting();
    const qsizetype keep
        = std::max<qsizetype>(waiting ? m_timings.ShellPendingLimitBytes : m_timings.ShellReplyBytes, 0);
    const qsizetype excess = m_shellPending.size() - keep;
    if (excess <= 0)
        return;
    // A peer that floods its session would otherwise fill memory, and every
    // arrival would look through all of it. Drops less than 10 s apart are one
    // episode, told once.
    constexpr qint64 EpisodeGapMs = 10000;
    if (!m_lastShellDrop.isValid() || m_lastShellDrop.elapsed() > EpisodeGapMs)
        qWarning().noquote() << "Dropping shell output from" << m_myName << ShellAddress() << "beyond"
                             << keep / 1024 << "KB"
                             << (waiting ? "while a read waits" : "that nothing waits for");
    m_lastShellDrop.start();
    m_shellBytesDropped += excess;
    if (excess >= m_shellPending.size())
        ClearShellText();
    else
        DropShellFront(excess);
}

void KSNDevice::TCPSockErrorEvent(TCPSocketPlus* socket)
{
    if (!socket || socket != m_tcpSock || m_closed)
        return;
    if (socket->SockConnected() && socket->LastErrorCode() == 0)
        return;
    m_connected = false;
    m_sessionUp = false;
    m_tcpSock->SetSockConnected(false);
    m_tcpSock->Close();
    ClearShellText();
    m_capturePart->DropGrabSession();
    m_attemptingLogin = false;
    m_loginGraceTimer->stop();
    emit Refresh();
    m_parametersLoaded = false;

    const int code = socket->LastErrorCode();
    // An adapter address that went away between the check and the bind fails
    // the bind: worth another try, which goes unbound while it is gone.
    if (code != TCPSocketPlus::LostConnection && code != TCPSocketPlus::NameResolutionFailed
        && code != TCPSocketPlus::InvalidPort)
        return; // stays down until something writes to it
    if (code == TCPSocketPlus::NameResolutionFailed) {
        m_noReconnectTimer = false;
        if (!m_staggeredReconnect)
            m_reConnectTimer->setInterval(m_timings.NameResolutionReconnectMs);
    }
    m_disconnectedTimer->start();
    // Replace the socket; the old one goes from the event loop, never from
    // inside its own signal.
    TCPSocketPlus* old = m_tcpSock;
    old->disconnect(this);
    old->deleteLater();
    CreateTCPSocket();
}

void KSNDevice::BoxDisconnectedTimerAction()
{
    m_parametersLoaded = false;
    emit BoxDisconnected();
    if (m_noReconnectTimer || m_doNotReconnect || m_closed)
        return;
    m_reConnectTimer->setInterval(m_timings.FirstReconnectMs);
    m_reConnectTimer->start();
}

void KSNDevice::ReconnectTimerAction()
{
    emit Refresh();
    StartAttemptTimer();
    if (m_closed)
        return;
    m_reConnectTimer->setInterval(m_timings.NextReconnectPeriod(m_reConnectTimer->interval()));
}

void KSNDevice::AttemptLoginTimerEvent()
{
    emit BoxLoginAttempt();
}

void KSNDevice::Initialize(const QString& address, const QString& mask, const QString& gateway,
    const QVariant& switchPort, int port, bool transmitter)
{
    m_p.TX = transmitter;
    m_p.IPAddress = address;
    m_p.SubnetMask = mask;
    m_p.Gateway = gateway;
    m_switchPort = switchPort;
    m_telnetPort = port;
    ConnectToBox(m_timings.ShellPort);
}

bool KSNDevice::AttemptConnection()
{
    // A live session is not torn down for a new attempt.
    if (m_tcpSock && m_tcpSock->SockConnected())
        return true;
    ConnectToBox(m_timings.ShellPort);
    return false;
}

bool KSNDevice::Connect()
{
    m_attemptingLogin = true;
    m_attemptLoginTimer->start();
    const bool result = AttemptConnection();
    if (!result) {
        m_attemptingLogin = false;
        m_disconnectedTimer->start();
    } else {
        m_reConnectTimer->stop();
        m_reConnectTimer->setInterval(m_timings.ReconnectLadderMs.value(1, 15000));
    }
    return result;
}

void KSNDevice::SoftDisconnection()
{
    m_softDisconnect = true;
    m_noReconnectTimer = true;
    m_doNotReconnect = true;
    if (m_tcpSock)
        m_tcpSock->disconnectFromHost();
    m_connected = false;
    m_sessionUp = false;
}

void KSNDevice::DoClose()
{
    if (m_closed)
        return;
    m_closed = true;
    // The transfer is told to end first, so the wait below is short.
    m_uploads->Close();
    // Queued work never starts; a running item is asked to end and waited for
    // a bounded time (its posted calls are dropped: the device is closed).
    CancelWork(m_timings.CloseWaitMs);
    // Every timer and deferred call stops: nothing may touch the closed device.
    // Each part stops the timers it owns; the device's own are its children.
    for (DevicePart* part : findChildren<DevicePart*>(Qt::FindDirectChildrenOnly))
        part->Close();
    for (QTimer* timer : findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
    // A read in progress ends without its continuation; none waits its turn.
    m_waitThen = nullptr;
    m_waitReady = nullptr;
    m_readQueue.clear();
    m_readRunning = false;
    m_timingWaiters.clear();
    m_noReconnectTimer = true;
    m_doNotReconnect = true;
    if (m_nameLookupId >= 0)
        QHostInfo::abortHostLookup(m_nameLookupId);
    m_nameLookupId = -1;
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
    emit BoxDisconnected();
}

void KSNDevice::ResetShellSession()
{
    if (m_tcpSock && m_tcpSock->SockConnected())
        m_tcpSock->ResetConnection();
}
