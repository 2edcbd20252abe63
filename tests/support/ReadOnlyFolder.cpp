/*
 * Makes a folder read-only by clearing its write bits for a non-root user, or for root by
 * bind-mounting it onto itself and remounting that read-only, inside a private mount namespace
 * entered once beforehand. Failures are kept as text, with errno's message, for Failure to return.
 */
#include "tests/support/ReadOnlyFolder.h"

#include <cerrno>
#include <cstring>

#include <QFile>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool ownMountNamespace = false;
QString mountNamespaceFailure = QStringLiteral("no mount namespace of its own was entered");

QString SystemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void ReadOnlyFolder::EnterOwnMountNamespace()
{
    // Once the namespace is entered, later calls do nothing.
    if (::geteuid() != 0 || ownMountNamespace)
        return;
    if (::unshare(CLONE_NEWNS) != 0) {
        mountNamespaceFailure = SystemError("unshare(CLONE_NEWNS)");
        return;
    }
    // Nothing mounted here may reach the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        mountNamespaceFailure = SystemError("making / private");
        return;
    }
    ownMountNamespace = true;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder)
    : m_folder(folder)
{
    if (::geteuid() != 0) {
        // Leaves only owner read and execute, so the folder can be listed and entered but nothing
        // made in it.
        m_active = QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        if (!m_active)
            m_failure = QStringLiteral("cannot clear the write bits of %1").arg(m_folder);
        return;
    }
    if (!ownMountNamespace) {
        m_failure = mountNamespaceFailure;
        return;
    }
    const QByteArray path = QFile::encodeName(m_folder);
    // A bind mount is writable at first; only the remount that follows makes it read-only.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_failure = SystemError("bind mount");
        return;
    }
    // Set before the remount, so the destructor undoes the bind even when the remount fails.
    m_mounted = true;
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        m_failure = SystemError("read-only remount");
        return;
    }
    m_active = true;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // Detached, so the unmount goes through even while something still uses the folder.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    else if (::geteuid() != 0)
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool ReadOnlyFolder::IsActive() const
{
    return m_active;
}

QString ReadOnlyFolder::Failure() const
{
    return m_failure;
}
