#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "app/NetworkAdapter.h"

// Stateless helpers shared by every subsystem.
namespace ExtensionMethods {

// Dotted mask for a prefix length 1..32; empty text otherwise.
QString GetSubnetMask(int prefixLength);
// Prefix length of a dotted mask exactly as the table writes it; 0 otherwise.
int GetNetworkBits(const QString& mask);
// a.b.c.d as a 32-bit value; parts above 255 carry. nullopt for fewer than four
// parts or a part that is no unsigned 32-bit decimal.
std::optional<quint32> GetUInt32ValueofIP(const QString& address);
// nullopt when any of the three texts is no address.
std::optional<bool> CheckIfIPsInSameNetwork(const QString& a, const QString& b, const QString& mask);
// First adapter whose own subnet holds the address. Adapters without a usable
// IPv4 address or mask are skipped; a malformed device address gives nullopt.
std::optional<NetworkAdapter> GetNIC(const QString& address, int deviceNetworkInterface,
                                     const NetworkAdapterList& adapters);
std::optional<NetworkAdapter> GetNIC(const QString& address, int deviceNetworkInterface);

// The user's application-data folder ($XDG_DATA_HOME, else ~/.local/share).
QString ApplicationDataFolder();
// <application data>/Brimvale/<name>, creating missing folders with mode 0700.
// Empty text when the folder is not there afterwards.
QString CreateQRLPrefsFolder(const QString& name);

} // namespace ExtensionMethods
