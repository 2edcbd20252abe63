/*
 * Routes every user message through one replaceable presenter held in a function-local static:
 * Show calls it when set and otherwise builds a non-blocking message box. SetPresenter swaps it
 * and hands back the old one, so a test can install Collector and put the previous presenter back
 * afterwards.
 */
#include "app/MessageService.h"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <utility>

namespace {

void ShowBox(
    QWidget* parent, const QString& message, std::function<void()> dismissed, MessageService::Kind kind)
{
    const QMessageBox::Icon icon
        = kind == MessageService::Kind::Error ? QMessageBox::Critical : QMessageBox::Information;
    auto* box = new QMessageBox(icon, QStringLiteral("Vantrel"), message, QMessageBox::Ok, parent);
    // The box deletes itself when closed, so nothing has to keep a pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    if (dismissed)
        QObject::connect(
            box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) { dismissed(); });
    box->show();
}

MessageService::Presenter& Current()
{
    static MessageService::Presenter presenter;
    return presenter;
}

} // namespace

// A replacing presenter is never given the Kind; only the message box shows it, as an icon.
void MessageService::Show(QWidget* parent, const QString& message, std::function<void()> dismissed, Kind kind)
{
    // Taken by value: a presenter may replace itself while it runs.
    const Presenter presenter = Current();
    if (presenter)
        presenter(parent, message, std::move(dismissed));
    else
        ShowBox(parent, message, std::move(dismissed), kind);
}

MessageService::Presenter MessageService::SetPresenter(Presenter presenter)
{
    return std::exchange(Current(), std::move(presenter));
}

MessageService::Presenter MessageService::Collector(QStringList* messages)
{
    return [messages](QWidget*, const QString& message, std::function<void()> dismissed) {
        messages->append(message);
        if (dismissed)
            dismissed();
    };
}
