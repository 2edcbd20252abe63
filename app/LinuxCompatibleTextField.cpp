#include "app/LinuxCompatibleTextField.h"

#include <QShowEvent>

LinuxCompatibleTextField::LinuxCompatibleTextField(QWidget* parent)
    : QLineEdit(parent)
{
}

LinuxCompatibleTextField::~LinuxCompatibleTextField() = default;

void LinuxCompatibleTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    QFont textFont = font();
    textFont.setPointSize(11);
    setFont(textFont);
    emit AdjustLinuxTextSize();
    emit Open();
}
