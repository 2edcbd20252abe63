#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/NetworkAdapter.h"
#include "device/session/ShellLine.h"

// A shell line of a test's own, for a device part made without its device: it
// keeps the texts written, holds the pending text the test gives it, reports
// the state and addresses it is told, and counts the connects and resets asked
// of it. No socket; lives on the test's thread.
class RecordingShellLine final : public ShellLine
{
public:
    RecordingShellLine() = default;

    // --- what the test sets
    // Connected, Connected1 and SocketConnected all follow it; so does
    // ShellAnswered, unless the test says otherwise.
    void SetConnected(bool connected) { m_connected = connected; }
    // A session whose shell has not answered (a hung login, bytes no shell sends).
    void SetSilentShell(bool silent) { m_silentShell = silent; }
    // Text arriving from the extender: reads see it from now on.
    void Arrive(const QByteArray& text) { m_pending += text; }
    void SetMyNIC(const std::optional<NetworkAdapter>& nic) { m_nic = nic; }
    void SetShellAddress(const QString& address) { m_shellAddress = address; }
    void SetShellLocalAddress(const QString& address) { m_localAddress = address; }
    void SetPicturePeers(const QList<QHostAddress>& peers) { m_peers = peers; }

    // --- what the part did
    QStringList Written() const { return m_written; }
    QByteArray Pending() const { return m_pending; }
    int ConnectRequests() const { return m_connectRequests; }
    QStringList Resets() const { return m_resets; }

    // --- ShellLine
    bool Write(const QString& text) override;
    QByteArray ReadAll() override;
    QByteArray Lookahead() override;
    void Purge() override { m_pending.clear(); }
    void SetScanFrom(qsizetype from) override { m_scanFrom = from; }
    void ConnectNow() override { ++m_connectRequests; }
    void ResetShellSession(const QString& reason) override { m_resets.append(reason); }
    bool Connected() const override { return m_connected; }
    std::optional<bool> Connected1() const override { return m_connected; }
    bool SocketConnected() const override { return m_connected; }
    bool ShellAnswered() const override { return m_connected && !m_silentShell; }
    std::optional<NetworkAdapter> MyNIC() const override { return m_nic; }
    QString ShellAddress() const override { return m_shellAddress; }
    QString ShellLocalAddress() const override { return m_localAddress; }
    QList<QHostAddress> PicturePeers() const override { return m_peers; }

private:
    bool m_connected = false;
    bool m_silentShell = false;
    QStringList m_written;
    QByteArray m_pending;
    qsizetype m_scanFrom = 0;
    int m_connectRequests = 0;
    QStringList m_resets;
    std::optional<NetworkAdapter> m_nic;
    QString m_shellAddress;
    QString m_localAddress;
    QList<QHostAddress> m_peers;
};
