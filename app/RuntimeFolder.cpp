#include "app/RuntimeFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

bool RuntimeFolder::Usable(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700;
}

QString RuntimeFolder::Prepare()
{
    const QString current = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Usable(current))
        return current;
    const QString folder
        = QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-runtime-%1").arg(::getuid()));
    const QByteArray path = QFile::encodeName(folder);
    // Already there, it is used only when ours and private: one that others
    // could enter may hold what they put there.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!Usable(folder))
        return {};
    qputenv("XDG_RUNTIME_DIR", path);
    return folder;
}
