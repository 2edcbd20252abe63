#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

#include "app/NetworkAdapter.h"

class QWidget;

// Process-wide settings shared by the subsystems. Main thread only.
namespace VantrelModule {

// Settings folder; empty until start-up has created it.
extern QString SettingsFolder;
// Why start-up could not create the settings folder (the folder and the
// reason); empty when it could.
extern QString SettingsFolderProblem;
// Active settings file; empty stands for "VantrelSettings" in SettingsFolder.
extern QString SettingsFile;
// Adapter chosen in the settings file; nullopt when none.
extern std::optional<NetworkAdapter> SelectedNic;
extern QColor TextColors;
extern bool SplashOpened;

// The settings file in effect: SettingsFile, else "VantrelSettings" in SettingsFolder.
QString EffectiveSettingsFile();

// Gives a window its icon when it is built; every window keeps the default icon.
void GetIcon(QWidget* window);

// Back to the start-of-process values (tests).
void Reset();

} // namespace VantrelModule
