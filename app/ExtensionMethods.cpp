/*
 * Helpers for IPv4 arithmetic, adapter lookup, private settings folders and window placement.
 * Addresses parse into 32-bit values and masks come from prefix lengths. Two addresses share a
 * network when every bit in which they differ lies outside the mask, and GetNIC uses this to pick
 * an adapter. Screen helpers measure how much of a window each screen covers, and clamp windows
 * larger than the main screen's available area.
 */
#include "app/ExtensionMethods.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace ExtensionMethods {

QString GetSubnetMask(int prefixLength)
{
    if (prefixLength < 1 || prefixLength > 32)
        return {};
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. For prefix 24,
    // 0xFFFFFFFF >> 24 is 0xFF, and inverting it gives 0xFFFFFF00, which is 255.255.255.0.
    const quint32 value = prefixLength == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

int GetNetworkBits(const QString& mask)
{
    for (int n = 1; n <= 32; ++n) {
        if (GetSubnetMask(n) == mask)
            return n;
    }
    return 0;
}

std::optional<quint32> GetUInt32ValueofIP(const QString& address)
{
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() < 4)
        return std::nullopt;
    quint64 value = 0;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        // Digits only: no sign, no blanks, nothing locale-dependent.
        if (part.isEmpty())
            return std::nullopt;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        const quint32 p = part.toUInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        value += quint64(p) << (8 * (3 - i));
    }
    return quint32(value & 0xFFFFFFFFu);
}

std::optional<bool> CheckIfIPsInSameNetwork(const QString& a, const QString& b, const QString& mask)
{
    const auto va = GetUInt32ValueofIP(a);
    const auto vb = GetUInt32ValueofIP(b);
    const auto vm = GetUInt32ValueofIP(mask);
    if (!va || !vb || !vm)
        return std::nullopt;
    return ((*va ^ *vb) & *vm) == 0;
}

std::optional<NetworkAdapter> GetNIC(const QString& address, int /*deviceNetworkInterface*/,
                                     const NetworkAdapterList& adapters)
{
    if (adapters.isEmpty())
        return std::nullopt;
    if (!GetUInt32ValueofIP(address))
        return std::nullopt;
    // The interface number is ignored. Adapters are tried in list order, and the first one on the
    // same network wins.
    for (const NetworkAdapter& adapter : adapters) {
        const auto same = CheckIfIPsInSameNetwork(adapter.IPAddress, address, adapter.SubnetMask);
        if (!same)
            continue; // no usable IPv4 address or mask on this adapter
        if (*same)
            return adapter;
    }
    return std::nullopt;
}

std::optional<NetworkAdapter> GetNIC(const QString& address, int deviceNetworkInterface)
{
    return GetNIC(address, deviceNetworkInterface, SystemNetworkAdapters());
}

QString ApplicationDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

namespace {
bool EnsurePrivateFolder(const QString& path, QString* problem)
{
    // A path that exists but is not a folder falls through to mkdir, which fails and reports its
    // error. If another process creates the folder between the check and mkdir, the second isDir
    // test still counts it as success.
    if (QFileInfo(path).isDir())
        return true; // existing folders keep their permissions
    // The settings decide which hosts get the root login: keep them private.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !QFileInfo(path).isDir()) {
        if (problem)
            *problem = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}
} // namespace

QString CreateQRLPrefsFolder(const QString& name, QString* problem)
{
    const QString base = ApplicationDataFolder();
    if (base.isEmpty() || name.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("No folder for application data is known.");
        return {};
    }
    QDir().mkpath(base);
    const QString maker = QDir(base).filePath(QStringLiteral("Brimvale"));
    // Both levels get owner-only access, but only when they are newly created.
    if (!EnsurePrivateFolder(maker, problem))
        return {};
    const QString inner = QDir(maker).filePath(name);
    if (!EnsurePrivateFolder(inner, problem))
        return {};
    return inner;
}

} // namespace ExtensionMethods

