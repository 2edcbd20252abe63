#include "app/LinuxCompatibleButton.h"

#include <QShowEvent>

LinuxCompatibleButton::LinuxCompatibleButton(QWidget* parent)
    : QPushButton(parent)
{
}

LinuxCompatibleButton::~LinuxCompatibleButton() = default;

void LinuxCompatibleButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    QFont textFont = font();
    textFont.setPointSize(11);
    setFont(textFont);
    resize(width(), 25);
    emit Open();
}
