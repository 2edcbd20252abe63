#pragma once

#include <QString>

// Site values that must not be built into the program (servers, addresses,
// mail account). Read from the optional "VantrelConfig.ini" in the settings
// folder; a missing value leaves the feature that needs it unconfigured.
//
// [Update]    BaseAddress=http://host/path/   CheckServer=host
// [Support]   Email=someone@example.com
// [CrashMail] Server=host  Port=25  Account=...  Password=...  Sender=...  Recipient=...
//
// Each value is the rest of its line after the first '=', blanks at its ends
// dropped; commas, ';' and '=' are part of it. A value in double quotes keeps
// its blanks (\" and \\ inside stand for " and \). Lines starting with ';'
// or '#' are comments.
struct VantrelConfig
{
    QString UpdateBaseAddress;
    QString UpdateCheckServer;
    QString SupportEmail;

    struct Mail
    {
        QString Server;
        int Port = 25;
        QString Account;
        QString Password;
        QString Sender;
        QString Recipient;

        bool IsConfigured() const;
    } CrashMail;

    static QString FileName();
    // The file in the current settings folder; empty without one.
    static QString FilePath();
    // Reads the file in the given folder; all values empty when it is missing.
    static VantrelConfig Load(const QString& settingsFolder);
    // Reads the file in VantrelModule::SettingsFolder.
    static VantrelConfig Current();
};
