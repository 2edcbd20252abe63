#include "setup/SetupRules.h"

#include <QStringList>

#include <cmath>

namespace SetupRules {

int CanvasHeightFor(int rowIndex)
{
    return rowIndex * RowPitch + 45;
}

int ClampColumns(int columns, int devices)
{
    if (columns > 1 && devices < columns)
        columns = devices;
    return columns <= 0 ? 1 : columns;
}

int AllOnScreenColumns(int devices)
{
    const int columns = devices > 0 ? int(std::ceil(std::sqrt(double(devices)))) : 0;
    return ClampColumns(columns, devices);
}

std::optional<int> SheetHeightAfterRowChange(int currentHeight, int rowIndex, int limit)
{
    const int wanted = CanvasHeightFor(rowIndex) + (DefaultHeight - 45);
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
    return name.replace(QChar(0x201A), QLatin1Char(','));
}

} // namespace SetupRules
