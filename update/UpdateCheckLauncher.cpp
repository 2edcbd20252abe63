/*
 * Adapts VersionChecker::CheckForUpdate to the real interface by giving it two callbacks. One
 * shows text through MessageService. The other opens a modal UpdaterWindow for an offer and, when
 * that window finishes, reports whether the user chose to skip.
 */
#include "update/UpdateCheckLauncher.h"

#include <utility>

#include <QPointer>
#include <QWidget>

#include "app/MessageService.h"
#include "update/UpdaterWindow.h"
#include "update/VersionChecker.h"

VersionChecker* UpdateCheckLauncher::CheckForNew(
    QWidget* parent, const QImage& logo, bool quiet, std::function<void()> quitHook)
{
    // Through the QPointer, a callback that runs after the parent is gone passes null instead of a
    // dangling pointer.
    QPointer<QWidget> owner(parent);
    auto messageHook = [owner](const QString& message) { MessageService::Show(owner.data(), message); };
    auto dialogHook = [owner, quitHook = std::move(quitHook)](
                          const UpdateOffer& offer, std::function<void(bool)> closed) {
        auto* window = new UpdaterWindow(offer.NewVersion, offer.Changes, offer.DownloadUrl, offer.AppName,
            offer.Logo, offer.DownloadLocation, offer.UseActualFilename, owner.data());
        // The window deletes itself on close, and with the window as context the finished
        // connection dies along with it.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::ApplicationModal);
        // An empty hook leaves the window's own default in place.
        if (quitHook)
            window->SetQuitHook(quitHook);
        QObject::connect(window, &QDialog::finished, window,
            [window, closed = std::move(closed)](int) { closed(window->Skip()); });
        window->show();
    };
    return VersionChecker::CheckForUpdate(quiet, logo, std::move(messageHook), std::move(dialogHook), parent);
}
