#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/NetworkAdapter.h"

class QHostInfo;

// Where a device's extender is: the address its sessions go to, what its host
// name resolved to, whether the chosen adapter can reach it, and which peers
// count as the extender's. Owned by the device's shell session; lives on the
// device's thread.
class ExtenderAddressing final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExtenderAddressing)

public:
    // configured gives the extender's address as set (empty while it is cleared).
    ExtenderAddressing(std::function<QString()> configured, QObject* parent);
    ~ExtenderAddressing() override;

    // The configured address, or while that is cleared (Reset, link-local
    // Reboot) the address last reached.
    QString ShellAddress() const;
    void SetReachedAddress(const QString& address);

    // False for loopback towards an extender that is not on loopback, and for an
    // address no longer on this machine (AdapterMissing tells it once).
    bool AdapterUsableFor(const NetworkAdapter& nic, const QString& target);
    // That address while it is missing; empty otherwise.
    QString MissingAdapterAddress() const { return m_missingAdapterAddress; }

    // A literal target is its own address; a name is looked up afresh (its
    // address may have moved), ending a lookup still running.
    void Resolve(const QString& target);
    QList<QHostAddress> ResolvedAddresses() const { return m_resolvedAddresses; }

    // sessionPeer: the peer of the shell session when that is connected to
    // ShellAddress, which counts while a name's lookup is still running.
    bool IsExtenderAddress(const QHostAddress& peer, const std::optional<QHostAddress>& sessionPeer) const;
    QList<QHostAddress> PicturePeers(const std::optional<QHostAddress>& sessionPeer) const;

    // Ends a running lookup; no answer is taken any more.
    void Close();

signals:
    void AdapterMissing(const QString& address, const QString& target);

private slots:
    // The answer to Resolve's lookup. Connected by name on purpose: the functor
    // form leaks its slot object when the lookup is aborted or the receiver
    // goes first (Qt 6.4).
    void ExtenderNameLookedUp(const QHostInfo& info);

private:
    void AbortLookup();

    std::function<QString()> m_configured;
    QString m_reachedAddress;
    QString m_missingAdapterAddress;
    QList<QHostAddress> m_resolvedAddresses;
    int m_nameLookupId = -1;
    bool m_closed = false;
};
