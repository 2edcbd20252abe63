#pragma once

#include <QList>
#include <QString>

// One local IPv4 address of a network adapter. An adapter with several IPv4
// addresses gives one row per address; rows keep the system's order.
struct NetworkAdapter
{
    QString Name; // system name, e.g. "eth0"
    int Index = -1; // row in the system's list
    QString IPAddress; // dotted IPv4 text
    QString SubnetMask; // dotted IPv4 text

    bool operator==(const NetworkAdapter&) const = default;
};

using NetworkAdapterList = QList<NetworkAdapter>;

// Rows for every up adapter's IPv4 addresses, in system order.
NetworkAdapterList SystemNetworkAdapters();
