/*
 * Sends setup messages to one replaceable presenter held in a function-local static. By default
 * that presenter opens an information box that returns at once and deletes itself when closed.
 */
#include "setup/SetupMessage.h"

#include <QMessageBox>

namespace SetupMessage {

namespace {

    Presenter& Current()
    {
        static Presenter presenter = [](QWidget* parent, const QString& message) {
            auto* box
                = new QMessageBox(QMessageBox::Information, QString(), message, QMessageBox::Ok, parent);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        };
        return presenter;
    }

} // namespace

void Show(QWidget* parent, const QString& message)
{
    // An empty presenter set through SetPresenter shows nothing.
    if (Current())
        Current()(parent, message);
}

Presenter SetPresenter(Presenter presenter)
{
    Presenter previous = std::move(Current());
    Current() = std::move(presenter);
    return previous;
}

} // namespace SetupMessage