namespace {
Q_LOGGING_CATEGORY(lcScreens, "vantrel.screens", QtInfoMsg)
} // namespace

namespace ExtensionMethods {

int GetScreenIndex(const QRect& window, const QList<ScreenArea>& screens)
{
    qCDebug(lcScreens, "Getting Screen Index");
    // The product is 64-bit so that large windows cannot overflow it.
    const qint64 area = qint64(window.width()) * window.height();
    if (window.width() < 1 || window.height() < 1)
        return -1;
    qCDebug(lcScreens, "Set things up");
    // Share of the window per screen; ties keep the earlier screen.
    double bestShare = 0;
    int bestIndex = -1;
    for (int i = 0; i < screens.size(); ++i) {
        qCDebug(lcScreens, "Checking Screens");
        const QRect& screen = screens.at(i).Geometry;
        qCDebug(lcScreens, "Got a screen");
        // The window's edges are translated into this screen's coordinates and then clipped to its
        // width and height; what remains is the overlap.
        qint64 left = qint64(window.x()) - screen.x();
        qint64 right = left + window.width();
        qint64 top = qint64(window.y()) - screen.y();
        qint64 bottom = top + window.height();
        left = qMax<qint64>(left, 0);
        right = qMin<qint64>(right, screen.width());
        top = qMax<qint64>(top, 0);
        bottom = qMin<qint64>(bottom, screen.height());
        if (left < right && top < bottom) {
            const qint64 overlap = (bottom - top) * (right - left);
            // A window lying wholly on one screen returns at once. Otherwise, with 300 of 1000
            // pixels on screen 0 and 700 on screen 1, screen 1 is chosen.
            if (overlap == area)
                return i;
            const double share = double(overlap) / double(area);
            if (share > bestShare) {
                bestShare = share;
                bestIndex = i;
            }
        }
    }
    qCDebug(lcScreens, "Return the screen index");
    return bestIndex;
}

int GetScreen(const QRect& window, const QList<ScreenArea>& screens)
{
    qCDebug(lcScreens, "Grabbing ScreenIndex");
    const int index = GetScreenIndex(window, screens);
    qCDebug(lcScreens, "Got ScreenIndex");
    // A window that overlaps no screen, or is empty, falls back to the first screen.
    if (index < 0) {
        qCDebug(lcScreens, "Returning Screen(0)");
        return 0;
    }
    qCDebug(lcScreens, "Returning Another Screen.");
    return index;
}

QRect CheckWindowHeight(const QRect& bounds, const ScreenArea& mainScreen, const ScreenArea& ownScreen)
{
    // For example, an available area at y 30 on a screen at y 0 with available height 1050 gives
    // top 30 and height 1020.
    if (bounds.height() <= mainScreen.Available.height())
        return bounds;
    // Less the available area's offset within its screen, so a screen away
    // from the desktop's origin never yields a zero or negative height.
    const int offset = ownScreen.Available.y() - ownScreen.Geometry.y();
    return QRect(bounds.x(), ownScreen.Available.y(), bounds.width(), ownScreen.Available.height() - offset);
}

QRect CheckWindowWidth(const QRect& bounds, const ScreenArea& mainScreen, const ScreenArea& ownScreen)
{
    qCDebug(lcScreens, "CheckWindowWidth Start");
    if (bounds.width() <= mainScreen.Available.width())
        return bounds;
    qCDebug(lcScreens, "Inside If Block");
    // The same offset rule as for height, applied along x.
    const int offset = ownScreen.Available.x() - ownScreen.Geometry.x();
    const QRect r(ownScreen.Available.x(), bounds.y(), ownScreen.Available.width() - offset, bounds.height());
    qCDebug(lcScreens, "Set the Window Bounds");
    return r;
}

int TItleBarHeight()
{
    return 50;
}

QString JoinArray(const QStringList& texts, const QString& separator)
{
    return texts.join(separator);
}

} // namespace ExtensionMethods
