/*
 * Saves one picture through a replaceable file dialog. SaveHiQCapture builds a suggested name and
 * calls Offer, which asks the current dialog for a path and then writes the picture. The dialog is
 * kept in a function-local static; SetFileDialog swaps it and falls back to RealDialog when it is
 * given an empty function. Offer's answer handler turns the chosen path into a format. An unknown
 * type shows a message whose callback calls Offer again, and a failed write is both logged and
 * shown. Each outcome reaches finished as Saved, Cancelled or Failed.
 */
#include "preview/HiQImageSaver.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <QStandardPaths>

#include <memory>

#include "app/MessageService.h"
#include "preview/SaveImageFileTypes.h"

namespace {

// Opens the dialog with open(), not exec(), so no local event loop runs, and the dialog deletes
// itself on close. done is reached only through once, so it runs a single time even if both
// fileSelected and rejected fire.
void RealDialog(QWidget* parent, const QString& title, const QString& suggestedName,
    std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QStringList filters = SaveImageFileTypes::NameFilters(QImageWriter::supportedImageFormats());
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        // A name typed without an extension is saved as the chosen filter's type.
        dialog->setDefaultSuffix(SaveImageFileTypes::DefaultSuffix(filters.first()));
        // Keeps the default suffix matched to whichever filter the user switches to. The
        // connection's context is the dialog, so it ends when the dialog is deleted.
        QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
            dialog->setDefaultSuffix(SaveImageFileTypes::DefaultSuffix(filter));
        });
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Falls back to the home folder when the platform gives no pictures folder or it is not an
    // existing directory.
    dialog->setDirectory(!pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    dialog->selectFile(suggestedName);
    // done is moved into one shared holder, so both connected lambdas see the same callback.
    auto answer = std::make_shared<std::function<void(const QString&)>>(std::move(done));
    const auto once = [answer](const QString& chosen) {
        if (!*answer)
            return;
        // The callback is moved out and the holder emptied before the call, so a second signal
        // finds it empty and returns.
        const auto call = std::move(*answer);
        *answer = nullptr;
        call(chosen);
    };
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, once);
    // Cancelling answers with an empty path, which Offer reports as Cancelled.
    QObject::connect(dialog, &QDialog::rejected, dialog, [once] { once(QString()); });
    dialog->open();
}

HiQImageSaver::FileDialog& CurrentDialog()
{
    // Created on first use and shared by every Offer; SetFileDialog replaces it.
    static HiQImageSaver::FileDialog dialog = RealDialog;
    return dialog;
}

void Offer(QPointer<QWidget> parent, const QString& suggestedName, const QImage& picture,
    std::function<void(HiQImageSaver::Result)> finished)
{
    // parent is a QPointer, so a widget destroyed before the dialog answers yields a null parent
    // here rather than a dangling one.
    CurrentDialog()(parent, SaveImageFileTypes::DialogTitle(), suggestedName,
        [parent, suggestedName, picture, finished](const QString& chosen) {
            if (chosen.isEmpty()) {
                finished(HiQImageSaver::Result::Cancelled);
                return;
            }
            const SaveImageFileTypes::Choice choice = SaveImageFileTypes::Resolve(chosen);
            // Unknown type: the message's callback offers the dialog again with the same name and
            // picture, so finished is still owed and is reported by that later attempt.
            if (choice.format == SaveImageFileTypes::Format::Unknown) {
                MessageService::Show(parent, SaveImageFileTypes::UnknownTypeMessage(chosen),
                    [parent, suggestedName, picture, finished] {
                        Offer(parent, suggestedName, picture, finished);
                    });
                return;
            }
            const bool jpeg = choice.format == SaveImageFileTypes::Format::Jpeg;
            // The format comes from Resolve's result, not from QImageWriter guessing it from the
            // file name; anything other than Jpeg is written as PNG.
            QImageWriter writer(choice.path, jpeg ? "jpeg" : "png");
            if (jpeg)
                writer.setQuality(SaveImageFileTypes::JpegQuality);
            if (!writer.write(picture)) {
                const QString message = QStringLiteral("The picture could not be saved to \"%1\": %2")
                                            .arg(choice.path, writer.errorString());
                // The log keeps what the box shows once it is dismissed.
                qWarning().noquote() << QStringLiteral("Picture grab: %1").arg(message);
                // No callback is passed, so nothing is retried after a failed write.
                MessageService::Show(parent, message, {}, MessageService::Kind::Error);
                finished(HiQImageSaver::Result::Failed);
                return;
            }
            finished(HiQImageSaver::Result::Saved);
        });
}

} // namespace

HiQImageSaver::FileDialog HiQImageSaver::SetFileDialog(FileDialog dialog)
{
    FileDialog previous = CurrentDialog();
    // An empty argument restores RealDialog, so CurrentDialog never holds an empty function, which
    // Offer would otherwise call and std::function would throw on.
    CurrentDialog() = dialog ? std::move(dialog) : FileDialog(RealDialog);
    return previous;
}

void HiQImageSaver::SaveHiQCapture(
    QWidget* parent, const QString& deviceName, const QImage& picture, std::function<void(Result)> finished)
{
    // Replaced with a no-op so the code below can call finished without checking it.
    if (!finished)
        finished = [](Result) {};
    // A null picture is reported as Cancelled without showing the dialog.
    if (picture.isNull()) {
        finished(Result::Cancelled);
        return;
    }
    Offer(parent, SaveImageFileTypes::SuggestedFileName(deviceName, QDateTime::currentDateTime()), picture,
        std::move(finished));
}
