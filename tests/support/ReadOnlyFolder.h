#pragma once

#include <QString>

// Makes a folder read-only for as long as it lives. Permission bits don't stop
// root, so for root the folder is covered by a read-only bind mount of itself
// (writes then fail with EROFS), made in a mount namespace of this process's
// own that EnterOwnMountNamespace() enters; anyone else gets the folder's
// write bits cleared.
class ReadOnlyFolder
{
public:
    // Called from main() before anything starts a thread: a process with more
    // than one thread cannot leave its mount namespace. Does nothing when not
    // root.
    static void EnterOwnMountNamespace();

    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool IsActive() const;
    // Why the folder could not be made read-only.
    QString Failure() const;

private:
    QString m_folder;
    QString m_failure;
    bool m_mounted = false;
    bool m_active = false;
};
