#pragma once

#include <QImage>

#include <functional>

class QWidget;
class VersionChecker;

// Entry point of the menu command "Check For New Version": runs the check
// with the real message box and update dialog. GUI thread.
class UpdateCheckLauncher final
{
public:
    UpdateCheckLauncher() = delete;

    // Starts the check and returns at once; every outcome, errors included, is
    // shown to the user unless quiet. quitHook runs after a completed download
    // (default: the application quits). The checker deletes itself when done.
    static VersionChecker* CheckForNew(
        QWidget* parent, const QImage& logo, bool quiet = false, std::function<void()> quitHook = {});
};
