#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>

#include "app/NetworkAdapter.h"
#include "setup/FileWriteResult.h"
#include "setup/SettingsData.h"
#include "setup/SetupFileText.h"

// The one reader and writer of the settings file ("VantrelSettings" or a profile's file).
namespace SettingsFile {

// Each device's picture listener takes port 45000 + its index; more devices
// would run past port 65535.
constexpr int FirstPictureListenerPort = 45000;
constexpr int MaxDevices = 65536 - FirstPictureListenerPort;

using ReadStatus = SetupFileText::ReadStatus;

struct ReadResult
{
    ReadStatus Status = ReadStatus::NoFileNamed;
    SettingsData Data;
    // One message naming the first bad line (and how many more there were);
    // empty when the whole file was read cleanly.
    QString Problem;
};

QString FileName(); // "VantrelSettings"

// Parses the file's bytes. fileName only goes into Problem.
ReadResult Parse(const QByteArray& bytes, const QString& fileName = {});
QByteArray Format(const SettingsData& data);

ReadResult Read(const QString& path);
// Refuses more than MaxDevices devices; never leaves a half-written file.
FileWriteResult Write(const QString& path, const SettingsData& data);

// "&h00RRGGBB".
QString ColorText(const QColor& color);
// The low three bytes of the hex digits after "&h" (either case); nullopt without digits.
std::optional<QColor> ParseColorText(const QString& line);

// The adapter the file's index stands for: that row, else none (no binding).
std::optional<NetworkAdapter> AdapterAt(int index, const NetworkAdapterList& adapters);
// The index to store for the chosen adapter: -1 when none is chosen, else the
// first row with the same IPv4 address, else 0.
int AdapterIndexFor(const std::optional<NetworkAdapter>& selected, const NetworkAdapterList& adapters);

} // namespace SettingsFile
