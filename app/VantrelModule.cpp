/*
 * Holds the process-wide settings as plain globals. It also derives the settings file path from
 * them, and Reset puts each one back to its start value.
 */
#include "app/VantrelModule.h"

#include <QDir>

namespace VantrelModule {

QString SettingsFolder;
QString SettingsFolderProblem;
QString SettingsFile;
std::optional<NetworkAdapter> SelectedNic;
QColor TextColors = QColor(0xFF, 0xFF, 0xFF);
bool SplashOpened = false;

QString EffectiveSettingsFile()
{
    // An explicit SettingsFile wins; with neither it nor a folder set, the empty result means no
    // file.
    if (!SettingsFile.isEmpty())
        return SettingsFile;
    if (SettingsFolder.isEmpty())
        return {};
    return QDir(SettingsFolder).filePath(QStringLiteral("VantrelSettings"));
}

void GetIcon(QWidget* /*window*/) { }

void Reset()
{
    SettingsFolder.clear();
    SettingsFolderProblem.clear();
    SettingsFile.clear();
    SelectedNic.reset();
    TextColors = QColor(0xFF, 0xFF, 0xFF);
    SplashOpened = false;
}

} // namespace VantrelModule
