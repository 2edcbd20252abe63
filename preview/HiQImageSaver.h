#pragma once

#include <QImage>
#include <QString>

#include <functional>

class QWidget;

// Saves one full-resolution picture where the user chooses: offers the save
// dialog (opening in the user's pictures folder, else home, with a filter for
// each type it can write), writes JPEG (quality 100) or PNG by the chosen
// extension and reports what went wrong. Never runs an event loop of its own.
// GUI thread.
class HiQImageSaver final
{
public:
    enum class Result
    {
        Saved,
        Cancelled,
        Failed,
    };

    // Asks for a file: done gets the chosen path, or an empty text when cancelled.
    // Must not block; may answer later.
    using FileDialog = std::function<void(QWidget* parent, const QString& title, const QString& suggestedName,
        std::function<void(const QString& chosen)> done)>;

    HiQImageSaver() = delete;

    // Replaces the dialog and returns the previous one; empty restores the real one.
    static FileDialog SetFileDialog(FileDialog dialog);

    // Offers the dialog for picture and saves it; finished runs exactly once,
    // whatever the outcome. A name without an extension is saved as PNG; an
    // unknown extension is refused with a message and the dialog is offered again.
    static void SaveHiQCapture(QWidget* parent, const QString& deviceName, const QImage& picture,
        std::function<void(Result)> finished);
};
