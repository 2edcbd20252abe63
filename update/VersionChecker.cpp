/*
 * Fetches "<base address>/Vantrel.xml" with a single GET, judges the body against the running or a
 * given build and reports the check through one Finished signal. CheckForNewVersion starts the
 * request together with a timeout timer and a size cap. OnTimeout and OnDownloadProgress abort the
 * reply and leave a flag, and OnReplyFinished turns those flags, network errors, the HTTP status
 * or the Evaluate verdict into a VersionCheckResult. A newer build goes to the dialog hook first
 * and is finished by its closed callback; every other outcome goes straight to Finish, which shows
 * a message unless quiet and emits once. m_started and m_finished are never cleared, so a checker
 * serves one check.
 */
#include "update/VersionChecker.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <QDir>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "app/AppVersion.h"
#include "app/VantrelConfig.h"

namespace {

// Holds one child element of an entry: its tag name, whether it had any child node, and the text
// of its leading text nodes.
struct Field
{
    QString Name;
    bool HasContent = false;
    QString Content;
};

// The optional AppName tells an entry without the attribute apart from one with an empty value.
// Evaluate matches only a present, equal name.
struct Entry
{
    std::optional<QString> AppName;
    QList<Field> Fields;
};

// Skips the rest of the element whose start was just read.
void SkipElement(QXmlStreamReader& reader)
{
    // Depth starts at 1 for the element already open. A reader error makes atEnd true, which ends
    // the loop early and leaves hasError for ReadEntries to find.
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            ++depth;
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
}

// A field's content is its first child node: its text, empty for any other
// kind of node; a field without any child has no content.
Field ReadField(QXmlStreamReader& reader)
{
    Field field;
    field.Name = reader.name().toString();
    // Traces: a field holding "125" gives content "125". An empty field ends at once with
    // HasContent false. A field whose first child is an element has content but empty text, and
    // the two SkipElement calls close first that child and then the field itself.
    auto token = reader.readNext();
    if (token == QXmlStreamReader::EndElement)
        return field;
    field.HasContent = true;
    while (token == QXmlStreamReader::Characters) {
        field.Content += reader.text();
        token = reader.readNext();
    }
    if (token == QXmlStreamReader::EndElement)
        return field;
    if (token == QXmlStreamReader::StartElement)
        SkipElement(reader);
    SkipElement(reader);
    return field;
}

Entry ReadEntry(QXmlStreamReader& reader)
{
    Entry entry;
    const auto attributes = reader.attributes();
    if (attributes.hasAttribute(QStringLiteral("AppName")))
        entry.AppName = attributes.value(QStringLiteral("AppName")).toString();
    // ReadField consumes each field's end tag, so the next EndElement seen here is the entry's
    // own. Text between fields is ignored.
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            entry.Fields.append(ReadField(reader));
        else if (token == QXmlStreamReader::EndElement)
            break;
    }
    return entry;
}

// The root's child elements, or nullopt when the text is no well-formed document.
std::optional<QList<Entry>> ReadEntries(const QByteArray& reply)
{
    QXmlStreamReader reader(reply);
    // This fails on an empty reply or a broken start, and the caller reports that as Malformed.
    if (!reader.readNextStartElement())
        return std::nullopt;
    QList<Entry> entries;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            entries.append(ReadEntry(reader));
        else if (token == QXmlStreamReader::EndElement)
            break;
    }
    // Read on to the end so that anything after the root is checked as well.
    while (!reader.atEnd())
        reader.readNext();
    // An error anywhere, even after entries were read, discards them all, so a truncated reply
    // never gives a partial list.
    if (reader.hasError())
        return std::nullopt;
    return entries;
}

