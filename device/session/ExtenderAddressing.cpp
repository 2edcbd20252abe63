/*
 * Keeps one device's extender addresses. ShellAddress prefers the configured address and falls
 * back to the one last reached. Resolve fills m_resolvedAddresses at once for a literal, or
 * through an asynchronous host lookup for a name. IsExtenderAddress and PicturePeers read those
 * results, and Close ends lookups for good.
 */
#include "device/session/ExtenderAddressing.h"

#include <algorithm>
#include <utility>

#include <QHostInfo>
#include <QNetworkInterface>

ExtenderAddressing::ExtenderAddressing(std::function<QString()> configured, QObject* parent)
    : QObject(parent)
    , m_configured(std::move(configured))
{
}

ExtenderAddressing::~ExtenderAddressing() = default;

QString ExtenderAddressing::ShellAddress() const
{
    const QString address = m_configured();
    return address.isEmpty() ? m_reachedAddress : address;
}

void ExtenderAddressing::SetReachedAddress(const QString& address)
{
    m_reachedAddress = address;
}

bool ExtenderAddressing::AdapterUsableFor(const NetworkAdapter& nic, const QString& target)
{
    const QHostAddress local(nic.IPAddress);
    if (local.isNull())
        return false;
    if (local.isLoopback() && !QHostAddress(target).isLoopback())
        return false;
    // Loopback passes without a check; any other adapter's address must still be one of this
    // machine's.
    if (local.isLoopback() || QNetworkInterface::allAddresses().contains(local)) {
        m_missingAdapterAddress.clear();
        return true;
    }
    // AdapterMissing fires once per missing address, and the clearing at a usable check arms it
    // again.
    if (m_missingAdapterAddress != nic.IPAddress) {
        m_missingAdapterAddress = nic.IPAddress;
        emit AdapterMissing(nic.IPAddress, target);
    }
    return false;
}

void ExtenderAddressing::Resolve(const QString& target)
{
    AbortLookup();
    const QHostAddress literal(target);
    if (!literal.isNull() || target.isEmpty()) {
        // An empty target leaves no resolved address.
        m_resolvedAddresses = literal.isNull() ? QList<QHostAddress>() : QList<QHostAddress> { literal };
        return;
    }
    if (m_closed)
        return;
    // The shell socket resolves the name on its own, and a name that resolves
    // to nothing takes the socket's name-resolution path.
    m_nameLookupId = QHostInfo::lookupHost(target, this, SLOT(ExtenderNameLookedUp(QHostInfo)));
}

void ExtenderAddressing::ExtenderNameLookedUp(const QHostInfo& info)
{
    if (m_closed || info.lookupId() != m_nameLookupId)
        return;
    m_nameLookupId = -1;
    // An answer is taken only while the shell address is still the name that was looked up, so a
    // lookup overtaken by a new address is ignored.
    if (info.error() == QHostInfo::NoError && ShellAddress() == info.hostName())
        m_resolvedAddresses = info.addresses();
}

bool ExtenderAddressing::IsExtenderAddress(
    const QHostAddress& peer, const std::optional<QHostAddress>& sessionPeer) const
{
    const auto same = [&peer](const QHostAddress& address) {
        // Comparing with ConvertV4MappedToIPv4 lets an IPv4-mapped IPv6 peer match its IPv4
        // address.
        return address.isEqual(peer, QHostAddress::ConvertV4MappedToIPv4);
    };
    if (peer.isNull())
        return false;
    // A literal shell address is the only one that counts: the resolved addresses and the session
    // peer are not consulted.
    if (const QHostAddress literal(ShellAddress()); !literal.isNull())
        return same(literal);
    if (std::any_of(m_resolvedAddresses.cbegin(), m_resolvedAddresses.cend(), same))
        return true;
    return sessionPeer && same(*sessionPeer);
}

QList<QHostAddress> ExtenderAddressing::PicturePeers(const std::optional<QHostAddress>& sessionPeer) const
{
    if (const QHostAddress literal(ShellAddress()); !literal.isNull())
        return { literal };
    QList<QHostAddress> peers = m_resolvedAddresses;
    if (sessionPeer)
        peers.append(*sessionPeer);
    return peers;
}

void ExtenderAddressing::Close()
{
    m_closed = true;
    AbortLookup();
}

void ExtenderAddressing::AbortLookup()
{
    if (m_nameLookupId >= 0)
        QHostInfo::abortHostLookup(m_nameLookupId);
    // The id is reset so that any late answer fails ExtenderNameLookedUp's id check.
    m_nameLookupId = -1;
}
