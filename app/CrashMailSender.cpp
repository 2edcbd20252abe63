/*
 * Builds a plain-text crash mail and sends it over SMTP through a libcurl easy handle. IsUsable
 * screens the server and addresses for characters that could alter the URL or the mail envelope.
 * BuildMessage refuses unusable settings by returning an empty message, and Send treats that empty
 * message as its configuration check. ReadUpload streams the message to libcurl from an Upload
 * cursor, and CheckCancel polls an optional atomic flag to abort a transfer in progress.
 */
#include "app/CrashMailSender.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include <QDateTime>

namespace {

bool HasNoControlOrBlank(const QString& text)
{
    // Rejects the space, every ASCII control character and DEL, meaning anything at or below 0x20
    // or equal to 0x7F.
    return std::none_of(
        text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; });
}

bool IsPlainAddress(const QString& address)
{
    // The address is placed inside angle brackets in the envelope and headers, so an angle bracket
    // or comma in it could close the bracket or begin a second address.
    return !address.isEmpty() && HasNoControlOrBlank(address) && !address.contains(QLatin1Char('<'))
        && !address.contains(QLatin1Char('>')) && !address.contains(QLatin1Char(','));
}

bool IsPlainHost(const QString& host)
{
    static const QString forbidden = QStringLiteral("/@?#[]\\");
    return !host.isEmpty() && HasNoControlOrBlank(host)
        && std::none_of(host.cbegin(), host.cend(), [](QChar c) { return forbidden.contains(c); });
}

QByteArray WithCrlf(const QString& text)
{
    QString normal = text;
    // CRLF and lone CR become LF first, so the last step yields exactly one CRLF per line:
    // "a\r\nb\rc" becomes "a\r\nb\r\nc".
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return normal.toUtf8();
}

struct Upload
{
    // The whole message, plus how far libcurl has read into it.
    QByteArray data;
    qsizetype offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    // libcurl's buffer holds size times count bytes; returning 0 once the offset reaches the end
    // tells it the upload is complete.
    const size_t room = size * count;
    const size_t left = static_cast<size_t>(upload->data.size() - upload->offset);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, upload->data.constData() + upload->offset, n);
    upload->offset += static_cast<qsizetype>(n);
    return n;
}

// libcurl asks at least once a second, also while it connects or waits.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    // A nonzero return aborts the transfer, which curl_easy_perform then reports as
    // CURLE_ABORTED_BY_CALLBACK.
    return cancel != nullptr && cancel->load() ? 1 : 0;
}

} // namespace

bool CrashMailSender::IsUsable(const VantrelConfig::Mail& mail)
{
    if (!mail.IsConfigured())
        return false;
    QString host = mail.Server;
    // An IPv6 literal may come bracketed or bare.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Colons are removed only for this check, so "fe80::1" is tested as "fe801" and passes
    // IsPlainHost.
    if (host.contains(QLatin1Char(':')))
        host.remove(QLatin1Char(':'));
    return IsPlainHost(host) && IsPlainAddress(mail.Sender) && IsPlainAddress(mail.Recipient);
}

QByteArray CrashMailSender::BuildMessage(const VantrelConfig::Mail& mail, const QString& body)
{
    // An empty return is the refusal that Send checks for.
    if (!IsUsable(mail))
        return {};
    QByteArray message;
    // The Date header is the local time at the moment the message is built, in RFC 2822 form.
    message += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    message += "From: <" + mail.Sender.toUtf8() + ">\r\n";
    message += "To: <" + mail.Recipient.toUtf8() + ">\r\n";
    message += QByteArray("Subject: ") + kSubject + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: 8bit\r\n";
    message += "\r\n";
    // The body's line ends become CRLF, and the CRLF appended after it ends the last line.
    message += WithCrlf(body);
    message += "\r\n";
    return message;
}

CrashMailSender::Result CrashMailSender::Send(
    const VantrelConfig::Mail& mail, const QString& body, const std::atomic<bool>* cancel)
{
    Result result;
    try {
        const QByteArray message = BuildMessage(mail, body);
        if (message.isEmpty()) {
            result.Error = QStringLiteral("The crash mail is not configured.");
            return result;
        }
        static std::once_flag curlInit;
        // curl_global_init is not to be called concurrently, so it runs once per process however
        // many mail threads send.
        std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            result.Error = QStringLiteral("libcurl could not start.");
            return result;
        }
        QString host = mail.Server;
        if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        const QByteArray url = "smtp://" + host.toUtf8() + ":" + QByteArray::number(mail.Port);
        const QByteArray from = "<" + mail.Sender.toUtf8() + ">";
        const QByteArray to = "<" + mail.Recipient.toUtf8() + ">";
        const QByteArray account = mail.Account.toUtf8();
        const QByteArray password = mail.Password.toUtf8();
        // A list with a single recipient, freed right after the transfer.
        curl_slist* recipients = curl_slist_append(nullptr, to.constData());
        // The upload cursor lives on this stack frame, which outlasts the curl_easy_perform call
        // that reads through it.
        Upload upload { message, 0 };

        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // STARTTLS when the server offers it; with an account it is required,
        // so the password never crosses the network in the clear.
        const long tls = mail.Account.isEmpty() ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL);
        curl_easy_setopt(curl, CURLOPT_USE_SSL, tls);
        if (!mail.Account.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, account.constData());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because this
        // runs on a worker thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
        // Progress callbacks are off by default; setting NOPROGRESS to 0 is what makes libcurl
        // call CheckCancel.
        if (cancel != nullptr) {
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
            // The const_cast only fits libcurl's void pointer; CheckCancel reads the flag and
            // never writes it.
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        }

        const CURLcode code = curl_easy_perform(curl);
        // The handle and list are released before the result is read; curl_easy_strerror needs
        // only the code.
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        result.Sent = code == CURLE_OK;
        if (code == CURLE_ABORTED_BY_CALLBACK)
            result.Error = QStringLiteral("The crash mail was stopped because the program is ending.");
        else if (!result.Sent)
            result.Error = QString::fromUtf8(curl_easy_strerror(code));
    } catch (...) {
        // Any exception, for example while building strings, becomes a failed result, so Send
        // keeps its promise never to throw.
        result.Sent = false;
        result.Error = QStringLiteral("The crash mail could not be built.");
    }
    return result;
}
