#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "device/CommandResult.h"

// Shell lines of the video wall. A wall is an entry of the device's Walls: a
// QVariantMap with "ImageSize" and "ImagePosition" (each a pair: a QVariantList
// of two figures) and "TearingDelay". Figures and delays must be decimal numbers.
class VideoWallCommands final
{
public:
    // The message of a wall that cannot be looked up.
    static const QString LookupFailedMessage;
    static const QString LookupArgument; // the Argument of that refusal

    static QString OffLine(); // "e e_vw_enable_0_0_x_x"
    // The wall named by the last of wallNames: its enable line, and its delay
    // line when the first size figure is above 0.
    static CommandResult On(const std::optional<QVariantMap>& walls, const QStringList& wallNames);
    static CommandResult TearDelay(const QString& delay);
    static CommandResult FrameAndBezel(
        const QString& first, const QString& second, const QString& third, const QString& fourth);

    VideoWallCommands() = delete;
};