// The version file's address under the base, or an invalid address and why
// the base cannot be used ("is no ...", to follow the base's name).
std::pair<QUrl, QString> VersionFileUrlFor(const QString& serverAddress)
{
    // The constructor has already stripped spaces and trailing slashes from the base. StrictMode
    // rejects characters that tolerant parsing would repair without saying so.
    const QUrl url(serverAddress + QStringLiteral("/Vantrel.xml"), QUrl::StrictMode);
    if (!url.isValid()) {
        // Qt's text goes on to quote the whole address: only the reason before that is kept.
        QString reason = url.errorString().section(QStringLiteral("; source was"), 0, 0).trimmed();
        // The first letter is lowered so the reason reads on after "is no valid web address: ".
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        return { {},
            reason.isEmpty() ? QStringLiteral("is no valid web address")
                             : QStringLiteral("is no valid web address: %1").arg(reason) };
    }
    const QString scheme = url.scheme().toLower();
    // A base with the ftp scheme fails here. An http base with nothing after "//" passes the
    // scheme test but has no host, so it gets "names no server".
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return { {}, QStringLiteral("does not begin with http:// or https://") };
    if (url.host().isEmpty())
        return { {}, QStringLiteral("names no server") };
    return { url, {} };
}

// Where the user sets the update server's address. The folder in full: "the
// settings folder" alone leaves the user searching.
QString WhereToSetTheAddress()
{
    // Gives the full settings path in native separators when VantrelConfig has one, and otherwise
    // the file name with a pointer to the settings folder.
    const QString path = VantrelConfig::FilePath();
    return QStringLiteral("To check for new versions, set BaseAddress to the update server's http or https "
                          "address in the [Update] section of %1.")
        .arg(path.isEmpty() ? VantrelConfig::FileName() + QStringLiteral(" in the settings folder")
                            : QDir::toNativeSeparators(path));
}

} // namespace

VersionChecker::VersionChecker(
    const QString& appName, const QString& serverAddress, const QImage& logo, QObject* parent)
    : QObject(parent)
    , m_appName(appName)
    , m_logo(logo)
    , m_serverAddress(serverAddress.trimmed())
{
    // "<base>//" and "<base>/" both become "<base>", so adding "/Vantrel.xml" never doubles the
    // slash.
    while (m_serverAddress.endsWith(QLatin1Char('/')))
        m_serverAddress.chop(1);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &VersionChecker::OnTimeout);
}

VersionChecker::~VersionChecker()
{
    // Disconnecting first keeps any finished signal the abort raises from running OnReplyFinished
    // and Finish on an object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void VersionChecker::SetTimeout(int milliseconds)
{
    // Zero or less restores 5000 ms. The value is read when the timer starts, so a change after
    // CheckForNewVersion does not affect a running check.
    m_timeoutMs = milliseconds > 0 ? milliseconds : DefaultTimeoutMs;
}

int VersionChecker::Timeout() const
{
    return m_timeoutMs;
}

void VersionChecker::SetMaxVersionFileBytes(qint64 bytes)
{
    m_maxBytes = bytes > 0 ? bytes : DefaultMaxVersionFileBytes;
}

qint64 VersionChecker::MaxVersionFileBytes() const
{
    return m_maxBytes;
}

void VersionChecker::SetMessageHook(MessageHook hook)
{
    m_messageHook = std::move(hook);
}

void VersionChecker::SetDialogHook(DialogHook hook)
{
    m_dialogHook = std::move(hook);
}

void VersionChecker::SetDownloadLocation(const QString& folder)
{
    m_downloadLocation = folder;
}

void VersionChecker::SetUseActualFilename(bool use)
{
    m_useActualFilename = use;
}

QUrl VersionChecker::VersionFileUrl() const
{
    // An empty base gives an invalid QUrl without parsing, which CheckForNewVersion reports as
    // NotConfigured; any other invalid result is reported as BadAddress.
    if (m_serverAddress.isEmpty())
        return {};
    return VersionFileUrlFor(m_serverAddress).first;
}

bool VersionChecker::IsRunning() const
{
    return m_started && !m_finished;
}

void VersionChecker::CheckForNewVersion(bool quiet, qint64 build)
{
    // A second call, even one made after Finished, does nothing.
    if (m_started)
        return;
    m_started = true;
    m_quiet = quiet;
    // Zero or a negative build means AppVersion::NonReleaseVersion. Evaluate offers only entries
    // whose build is strictly larger.
    m_comparisonBuild = build >= 1 ? build : AppVersion::NonReleaseVersion;

    const QUrl url = VersionFileUrl();
    if (!url.isValid()) {
        VersionCheckResult result;
        if (m_serverAddress.isEmpty()) {
            result.Status = VersionCheckStatus::NotConfigured;
            result.Error = QStringLiteral("No update server address is configured.");
        } else {
            result.Status = VersionCheckStatus::BadAddress;
            result.Error = BadAddressMessage(m_serverAddress);
        }
        // Finished must not arrive inside this call.
        QTimer::singleShot(0, this, [this, result] { Finish(result); });
        return;
    }

    m_manager = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &VersionChecker::OnReplyFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &VersionChecker::OnDownloadProgress);
    // readyRead passes the buffered byte count with a total of -1, so the size cap is also checked
    // between downloadProgress signals.
    connect(m_reply, &QNetworkReply::readyRead, this,
        [this] { OnDownloadProgress(m_reply ? m_reply->bytesAvailable() : 0, -1); });
    m_timer.start(m_timeoutMs);
}

