/*
 * Posts a firmware file to the extender with libcurl and reduces the result to one status number.
 * Perform streams the file as the single form part through ReadPart and SeekPart, checks for
 * cancellation in Progress, and maps file, libcurl and HTTP failures to a status. Classify turns
 * that status into an Outcome. DoWork runs Perform on a pool thread and publishes the status, then
 * Done, in the shared State.
 */
#include "device/FirmwareUpload.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QThread>

#include <curl/curl.h>

#include <algorithm>

namespace {

// One Source per transfer lives on Perform's stack and is the user pointer of every callback.
// ReadFailed tells a disk error apart from the abort it causes.
struct Source
{
    QFile File;
    bool ReadFailed = false;
    const std::atomic<bool>* Cancel = nullptr;
};

// Reading 0 bytes at the end of the file ends the part. A read error aborts the transfer and sets
// ReadFailed, so Perform reports FileUnreadable rather than an abort.
size_t ReadPart(char* buffer, size_t size, size_t count, void* arg)
{
    auto* source = static_cast<Source*>(arg);
    const qint64 got = source->File.read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        source->ReadFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

int SeekPart(void* arg, curl_off_t offset, int origin)
{
    auto* source = static_cast<Source*>(arg);
    // Only absolute seeks succeed; libcurl may rewind the part to send it again.
    if (origin != SEEK_SET || !source->File.seek(offset))
        return CURL_SEEKFUNC_FAIL;
    return CURL_SEEKFUNC_OK;
}

int Progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // The device was closed, or the pool is ending its workers.
    const auto* source = static_cast<Source*>(arg);
    const bool cancelled = source->Cancel && source->Cancel->load();
    // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which Classify maps to
    // Aborted.
    return cancelled || QThread::currentThread()->isInterruptionRequested() ? 1 : 0;
}

size_t DropBody(char*, size_t size, size_t count, void*)
{
    // Reporting every byte as taken lets the transfer go on; the answer's body is dropped because
    // only its status code is used.
    return size * count;
}

int Debug(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    // The library's own notes and the headers; never the image's bytes.
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)
        qDebug().noquote() << "firmware upload:" << int(type)
                           << QByteArray(data, static_cast<qsizetype>(size)).trimmed();
    return 0;
}

struct CurlGlobal
{
    // Lives as a function-local static in Perform, so the first call runs the global init once,
    // even when that call comes from several threads.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

FirmwareUpload::FirmwareUpload(Settings settings, std::shared_ptr<State> state)
    : m_settings(std::move(settings))
    , m_state(std::move(state))
{
}

std::optional<QString> FirmwareUpload::UrlFor(const QString& address, quint16 port)
{
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    bool ok = false;
    QHostAddress(address).toIPv4Address(&ok);
    if (!ok || !dotted.match(address).hasMatch())
        return std::nullopt;
    const QString host = port == 80 ? address : address + u':' + QString::number(port);
    return QStringLiteral("http://") + host + QStringLiteral("/cgi-bin/astfwup.cgi");
}

FirmwareUpload::Outcome FirmwareUpload::Classify(qint64 status)
{
    if (status == Success)
        return Outcome::Success;
    // Statuses of HttpStatusBase or more came from an HTTP answer, so they are sorted out before
    // the libcurl codes.
    if (status >= HttpStatusBase)
        return Outcome::HttpError;
    switch (status) {
    case CURLE_COULDNT_CONNECT:
        return Outcome::Refused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return Outcome::ConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
        return Outcome::TimedOut;
    case CURLE_READ_ERROR:
        return Outcome::FileUnreadable;
    case CURLE_URL_MALFORMAT:
        return Outcome::BadAddress;
    case CURLE_ABORTED_BY_CALLBACK:
        return Outcome::Aborted;
    default:
        return Outcome::Failed;
    }
}

qint64 FirmwareUpload::Perform(const Settings& settings, const std::atomic<bool>* cancel)
{
    static CurlGlobal global;
    Source source;
    source.Cancel = cancel;
    source.File.setFileName(settings.FilePath);
    const QFileInfo info(settings.FilePath);
    // A directory or missing file fails here, before libcurl is touched.
    if (!info.isFile() || !source.File.open(QIODevice::ReadOnly))
        return FileUnreadable;

    CURL* curl = curl_easy_init();
    if (!curl)
        return NoTransfer;
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "fwfile");
    curl_mime_filename(part, info.fileName().toUtf8().constData());
    // The size passed is the file's length at open, and source must outlive curl_easy_perform,
    // which it does on this stack frame.
    curl_mime_data_cb(
        part, static_cast<curl_off_t>(source.File.size()), ReadPart, SeekPart, nullptr, &source);

    const QByteArray url = settings.Url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
    // No signals are used for time-outs, which matters because this runs on worker threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy turns off any proxy taken from the environment, so the post goes straight to
    // the extender.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.ConnectTimeoutMs));
    // A stall: less than one byte a second, either way, for the whole stall time.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall time is in whole seconds: 60000 ms gives 60, and 500 ms truncates to 0 and is
    // raised to 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, settings.StallMs / 1000)));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &source);
    // Without this the progress callback is never called, and a cancel would not stop the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    long http = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
    curl_mime_free(form);
    curl_easy_cleanup(curl);

    // This check comes first because a disk error reaches libcurl as an abort, which would
    // otherwise read as Aborted.
    if (source.ReadFailed)
        return FileUnreadable;
    // A libcurl failure wins over any HTTP code. Otherwise a 404 answer gives 1404, and a missing
    // answer (code 0) gives 1000.
    if (code != CURLE_OK)
        return code;
    // Only a 2xx answer means the extender took the image.
    if (http < 200 || http > 299)
        return HttpStatusBase + http;
    return Success;
}

void FirmwareUpload::DoWork(ThreadWithFinishedEvent*)
{
    qint64 status = NoTransfer;
    // Any exception stays on this thread; the state still gets NoTransfer and Done, so the poller
    // is not left waiting.
    try {
        status = Perform(m_settings, &m_state->Cancel);
    } catch (...) {
        status = NoTransfer;
    }
    // Status before the flag: whoever sees Done reads this upload's status.
    m_state->Status.store(status);
    m_state->Done.store(true);
}
