/*
 * Lists each IPv4 address of every adapter that is up, passing over adapters that are down and all
 * non-IPv4 addresses.
 */
#include "app/NetworkAdapter.h"

#include <QNetworkInterface>

NetworkAdapterList SystemNetworkAdapters()
{
    NetworkAdapterList rows;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            NetworkAdapter row;
            row.Name = iface.name();
            // Index counts rows, not adapters: eth0 with two IPv4 addresses and then wlan0 with
            // one give 0, 1 and 2.
            row.Index = int(rows.size());
            row.IPAddress = entry.ip().toString();
            row.SubnetMask = entry.netmask().toString();
            rows.append(row);
        }
    }
    return rows;
}