void VersionChecker::OnDownloadProgress(qint64 received, qint64 total)
{
    // The reply keeps the whole body in memory: stop as soon as it is known
    // to be too large, from its announced length or from what has arrived.
    if (!m_reply || m_tooLarge || (received <= m_maxBytes && total <= m_maxBytes))
        return;
    m_tooLarge = true;
    m_reply->abort();
}

void VersionChecker::OnTimeout()
{
    if (!m_reply)
        return;
    // The flag is set before abort so OnReplyFinished reports a timeout, not the reply's cancel
    // error. Once the reply has finished, m_reply is null and a late timeout does nothing.
    m_timedOut = true;
    m_reply->abort();
}

void VersionChecker::OnReplyFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // m_reply is cleared first so the timer, the readyRead lambda and a repeated finished all see
    // no reply. deleteLater is used because the reply is still emitting this signal.
    m_reply = nullptr;
    m_timer.stop();
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    VersionCheckResult result;
    // The two flags are tested before reply->error(), because the checker's own abort also sets an
    // error on the reply.
    if (m_tooLarge) {
        result.Status = VersionCheckStatus::TooLarge;
        result.Error = TooLargeMessage(m_maxBytes);
    } else if (m_timedOut) {
        result.Status = VersionCheckStatus::ConnectFailed;
        result.Error = QStringLiteral("The update server did not answer within %1 ms.").arg(m_timeoutMs);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.Status = VersionCheckStatus::ConnectFailed;
        result.Error = reply->errorString();
    } else if (status < 200 || status > 299) {
        result.Status = VersionCheckStatus::ConnectFailed;
        result.Error = QStringLiteral("The update server answered with HTTP status %1.").arg(status);
    } else {
        result = Evaluate(reply->readAll(), m_appName, m_quiet, m_comparisonBuild);
    }

    if (result.Status != VersionCheckStatus::NewerBuild || !m_dialogHook) {
        Finish(result);
        return;
    }

    // The logo and download settings join the offer only here; Evaluate leaves them empty.
    result.Offer.Logo = m_logo;
    result.Offer.DownloadLocation = m_downloadLocation;
    result.Offer.UseActualFilename = m_useActualFilename;
    m_pending = result;
    QPointer<VersionChecker> guard(this);
    // guard drops a closed call that outlives the checker. closedOnce, shared by the callback and
    // the catch block, lets only the first of them finish. A hook that calls closed and then
    // throws leaves the check as NewerBuild; one that throws first ends it as ConnectFailed, and
    // later closed calls are ignored.
    auto closedOnce = std::make_shared<bool>(false);
    try {
        m_dialogHook(result.Offer, [guard, closedOnce](bool skip) {
            if (*closedOnce || !guard)
                return;
            *closedOnce = true;
            guard->OnDialogClosed(skip);
        });
    } catch (...) {
        if (!*closedOnce && guard) {
            *closedOnce = true;
            VersionCheckResult failed;
            failed.Status = VersionCheckStatus::ConnectFailed;
            failed.Error = QStringLiteral("The update dialog could not be shown.");
            guard->Finish(failed);
        }
    }
}

