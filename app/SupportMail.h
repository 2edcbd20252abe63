#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

// Opens a support mail to the configured address in the user's mail program.
// When no program takes the address, the user gets the address to write to
// instead of nothing at all. Main thread.
class SupportMail final
{
public:
    // "mailto:" with the address and the support subject.
    static QUrl MailUrl(const QString& address);
    // Hands the mail to the desktop (DesktopOpener); done gets an empty text
    // when a mail program took it, else the text to show.
    static void Open(
        const QString& address, QObject* context, std::function<void(const QString& problem)> done);
    static QString NoMailProgramMessage(const QString& address);
};
