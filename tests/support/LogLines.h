#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The log lines at info level and above that name a text, as the log file
// gets them, kept while it is installed; every message still goes on to the
// handler before it. One at a time; the test's thread.
class LogLines
{
public:
    explicit LogLines(const QString& about);
    ~LogLines();
    Q_DISABLE_COPY_MOVE(LogLines)

    static inline QStringList lines;
    // The lines kept that start with a text.
    static int Count(const QString& start);

private:
    static void Keep(QtMsgType type, const QMessageLogContext& context, const QString& message);

    static inline QString s_text;
    static inline QtMessageHandler s_previous = nullptr;
};
