/*
 * Forwards KSNDevice's shell-session reads, setters and actions to the KSNDeviceSession that
 * m_session points at, so the device's callers reach the session through the device's own names.
 * No state is held here: each call reads or changes the session's state directly and returns the
 * session's answer unchanged. Every method except IsSafeCommand dereferences m_session, so the
 * device must set it before any of them runs. Some names differ from the session's:
 * ShellSocketOpen asks SocketConnected, and SetShellScanFrom calls SetScanFrom.
 */
#include "device/KSNDeviceSessionNames.h"

#include <utility>

#include "device/KSNDeviceSession.h"

std::optional<NetworkAdapter> KSNDeviceSessionNames::MyNIC() const
{
    return m_session->MyNIC();
}

void KSNDeviceSessionNames::SetMyNIC(const std::optional<NetworkAdapter>& nic)
{
    m_session->SetMyNIC(nic);
}

int KSNDeviceSessionNames::TelnetPort() const
{
    return m_session->TelnetPort();
}

std::optional<bool> KSNDeviceSessionNames::Connected1() const
{
    return m_session->Connected1();
}

bool KSNDeviceSessionNames::AttemptingLogin() const
{
    return m_session->AttemptingLogin();
}

bool KSNDeviceSessionNames::LoggedIn() const
{
    return m_session->LoggedIn();
}

bool KSNDeviceSessionNames::DidLogin() const
{
    return m_session->DidLogin();
}

int KSNDeviceSessionNames::ReconnectAttempts() const
{
    return m_session->ReconnectAttempts();
}

bool KSNDeviceSessionNames::NoReconnectTimer() const
{
    return m_session->NoReconnectTimer();
}

// The flag is stored in the session, so later reads through NoReconnectTimer see it.
void KSNDeviceSessionNames::SetNoReconnectTimer(bool value)
{
    m_session->SetNoReconnectTimer(value);
}

bool KSNDeviceSessionNames::DoNOTreconnect() const
{
    return m_session->DoNOTreconnect();
}

bool KSNDeviceSessionNames::StaggeredReconnect() const
{
    return m_session->StaggeredReconnect();
}

void KSNDeviceSessionNames::SetStaggeredReconnect(bool value)
{
    m_session->SetStaggeredReconnect(value);
}

bool KSNDeviceSessionNames::SoftDisconnect() const
{
    return m_session->SoftDisconnect();
}

bool KSNDeviceSessionNames::AttemptPort24Connection() const
{
    return m_session->AttemptPort24Connection();
}

void KSNDeviceSessionNames::SetAttemptPort24Connection(bool value)
{
    m_session->SetAttemptPort24Connection(value);
}

QStringList KSNDeviceSessionNames::QueuedWriteData() const
{
    return m_session->QueuedWriteData();
}

bool KSNDeviceSessionNames::ConnectionAttemptPending() const
{
    return m_session->ConnectionAttemptPending();
}

bool KSNDeviceSessionNames::ReconnectPending() const
{
    return m_session->ReconnectPending();
}

// The period is that of the reconnect ladder's next step, which matters while ReconnectPending is
// true.
int KSNDeviceSessionNames::ReconnectPeriodMs() const
{
    return m_session->ReconnectPeriodMs();
}

QString KSNDeviceSessionNames::ShellBindAddress() const
{
    return m_session->ShellBindAddress();
}

QString KSNDeviceSessionNames::ShellLocalAddress() const
{
    return m_session->ShellLocalAddress();
}

QString KSNDeviceSessionNames::ShellAddress() const
{
    return m_session->ShellAddress();
}

QList<QHostAddress> KSNDeviceSessionNames::ExtenderAddresses() const
{
    return m_session->ExtenderAddresses();
}

bool KSNDeviceSessionNames::IsExtenderAddress(const QHostAddress& peer) const
{
    // Besides the extender's known addresses, the session also accepts the peer of its current
    // shell session while that session is connected to the extender.
    return m_session->IsExtenderAddress(peer);
}

QString KSNDeviceSessionNames::MissingAdapterAddress() const
{
    return m_session->MissingAdapterAddress();
}

qint64 KSNDeviceSessionNames::ShellPendingBytes() const
{
    return m_session->ShellPendingBytes();
}

qint64 KSNDeviceSessionNames::ShellBytesDropped() const
{
    return m_session->ShellBytesDropped();
}

void KSNDeviceSessionNames::SetSelectedNICPairHandler(SelectedNICPairHandler handler)
{
    // The handler is moved into the session, and this object keeps no copy of it.
    m_session->SetSelectedNICPairHandler(std::move(handler));
}

void KSNDeviceSessionNames::SetKSNNetworkPairHandler(KSNNetworkPairHandler handler)
{
    m_session->SetKSNNetworkPairHandler(std::move(handler));
}

// The session does nothing here if a reconnect is already scheduled.
void KSNDeviceSessionNames::ConnectNow()
{
    m_session->ConnectNow();
}

bool KSNDeviceSessionNames::Write(const QString& text)
{
    // The session's result is passed back unchanged, for example false for a text holding a
    // carriage return.
    return m_session->Write(text);
}

bool KSNDeviceSessionNames::IsSafeCommand(const QString& text)
{
    // Static: it needs no session, so it works even before m_session is set.
    return KSNDeviceSession::IsSafeCommand(text);
}

QByteArray KSNDeviceSessionNames::ReadAll()
{
    return m_session->ReadAll();
}

void KSNDeviceSessionNames::Poll()
{
    m_session->Poll();
}

void KSNDeviceSessionNames::Purge()
{
    m_session->Purge();
}

QByteArray KSNDeviceSessionNames::Lookahead()
{
    return m_session->Lookahead();
}

bool KSNDeviceSessionNames::Connect()
{
    return m_session->Connect();
}

void KSNDeviceSessionNames::SoftDisconnection()
{
    m_session->SoftDisconnection();
}

QList<QHostAddress> KSNDeviceSessionNames::PicturePeers() const
{
    return m_session->PicturePeers();
}

void KSNDeviceSessionNames::ResetShellSession(const QString& reason)
{
    m_session->ResetShellSession(reason);
}

bool KSNDeviceSessionNames::ShellSocketOpen() const
{
    // Asks whether the socket is open to the extender, which is what a read needs in order to
    // wait.
    return m_session->SocketConnected();
}

void KSNDeviceSessionNames::SetShellScanFrom(qsizetype from)
{
    // A value above 0 makes the reads and steps look at the pending text from that offset on, and
    // 0 makes them look from its start.
    m_session->SetScanFrom(from);
}

void KSNDeviceSessionNames::ConnectToBox(int port)
{
    // The port is the telnet port to try, for example 23 first and then 24.
    m_session->ConnectToBox(port);
}

bool KSNDeviceSessionNames::AttemptConnection()
{
    return m_session->AttemptConnection();
}
