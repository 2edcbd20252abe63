#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads and writes whole files for tests that check what is on disk.
namespace TestFiles {

// The file's bytes; empty when it cannot be opened.
QByteArray Read(const QString& path);
// Whether the file could be opened and every byte written.
bool Write(const QString& path, const QByteArray& bytes);
// Names of the files in the folder, hidden ones included.
QStringList FilesIn(const QString& folder);

} // namespace TestFiles
