/*
 * Starts the App with a profile chooser made of three callbacks and a factory for the main
 * SourcePreviewWindow. All three callbacks work on one lazily built dialog.
 */
#include <cmath>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QVBoxLayout>

#include "app/App.h"
#include "preview/SourcePreviewWindow.h"

namespace {
// Stands in for the profile chooser until the setup windows provide it.
QDialog* ProfileChooserWindow()
{
    // The QPointer clears when the dialog deletes itself on close, so the next call builds a fresh
    // one.
    static QPointer<QDialog> chooser;
    if (!chooser) {
        chooser = new QDialog;
        chooser->setAttribute(Qt::WA_DeleteOnClose);
        chooser->setWindowTitle(QStringLiteral("Profiles"));
        chooser->resize(726, 407);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, chooser);
        QObject::connect(buttons, &QDialogButtonBox::accepted, chooser, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, chooser, &QDialog::reject);
        auto* layout = new QVBoxLayout(chooser);
        layout->addStretch();
        layout->addWidget(buttons);
    }
    return chooser.data();
}
} // namespace

int main(int argc, char* argv[])
{
    App application(argc, argv);

    App::ProfileChooser chooser;
    chooser.Height = [] { return ProfileChooserWindow()->height(); };
    chooser.SetPosition = [](int left, int width, int top) {
        QDialog* window = ProfileChooserWindow();
        // Centres the chooser on the given span: left 100, width 800 and a 726-wide chooser give
        // 100 + 400 - 363 = 437; it also sits 30 px below top.
        const int x = int(left + std::ceil(width * 0.5) - std::ceil(window->width() * 0.5));
        window->move(x, top + 30);
    };
    // exec() blocks until OK or Cancel; the result is dropped.
    chooser.ShowModal = [] { ProfileChooserWindow()->exec(); };

    return application.Run(chooser, [] { return std::make_unique<SourcePreviewWindow>(); });
}
