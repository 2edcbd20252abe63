#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

#include "app/VantrelConfig.h"

// Sends one crash report by SMTP with libcurl: STARTTLS when the server offers
// it, a login only when an account is configured. Blocking: run it on a
// worker thread, never on the main thread. Holds no state.
class CrashMailSender
{
public:
    struct Result
    {
        bool Sent = false;
        QString Error;
    };

    static constexpr const char* kSubject = "Vantrel Exception Error";

    // Subject, header and body as they go on the wire (CRLF line ends). Empty
    // when a configured address could smuggle in a header of its own.
    static QByteArray BuildMessage(const VantrelConfig::Mail& mail, const QString& body);
    // Never throws. Nothing is written to any log but the outcome. A set
    // cancel flag ends the transfer within about a second.
    static Result Send(
        const VantrelConfig::Mail& mail, const QString& body, const std::atomic<bool>* cancel = nullptr);
    // Server, port and addresses present and free of anything that would change
    // the command or the URL they go into.
    static bool IsUsable(const VantrelConfig::Mail& mail);

    static constexpr long kConnectTimeoutSeconds = 15;
    static constexpr long kTransferTimeoutSeconds = 60;
};
