/*
 * Builds a mailto URL for the support address, hands it to DesktopOpener and turns the outcome
 * into either an empty text or a message naming the address.
 */
#include "app/SupportMail.h"

#include <utility>

#include "app/DesktopOpener.h"

QUrl SupportMail::MailUrl(const QString& address)
{
    // The subject goes out as written, leading blank included.
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject= Vantrel Support Request"));
}

void SupportMail::Open(
    const QString& address, QObject* context, std::function<void(const QString& problem)> done)
{
    // The address is captured by value so the message can name it whenever the callback runs.
    DesktopOpener::Open(MailUrl(address), context, [address, done = std::move(done)](bool opened) {
        done(opened ? QString() : NoMailProgramMessage(address));
    });
}

QString SupportMail::NoMailProgramMessage(const QString& address)
{
    return QStringLiteral(
        "No program on this computer could open a mail to %1.  Please write to %1 from your "
        "mail program.")
        .arg(address);
}