void VersionChecker::OnDialogClosed(bool skip)
{
    VersionCheckResult result = m_pending;
    result.Skipped = skip;
    // A skip puts the offered build, for example 125, into Result; Download or Cancel leaves 0.
    result.Result = skip ? result.Offer.Build : 0;
    Finish(result);
}

void VersionChecker::Finish(VersionCheckResult result)
{
    // Finish is called by the deferred address error, the reply path and the dialog path, but only
    // the first call shows a message and emits. Malformed, BadEntry and ConnectFailed share one
    // connect message, so their own texts live only in result.Error.
    if (m_finished)
        return;
    m_finished = true;
    if (!m_quiet) {
        switch (result.Status) {
        case VersionCheckStatus::UpToDate:
            ShowMessage(UpToDateMessage(m_appName));
            break;
        case VersionCheckStatus::Malformed:
        case VersionCheckStatus::BadEntry:
        case VersionCheckStatus::ConnectFailed:
            ShowMessage(UnableToConnectMessage());
            break;
        case VersionCheckStatus::NotConfigured:
            ShowMessage(NotConfiguredMessage());
            break;
        case VersionCheckStatus::BadAddress:
            ShowMessage(BadAddressMessage(m_serverAddress));
            break;
        case VersionCheckStatus::NoEntry:
            ShowMessage(NoEntryMessage(m_appName));
            break;
        case VersionCheckStatus::TooLarge:
            ShowMessage(TooLargeMessage(m_maxBytes));
            break;
        case VersionCheckStatus::NewerBuild:
        case VersionCheckStatus::NothingNewer:
            break;
        }
    }
    emit Finished(result);
}

void VersionChecker::ShowMessage(const QString& message) const
{
    if (!m_messageHook)
        return;
    try {
        m_messageHook(message);
    } catch (...) {
        // A failing message box must not take the check down with it.
    }
}

VersionCheckResult VersionChecker::Evaluate(
    const QByteArray& reply, const QString& appName, bool quiet, qint64 comparisonBuild)
{
    // Only the build number is compared; major, minor and bug are just shown. Without quiet, the
    // first matching entry decides between NewerBuild and UpToDate. With quiet, a matching entry
    // that is not newer is passed over, so NothingNewer can only occur in quiet mode.
    VersionCheckResult result;
    const auto entries = ReadEntries(reply);
    if (!entries) {
        result.Status = VersionCheckStatus::Malformed;
        result.Error = QStringLiteral("The version file is no well-formed XML document.");
        return result;
    }

    // Set once per check: a later entry missing a field keeps the earlier value.
    qint64 major = 0;
    qint64 minor = 0;
    qint64 bug = 0;
    qint64 build = 0;
    QString changes;
    bool matched = false;
    for (const Entry& entry : *entries) {
        if (!entry.AppName || *entry.AppName != appName)
            continue;
        matched = true;
        for (const Field& field : entry.Fields) {
            qint64* number = nullptr;
            if (field.Name == QLatin1String("CurrentMajorVersion"))
                number = &major;
            else if (field.Name == QLatin1String("CurrentMinorVersion"))
                number = &minor;
            else if (field.Name == QLatin1String("CurrentBugVersion"))
                number = &bug;
            else if (field.Name == QLatin1String("CurrentBuildVersion"))
                number = &build;
            else if (field.Name != QLatin1String("Changes"))
                continue;
            // An empty known field ends the whole check as BadEntry, even in quiet mode and after
            // earlier matches. Unknown field names were skipped above and are never checked.
            if (!field.HasContent) {
                result.Status = VersionCheckStatus::BadEntry;
                result.Error = QStringLiteral("The version file's %1 is empty.").arg(field.Name);
                return result;
            }
            if (number)
                *number = ReadNumber(field.Content);
            else
                changes = field.Content;
        }

        if (comparisonBuild < build) {
            result.Status = VersionCheckStatus::NewerBuild;
            result.Offer.NewVersion = QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(bug).arg(build);
            result.Offer.Changes = changes;
            result.Offer.AppName = appName;
            result.Offer.Build = build;
            return result;
        }
        if (!quiet) {
            result.Status = VersionCheckStatus::UpToDate;
            return result;
        }
    }
    result.Status = matched ? VersionCheckStatus::NothingNewer : VersionCheckStatus::NoEntry;
    // -1 marks both no matching entry and, in quiet mode, nothing newer.
    result.Result = -1;
    return result;
}

