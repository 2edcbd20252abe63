/*
 * Holds the sizes one control applies. m_applied makes every call after the first return false,
 * which tells the control to skip its signals.
 */
#include "app/LinuxCompatibleSizing.h"

#include <QFont>
#include <QWidget>

LinuxCompatibleSizing::LinuxCompatibleSizing(int pointSize, std::optional<int> height)
    : m_pointSize(pointSize)
    , m_height(height)
{
}

bool LinuxCompatibleSizing::ApplyOnFirstShow(QWidget& control)
{
    if (m_applied)
        return false;
    m_applied = true;
    QFont textFont = control.font();
    textFont.setPointSize(m_pointSize);
    control.setFont(textFont);
    // Only the height changes; the control keeps its current width.
    if (m_height)
        control.resize(control.width(), *m_height);
    return true;
}
