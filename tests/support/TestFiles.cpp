/*
 * Thin QFile and QDir helpers for tests that check disk contents.
 */
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>

namespace TestFiles {

// A file that cannot be opened and an empty one both give empty bytes.
QByteArray Read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure, as does a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace TestFiles
