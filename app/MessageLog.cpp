#include "app/MessageLog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

struct LogState
{
    QMutex mutex;
    std::unique_ptr<QFile> file;
    MessageLog::Terminal terminal;
    bool everything = false;
    bool installed = false;
};

LogState& State()
{
    static LogState state;
    return state;
}

const char* Level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// The local time in Qt's ISO form with milliseconds, from the C library: the
// last lines of a program's end are written from statics' destructors, after
// Qt's time zone data is gone, where Qt's time comes out empty.
QByteArray Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text, qsizetype(length)) + '.'
        + QByteArray::number(qint64(now.tv_nsec / 1000000)).rightJustified(3, '0');
}

// Keeps the file below its cap: the full one becomes the single older copy.
void RotateIfFull(QFile& file)
{
    if (file.size() < MessageLog::MaxBytes)
        return;
    const QString path = file.fileName();
    file.close();
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void Handle(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message)
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    // Progress lines are for whoever asked for them: without the variable a
    // wall's start would bury the few lines that matter.
    if (type == QtDebugMsg && !state.everything)
        return;
    if (state.file && state.file->isOpen()) {
        RotateIfFull(*state.file);
        const QByteArray line = Now() + ' ' + Level(type) + ' ' + message.toUtf8() + '\n';
        state.file->write(line);
        state.file->flush();
    }
    if (state.everything || (type != QtDebugMsg && type != QtInfoMsg)) {
        if (state.terminal)
            state.terminal(message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

} // namespace

void MessageLog::Install(Terminal terminal)
{
    LogState& state = State();
    {
        QMutexLocker lock(&state.mutex);
        state.terminal = std::move(terminal);
        state.everything = !qEnvironmentVariableIsEmpty(DebugVariable)
            && qEnvironmentVariable(DebugVariable) != QLatin1String("0");
        state.installed = true;
    }
    qInstallMessageHandler(&Handle);
}

void MessageLog::SetFolder(const QString& folder)
{
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    state.file.reset();
    if (folder.isEmpty() || !state.installed)
        return;
    auto file = std::make_unique<QFile>(QDir(folder).filePath(FileName()));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return; // no log file; the terminal still gets what it would have
    // It may name addresses and devices: for its owner only.
    file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    RotateIfFull(*file);
    state.file = std::move(file);
}

void MessageLog::Uninstall()
{
    qInstallMessageHandler(nullptr);
    LogState& state = State();
    QMutexLocker lock(&state.mutex);
    state.file.reset();
    state.terminal = {};
    state.installed = false;
}
