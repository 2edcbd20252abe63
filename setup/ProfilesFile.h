#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "setup/FileWriteResult.h"
#include "setup/ProfileEntry.h"
#include "setup/SetupFileText.h"

// The one reader and writer of the profiles file "VantrelProfiles", used by the
// profile chooser and by the main window's profile loading alike.
namespace ProfilesFile {

using ReadStatus = SetupFileText::ReadStatus;

struct ReadResult
{
    ReadStatus Status = ReadStatus::NoFileNamed;
    // Every usable line in file order. At most one is Selected: the first line
    // marked 1; later ones read as not selected.
    QList<ProfileEntry> Entries;
    // One message naming the first bad line (and how many more there were),
    // opening with InvalidDataMessage(); empty when the whole file was read cleanly.
    QString Problem;

    std::optional<qsizetype> SelectedIndex() const;
    // The path of the selected line: the settings file to use.
    std::optional<QString> SelectedPath() const;
};

QString FileName(); // "VantrelProfiles"
QString DefaultProfileName(); // "Default Settings File"
QString InvalidDataMessage(); // "Invalid data in profile settings."
// "VantrelProfiles" in the given settings folder; empty when the folder is.
QString PathIn(const QString& settingsFolder);

ReadResult Parse(const QByteArray& bytes, const QString& fileName = {});
// Fails for a path holding a line break, which no line could carry.
std::optional<QByteArray> Format(const QList<ProfileEntry>& entries, QString* error = nullptr);

ReadResult Read(const QString& path);
// Replaces the file in one step; a failed write leaves the previous file.
FileWriteResult Write(const QString& path, const QList<ProfileEntry>& entries);

} // namespace ProfilesFile
