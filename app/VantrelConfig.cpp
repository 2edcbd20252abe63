#include "app/VantrelConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include "app/VantrelModule.h"

namespace {

// A site file of a few lines; anything past this is not one.
constexpr qint64 MaxFileBytes = 64 * 1024;

// A value in double quotes keeps its outer blanks; \" and \\ inside stand for
// " and \. Any other value is taken exactly as the line holds it, commas,
// semicolons, '=' and backslashes included.
QString ValueText(const QString& raw)
{
    if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')) || !raw.endsWith(QLatin1Char('"')))
        return raw;
    const QString inner = raw.mid(1, raw.size() - 2);
    QString value;
    value.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size()
            && (inner[i + 1] == QLatin1Char('"') || inner[i + 1] == QLatin1Char('\\')))
            ++i;
        value += inner[i];
    }
    return value;
}

// "Section/Key" to value. Lines starting with ';' or '#' are comments; a key
// given twice keeps its last value.
QHash<QString, QString> ParseIni(const QString& text)
{
    QHash<QString, QString> values;
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = trimmed.left(equals).trimmed();
        values.insert(section + QLatin1Char('/') + key, ValueText(trimmed.mid(equals + 1).trimmed()));
    }
    return values;
}

} // namespace

bool VantrelConfig::Mail::IsConfigured() const
{
    return !Server.isEmpty() && !Sender.isEmpty() && !Recipient.isEmpty() && Port > 0 && Port < 65536;
}

QString VantrelConfig::FileName()
{
    return QStringLiteral("VantrelConfig.ini");
}

VantrelConfig VantrelConfig::Load(const QString& settingsFolder)
{
    VantrelConfig config;
    if (settingsFolder.isEmpty())
        return config;
    const QString path = QDir(settingsFolder).filePath(FileName());
    if (!QFileInfo(path).isFile())
        return config;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Site settings \"%1\" cannot be read: %2")
                                    .arg(QDir::toNativeSeparators(path), file.errorString());
        return config;
    }
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes) {
        qWarning().noquote() << QStringLiteral(
            "Site settings \"%1\" are ignored: the file holds more than %2 "
            "KiB, more than any settings of a site.")
                                    .arg(QDir::toNativeSeparators(path))
                                    .arg(MaxFileBytes / 1024);
        return config;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // Each value is read whole: an ini reader that splits at commas (or stops
    // at a ';') would empty or cut a password or an address.
    const QHash<QString, QString> values = ParseIni(QString::fromUtf8(bytes));
    // The reader has already dropped the blanks at an unquoted value's ends;
    // what is left at a quoted one's ends was asked for.
    const auto text = [&values](const char* key) { return values.value(QLatin1String(key)); };
    config.UpdateBaseAddress = text("Update/BaseAddress");
    config.UpdateCheckServer = text("Update/CheckServer");
    config.SupportEmail = text("Support/Email");
    config.CrashMail.Server = text("CrashMail/Server");
    bool ok = false;
    const QString port = values.value(QStringLiteral("CrashMail/Port"), QStringLiteral("25"));
    const int number = port.trimmed().toInt(&ok);
    config.CrashMail.Port = ok ? number : 0;
    config.CrashMail.Account = text("CrashMail/Account");
    config.CrashMail.Password = text("CrashMail/Password");
    config.CrashMail.Sender = text("CrashMail/Sender");
    config.CrashMail.Recipient = text("CrashMail/Recipient");
    return config;
}

QString VantrelConfig::FilePath()
{
    if (VantrelModule::SettingsFolder.isEmpty())
        return {};
    return QDir(VantrelModule::SettingsFolder).filePath(FileName());
}

VantrelConfig VantrelConfig::Current()
{
    return Load(VantrelModule::SettingsFolder);
}
