#include "device/session/LoginGate.h"

#include <algorithm>
#include <utility>

#include "device/ParameterLoad.h"

namespace {
// A shell that keeps talking without a login prompt or a prompt holds the
// queue at most this many graces after the connect.
constexpr qint64 GraceRounds = 5;

bool IsLoginPrompt(const QString& text)
{
    return text.contains(QLatin1String("login"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("password"), Qt::CaseInsensitive);
}
} // namespace

const QString LoginGate::LoginName = QStringLiteral("root");

void LoginGate::Begin()
{
    m_answered = false;
    m_didLogin = false;
    m_loggedIn = false;
    m_open = false;
    m_sinceBegin.start();
    m_lastOutput.invalidate();
}

bool LoginGate::IsEndOfLine(const QString& text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == QLatin1Char('\n'); });
}

QStringList LoginGate::Open()
{
    m_open = true;
    return std::exchange(m_queue, {});
}

void LoginGate::ShellSpoke()
{
    if (!m_open)
        m_lastOutput.start();
}

bool LoginGate::OpensFor(const QString& fresh, bool loginWordPending) const
{
    if (m_open)
        return false;
    if (m_didLogin)
        return true;
    if (loginWordPending || fresh.contains(QLatin1String("login"), Qt::CaseInsensitive))
        return false;
    return fresh.contains(ParameterLoad::Prompt) || fresh.contains(QLatin1String("BusyBox"));
}

bool LoginGate::JudgeAnswer(const QString& seen)
{
    if (m_answered)
        return false;
    // Only what the shell itself shows: the reads rely on the same marks, and
    // a terminal echoes the name or sends anything else while its login hangs.
    if (seen.contains(ParameterLoad::Prompt)
        || (!IsLoginPrompt(seen) && seen.contains(QLatin1String("BusyBox"))))
        m_answered = true;
    return m_answered;
}

qint64 LoginGate::GraceLeft(int graceMs, bool unreadWaiting) const
{
    // The grace runs from the shell's latest output, what has come and is not
    // yet read included.
    const qint64 grace = std::max(graceMs, 1);
    const qint64 left = grace * GraceRounds - m_sinceBegin.elapsed();
    if (left <= 0)
        return 0;
    qint64 wait = 0;
    if (unreadWaiting)
        wait = grace;
    else if (m_lastOutput.isValid())
        wait = grace - m_lastOutput.elapsed();
    return wait > 0 ? std::min(wait, left) : 0;
}
