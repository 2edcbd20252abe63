#include "app/VantrelConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "app/VantrelModule.h"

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

    QSettings ini(path, QSettings::IniFormat);
    const auto text = [&ini](const char* key) { return ini.value(QLatin1String(key)).toString().trimmed(); };
    config.UpdateBaseAddress = text("Update/BaseAddress");
    config.UpdateCheckServer = text("Update/CheckServer");
    config.SupportEmail = text("Support/Email");
    config.CrashMail.Server = text("CrashMail/Server");
    bool ok = false;
    const int port = ini.value(QStringLiteral("CrashMail/Port"), 25).toInt(&ok);
    config.CrashMail.Port = ok ? port : 0;
    config.CrashMail.Account = text("CrashMail/Account");
    // Not trimmed: a password may legitimately end in a blank.
    config.CrashMail.Password = ini.value(QStringLiteral("CrashMail/Password")).toString();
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
