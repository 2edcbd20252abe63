/*
 * Builds the video wall's shell lines from a wall entry or from typed figures. Every figure is
 * checked as decimal before any line is built, and the first one that fails gives a refusal naming
 * it. A missing or malformed wall gives the one lookup refusal, whose Argument is "Walls". Each
 * success is a Send with the lines built.
 */
#include "device/VideoWallCommands.h"

#include "device/ShellArgument.h"

const QString VideoWallCommands::LookupFailedMessage
    = QStringLiteral("Exception Error in Setting VIdeo Wall.");
const QString VideoWallCommands::LookupArgument = QStringLiteral("Walls");

namespace {

// Used for every way the lookup can fail: no walls, no names, an unknown or non-map entry, a
// missing key, or a size or position that is not a pair.
CommandResult LookupFailed()
{
    CommandResult result;
    result.Ok = false;
    result.Argument = VideoWallCommands::LookupArgument;
    result.Message = VideoWallCommands::LookupFailedMessage;
    return result;
}

// A pair's two figures as texts, or nothing when the value is no pair.
std::optional<std::pair<QString, QString>> Pair(const QVariant& value)
{
    // Only a QVariantList counts as a pair. Any other type, or a list whose length is not 2, gives
    // nothing, and On then treats the wall as not found.
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 2)
        return std::nullopt;
    return std::pair { list.at(0).toString(), list.at(1).toString() };
}

CommandResult NotDecimal(const QString& argument, const QString& value)
{
    return CommandResult::Refused(argument, value, QStringLiteral("is not a decimal number."));
}

} // namespace

QString VideoWallCommands::OffLine()
{
    return QStringLiteral("e e_vw_enable_0_0_x_x");
}

CommandResult VideoWallCommands::On(const std::optional<QVariantMap>& walls, const QStringList& wallNames)
{
    if (!walls || wallNames.isEmpty())
        return LookupFailed();
    // Only the last name is looked up; any earlier names are ignored.
    const auto found = walls->constFind(wallNames.constLast());
    if (found == walls->cend() || found->typeId() != QMetaType::QVariantMap)
        return LookupFailed();
    const QVariantMap entry = found->toMap();
    if (!entry.contains(QStringLiteral("ImageSize")) || !entry.contains(QStringLiteral("ImagePosition"))
        || !entry.contains(QStringLiteral("TearingDelay")))
        return LookupFailed();
    const auto size = Pair(entry.value(QStringLiteral("ImageSize")));
    const auto position = Pair(entry.value(QStringLiteral("ImagePosition")));
    if (!size || !position)
        return LookupFailed();
    const QString delay = entry.value(QStringLiteral("TearingDelay")).toString();

    // The figures are checked in this order, so a size of ("a", "b") is refused as "ImageSize
    // left" with the value "a".
    const std::pair<QString, QString> figures[] = {
        { QStringLiteral("ImageSize left"), size->first },
        { QStringLiteral("ImageSize right"), size->second },
        { QStringLiteral("ImagePosition left"), position->first },
        { QStringLiteral("ImagePosition right"), position->second },
    };
    for (const auto& [name, figure] : figures) {
        if (!ShellArgument::IsDecimal(figure))
            return NotDecimal(name, figure);
    }
    // For example, a size of (2, 3) and a position of (1, 0) give "e e_vw_enable_2_3_1_0".
    QStringList lines { QStringLiteral("e e_vw_enable_") + size->first + QLatin1Char('_') + size->second
        + QLatin1Char('_') + position->first + QLatin1Char('_') + position->second };
    // The delay line is added only when the first size figure's leading number is above 0. A size
    // of ("0", "4") sends the enable line alone and never checks TearingDelay; a size of ("2",
    // "2") with delay 5 adds "e e_vw_delay_kick_5".
    if (ShellArgument::LeadingNumber(size->first) > 0) {
        if (!ShellArgument::IsDecimal(delay))
            return NotDecimal(QStringLiteral("TearingDelay"), delay);
        lines << QStringLiteral("e e_vw_delay_kick_") + delay;
    }
    return CommandResult::Send(lines);
}

CommandResult VideoWallCommands::TearDelay(const QString& delay)
{
    if (!ShellArgument::IsDecimal(delay))
        return NotDecimal(QStringLiteral("Tear delay"), delay);
    return CommandResult::Send({ QStringLiteral("e e_vw_delay_kick_") + delay });
}

CommandResult VideoWallCommands::FrameAndBezel(
    const QString& first, const QString& second, const QString& third, const QString& fourth)
{
    const std::pair<QString, QString> figures[] = {
        { QStringLiteral("First figure"), first },
        { QStringLiteral("Second figure"), second },
        { QStringLiteral("Third figure"), third },
        { QStringLiteral("Fourth figure"), fourth },
    };
    for (const auto& [name, figure] : figures) {
        if (!ShellArgument::IsDecimal(figure))
            return NotDecimal(name, figure);
    }
    // For example, the figures 10, 10, 5 and 5 give "e e_vw_moninfo_10_10_5_5".
    return CommandResult::Send({ QStringLiteral("e e_vw_moninfo_") + first + QLatin1Char('_') + second
        + QLatin1Char('_') + third + QLatin1Char('_') + fourth });
}
