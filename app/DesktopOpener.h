#pragma once

#include <QUrl>

#include <functional>

class QObject;

// Hands a link or a file to the desktop's opener and tells whether it was
// really opened: the opener starting is not enough, as it fails later when no
// program takes the link. Main thread; never waits.
class DesktopOpener final
{
public:
    // Called once, on the main thread, unless context is gone by then.
    using Done = std::function<void(bool opened)>;
    using Opener = std::function<void(const QUrl& url, QObject* context, Done done)>;

    static void Open(const QUrl& url, QObject* context, Done done);

    // Replaces the desktop's opener (tests); empty restores it. Returns the previous one.
    static Opener SetOpener(Opener opener);
};