qint64 VersionChecker::ReadNumber(const QString& text)
{
    // "  +42abc" gives 42, "-7" gives -7 and "v3" gives 0, since the digits must come first after
    // any spaces. A digit run too long for qint64 makes toLongLong fail and gives the maximum, or
    // the minimum when it has a minus.
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([+-]?)(\\d+)"));
    const auto match = leadingNumber.match(text);
    if (!match.hasMatch())
        return 0;
    const bool negative = match.captured(1) == QLatin1String("-");
    bool ok = false;
    const qint64 value = match.captured(2).toLongLong(&ok);
    if (!ok)
        return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return negative ? -value : value;
}

QString VersionChecker::UnableToConnectMessage()
{
    return QStringLiteral("Unable to connect to the update server.  Please check your internet connection.");
}

QString VersionChecker::UpToDateMessage(const QString& appName)
{
    return QStringLiteral("You have the most recent version of ") + appName + QLatin1Char('.');
}

QString VersionChecker::NotConfiguredMessage()
{
    return QStringLiteral("No update server is configured.  ") + WhereToSetTheAddress();
}

QString VersionChecker::BadAddressMessage(const QString& serverAddress)
{
    // Enough of the address to recognise it; a long one would bury the message.
    constexpr qsizetype shown = 80;
    // A 100-character address shows as its first 80 characters followed by "... (100 characters)".
    // The reason comes from VersionFileUrlFor again and is empty for an address that would be
    // usable.
    const QString address = serverAddress.size() > shown
        ? QStringLiteral("%1... (%2 characters)")
              .arg(serverAddress.left(shown), QString::number(serverAddress.size()))
        : serverAddress;
    return QStringLiteral("The update server address is set but cannot be used: BaseAddress \"%1\" %2.  ")
               .arg(address, VersionFileUrlFor(serverAddress).second)
        + WhereToSetTheAddress();
}

QString VersionChecker::NoEntryMessage(const QString& appName)
{
    return QStringLiteral("The update server's version file has no entry for ") + appName + QLatin1Char('.');
}

QString VersionChecker::TooLargeMessage(qint64 maxBytes)
{
    // Whole mebibytes are shown as MB: 1,048,576 gives "1 MB", while 1,500,000 gives "1500000
    // bytes".
    const QString size = maxBytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MB").arg(maxBytes / (1024 * 1024))
                                                       : QStringLiteral("%1 bytes").arg(maxBytes);
    return QStringLiteral("The update server's version file is larger than %1, so it was not read.")
        .arg(size);
}

VersionChecker* VersionChecker::CheckForUpdate(
    bool quiet, const QImage& logo, MessageHook messageHook, DialogHook dialogHook, QObject* parent)
{
    const VantrelConfig config = VantrelConfig::Current();
    auto* checker = new VersionChecker(QStringLiteral("Vantrel"), config.UpdateBaseAddress, logo, parent);
    checker->SetMessageHook(std::move(messageHook));
    checker->SetDialogHook(std::move(dialogHook));
    // The deleteLater connection is made before the check starts. Finished never comes from inside
    // CheckForNewVersion, so the returned checker still exists here and callers can connect to
    // Finished themselves.
    connect(checker, &VersionChecker::Finished, checker, &QObject::deleteLater);
    checker->CheckForNewVersion(quiet, 0);
    return checker;
}
