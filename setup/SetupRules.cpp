/*
 * Holds the limits and layout arithmetic for the setup sheet. It caps device and column counts
 * with matching messages, sizes and places the sheet on screen, checks typed IPv4 addresses and
 * undoes SafeField's comma swap for display.
 */
#include "setup/SetupRules.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace SetupRules {

QString TooManyDevicesMessage()
{
    return QStringLiteral("At most %1 devices can be set up; the number of devices was set to %1.")
        .arg(MaxSheetDevices);
}

QString TooManyColumnsMessage()
{
    return QStringLiteral("At most %1 columns can be set up; the number of columns was set to %1.")
        .arg(MaxColumns);
}

int SheetRowsFor(int count, qsizetype deviceLines)
{
    // Example: a stored count of 3 with 5 device lines gives 5 rows; either number above
    // MaxSheetDevices gives MaxSheetDevices.
    return int(std::clamp<qsizetype>(std::max<qsizetype>(count, deviceLines), 0, MaxSheetDevices));
}

QString DeviceLinesBeyondSheetMessage(qsizetype deviceLines)
{
    if (deviceLines <= MaxSheetDevices)
        return {};
    return QStringLiteral("The settings file lists %1 devices. %2 Only the first %3 are shown, and OK saves "
                          "only those.")
        .arg(QString::number(deviceLines), TooManyDevicesMessage(), QString::number(MaxSheetDevices));
}

int CanvasHeightFor(int rowIndex)
{
    return rowIndex * RowPitch + 45;
}

int ClampColumns(int columns, int devices)
{
    // Fewer devices than columns shrink the columns to the device count, and 0 devices is then
    // lifted to 1. Example: 8 columns and 3 devices give 3.
    if (columns > 1 && devices < columns)
        columns = devices;
    return std::clamp(columns, 1, MaxColumns);
}

int AllOnScreenColumns(int devices)
{
    // Example: 10 devices give ceil(sqrt 10) = 4 columns.
    const int columns = devices > 0 ? int(std::ceil(std::sqrt(double(devices)))) : 0;
    return ClampColumns(columns, devices);
}

QPoint SheetTopLeft(const QRect& hostFrame, const QSize& sheetFrame, const QRect& available)
{
    constexpr int BelowHostTop = 45;
    const QPoint wanted(
        hostFrame.left() + (hostFrame.width() - sheetFrame.width()) / 2, hostFrame.top() + BelowHostTop);
    return OntoScreen(wanted, sheetFrame, available);
}

QPoint OntoScreen(const QPoint& topLeft, const QSize& frame, const QRect& available)
{
    if (available.isEmpty())
        return topLeft;
    // Right and bottom edges first, so the left and top win on a small screen.
    const int left = std::max(std::min(topLeft.x(), available.right() + 1 - frame.width()), available.left());
    // Example: with an available area 1000 wide from 0 and a frame 1200 wide, min gives -200 and
    // max lifts it to 0.
    const int top = std::max(std::min(topLeft.y(), available.bottom() + 1 - frame.height()), available.top());
    return { left, top };
}

std::optional<int> SheetHeightAfterRowChange(int currentHeight, int rowIndex, int limit)
{
    const int wanted = CanvasHeightFor(rowIndex) + (DefaultHeight - 45);
    // The height grows only while it is below limit but may shrink at any time; nullopt leaves it
    // unchanged.
    if (currentHeight < limit || wanted < currentHeight)
        return wanted;
    return std::nullopt;
}

bool IsCompleteIPv4(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QString NameForDisplay(const QString& stored)
{
    QString name = stored;
    // Reverses SafeField's comma swap; a U+201A in the stored text also becomes a comma.
    return name.replace(QChar(0x201A), QLatin1Char(','));
}

} // namespace SetupRules
