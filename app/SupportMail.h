#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens a support mail to the configured address in the user's mail program.
// When no program takes the address, the user gets the address to write to
// instead of nothing at all. Main thread.
class SupportMail final
{
public:
    // Hands the address to a mail program; false when none took it.
    using Opener = std::function<bool(const QUrl& url)>;

    // "mailto:" with the address and the support subject.
    static QUrl MailUrl(const QString& address);
    // Empty when a mail program took the mail, else the text to show.
    static QString Open(const QString& address);
    static QString NoMailProgramMessage(const QString& address);

    // Replaces the desktop's opener (tests); empty restores it.
    static void SetOpener(Opener opener);
};
