#include "app/LinuxCompatibleLabel.h"

#include <QShowEvent>

LinuxCompatibleLabel::LinuxCompatibleLabel(QWidget* parent)
    : QLabel(parent)
{
}

LinuxCompatibleLabel::~LinuxCompatibleLabel() = default;

void LinuxCompatibleLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    QFont textFont = font();
    textFont.setPointSize(12);
    setFont(textFont);
    emit AdjustLinuxTextSize();
    emit Open();
}
