#include "app/SupportMail.h"

#include <QDesktopServices>

namespace {
SupportMail::Opener g_opener;
} // namespace

QUrl SupportMail::MailUrl(const QString& address)
{
    // The subject goes out as written, leading blank included.
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject= Vantrel Support Request"));
}

QString SupportMail::Open(const QString& address)
{
    const QUrl url = MailUrl(address);
    const bool opened = g_opener ? g_opener(url) : QDesktopServices::openUrl(url);
    return opened ? QString() : NoMailProgramMessage(address);
}

QString SupportMail::NoMailProgramMessage(const QString& address)
{
    return QStringLiteral(
        "No program on this computer could open a mail to %1.  Please write to %1 from your "
        "mail program.")
        .arg(address);
}

void SupportMail::SetOpener(Opener opener)
{
    g_opener = std::move(opener);
}
