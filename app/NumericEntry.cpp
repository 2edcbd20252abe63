/*
 * Turns field events into NumberChanged signals through three flags and one single-shot timer. The
 * constructor arms the timer, and its first firing only sets m_timerFiredOnce; later firings,
 * rearmed by TextChanged, emit. m_inited stays false until Open has run and while SetNum writes,
 * and m_dontFireTextChanged is set while SetText writes, so text the program puts in never arms
 * the timer.
 */
#include "app/NumericEntry.h"

#include <algorithm>
#include <limits>

NumericEntry::NumericEntry(std::function<void(const QString&)> setFieldText, QObject* parent, int delayMs)
    : QObject(parent)
    , m_setFieldText(std::move(setFieldText))
{
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(delayMs);
    connect(&m_updateTimer, &QTimer::timeout, this, &NumericEntry::TimerAction);
    m_updateTimer.start();
}

void NumericEntry::Open()
{
    emit Opened();
    emit NumberChanged();
    // Set only after both signals, so text an Opened handler writes does not arm the timer.
    m_inited = true;
}

void NumericEntry::TextChanged(const QString& text)
{
    if (!m_dontFireTextChanged && m_inited && !text.isEmpty())
        m_updateTimer.start();
}

bool NumericEntry::KeyDown(const QString& key)
{
    if (key == QLatin1String("\r") || key == QLatin1String("\n")) {
        emit NumberChanged();
        return true;
    }
    return KeyDownHandler ? KeyDownHandler(key) : false;
}

void NumericEntry::FocusLost(const QString& text)
{
    // Non-empty text is left to the timer; only an emptied field reports at once.
    if (m_inited && text.isEmpty())
        emit NumberChanged();
    emit LostFocus();
}

// Example: " -12ab" gives -12, "abc" gives 0 because the empty prefix fails to parse, and
// "99999999999" is clamped to 2147483647.
int NumericEntry::NumberOf(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == u'-' || trimmed.at(end) == u'+'))
        ++end;
    while (end < trimmed.size() && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    bool ok = false;
    const qlonglong value = trimmed.left(end).toLongLong(&ok);
    if (!ok)
        return 0;
    return static_cast<int>(
        std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void NumericEntry::SetNum(int number)
{
    m_inited = false;
    if (m_setFieldText)
        m_setFieldText(QString::number(number));
    emit NumberChanged();
    m_inited = true;
}

void NumericEntry::SetText(const QString& text)
{
    m_dontFireTextChanged = true;
    if (m_setFieldText)
        m_setFieldText(text);
    m_dontFireTextChanged = false;
}

bool NumericEntry::DontFireTextChanged() const
{
    return m_dontFireTextChanged;
}

void NumericEntry::SetDontFireTextChanged(bool value)
{
    m_dontFireTextChanged = value;
}

bool NumericEntry::Inited() const
{
    return m_inited;
}

bool NumericEntry::TimerFiredOnce() const
{
    return m_timerFiredOnce;
}

bool NumericEntry::ChangePending() const
{
    return m_updateTimer.isActive();
}

void NumericEntry::TimerAction()
{
    if (m_timerFiredOnce)
        emit NumberChanged();
    m_timerFiredOnce = true;
}
