/*
 * Keeps in the shared static list each non-debug message that contains the constructor's text, and
 * passes every message on to the handler installed before; the destructor puts that handler back.
 */
#include "tests/support/LogLines.h"

#include <algorithm>

LogLines::LogLines(const QString& about)
{
    lines.clear();
    s_text = about;
    s_previous = qInstallMessageHandler(&Keep);
}

LogLines::~LogLines()
{
    qInstallMessageHandler(s_previous);
}

int LogLines::Count(const QString& start)
{
    return int(std::count_if(
        lines.cbegin(), lines.cend(), [&start](const QString& line) { return line.startsWith(start); }));
}

void LogLines::Keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && message.contains(s_text))
        lines.append(message);
    s_previous(type, context, message);
}
