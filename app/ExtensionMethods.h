#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <QStringList>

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

// A screen as the window helpers see it: its whole area and the part the
// system leaves to windows, in global desktop coordinates.
struct ScreenArea
{
    QRect Geometry;
    QRect Available;
};

// Index of the screen holding the largest share of the window (its position
// and content size); the first screen holding all of it wins at once. -1 for a
// window of no area, no screens or a window on none of them.
int GetScreenIndex(const QRect& window, const QList<ScreenArea>& screens);
// Screen index for GetScreenIndex's result: 0 when it is negative.
int GetScreen(const QRect& window, const QList<ScreenArea>& screens);
// Outer bounds of a window taller (wider) than the main screen's available
// area, pulled onto its own screen's available area; the bounds unchanged otherwise.
QRect CheckWindowHeight(const QRect& bounds, const ScreenArea& mainScreen, const ScreenArea& ownScreen);
QRect CheckWindowWidth(const QRect& bounds, const ScreenArea& mainScreen, const ScreenArea& ownScreen);
// Pixels callers allow for a title bar.
int TItleBarHeight();

QString JoinArray(const QStringList& texts, const QString& separator);
// The values in the container's iteration order; the keys are dropped.
template <typename Key, typename Value>
QList<Value> Values(const QHash<Key, Value>& dictionary)
{
    return dictionary.values();
}
template <typename Key, typename Value>
QList<Value> Values(const QMap<Key, Value>& dictionary)
{
    return dictionary.values();
}

// The user's application-data folder ($XDG_DATA_HOME, else ~/.local/share).
QString ApplicationDataFolder();
// <application data>/Brimvale/<name>, creating missing folders with mode 0700.
// Empty text when the folder is not there afterwards; problem (when given)
// then names the folder that could not be made and why.
QString CreateQRLPrefsFolder(const QString& name, QString* problem = nullptr);

} // namespace ExtensionMethods
