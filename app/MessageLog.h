#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Where the program's diagnostics go: into "Vantrel.log" in the settings
// folder every line but the debug ones, to the terminal only warnings and
// worse; with VANTREL_DEBUG set, every line to both. Installed once by the
// program at start-up; the handler may be called on any thread.
class MessageLog final
{
public:
    // Takes a line for the terminal; the default writes it to standard error.
    using Terminal = std::function<void(const QString& line)>;

    static constexpr const char* DebugVariable = "VANTREL_DEBUG";
    static constexpr qint64 MaxBytes = 4 * 1024 * 1024;

    // Installs the handler. Lines before SetFolder reach only the terminal.
    static void Install(Terminal terminal = {});
    // Starts (or moves) the log file into folder; a file past MaxBytes is
    // kept as "Vantrel.log.1" and a new one begun.
    static void SetFolder(const QString& folder);
    // Puts Qt's own handler back and closes the file.
    static void Uninstall();

    static QString FileName() { return QStringLiteral("Vantrel.log"); }
};
