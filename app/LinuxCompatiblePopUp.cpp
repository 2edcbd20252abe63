#include "app/LinuxCompatiblePopUp.h"

#include <QShowEvent>

LinuxCompatiblePopUp::LinuxCompatiblePopUp(QWidget* parent)
    : QComboBox(parent)
{
}

LinuxCompatiblePopUp::~LinuxCompatiblePopUp() = default;

void LinuxCompatiblePopUp::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    QFont textFont = font();
    textFont.setPointSize(11);
    setFont(textFont);
    resize(width(), 25);
    emit AdjustLinuxSizes();
    emit Open();
}
