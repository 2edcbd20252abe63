#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// The login gate of the shell session: what is written waits behind it until
// the login prompt is answered, the shell shows it needs no login, or the
// shell has been quiet for a grace; an end of line always passes. Each session
// is logged in on its own. Plain class; the session runs its grace timer. GUI
// thread.
class LoginGate final
{
public:
    // The user name the login prompt is answered with: no password is ever sent.
    static const QString LoginName;

    // A new session: no login answered, no answer, the gate shut, its clock started.
    void Begin();
    bool IsOpen() const { return m_open; }
    // A text of line feeds only.
    static bool IsEndOfLine(const QString& text);
    bool Passes(const QString& text) const { return m_open || IsEndOfLine(text); }
    void Hold(const QString& text) { m_queue.append(text); }
    QStringList Queued() const { return m_queue; }
    // Opens the gate and hands over what waited, in order.
    QStringList Open();

    // The shell sent something while the gate was shut.
    void ShellSpoke();
    bool DidLogin() const { return m_didLogin; }
    void LoginAnswered() { m_didLogin = true; }
    bool LoggedIn() const { return m_loggedIn; }
    void BannerSeen() { m_loggedIn = true; }
    // Whether the text that came since the last look opens the gate; a login
    // prompt may be half way in (loginWordPending).
    bool OpensFor(const QString& fresh, bool loginWordPending) const;
    // The shell has answered in this session: it showed its prompt, or its
    // banner in an arrival without a login or password prompt. Nothing else
    // is an answer, before or after the login answer: a login prompt alone (a
    // hung login, an extender half way through its boot), the echo of the
    // name, or bytes no shell sends.
    bool Answered() const { return m_answered; }
    // Looks at the text since the last look (with the overlap before it),
    // before this arrival's login prompt is answered; true when it is the
    // session's first answer.
    bool JudgeAnswer(const QString& seen);
    // The grace ran out: how much longer to wait (0: open now). A shell still
    // printing its greeting may be half way through a login prompt, which
    // takes the next line for the user name.
    qint64 GraceLeft(int graceMs, bool unreadWaiting) const;

private:
    QStringList m_queue;
    bool m_didLogin = false;
    bool m_loggedIn = false;
    bool m_open = false;
    bool m_answered = false;
    // Since the session came up, and since the shell last sent anything while
    // the gate was shut.
    QElapsedTimer m_sinceBegin;
    QElapsedTimer m_lastOutput;
};
