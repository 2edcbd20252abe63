/*
 * On the first show, applies the 12-point text, then raises AdjustLinuxTextSize so a handler may
 * change it, then Open; later shows do only the base handling.
 */
#include "app/LinuxCompatibleLabel.h"

#include <QShowEvent>

LinuxCompatibleLabel::LinuxCompatibleLabel(QWidget* parent)
    : QLabel(parent)
    , m_sizing(12)
{
}

LinuxCompatibleLabel::~LinuxCompatibleLabel() = default;

void LinuxCompatibleLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    if (!m_sizing.ApplyOnFirstShow(*this))
        return;
    emit AdjustLinuxTextSize();
    emit Open();
}
