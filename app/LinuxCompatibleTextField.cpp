/*
 * On the first show, applies the 11-point text without any height, then raises AdjustLinuxTextSize
 * and Open; later shows do only the base handling.
 */
#include "app/LinuxCompatibleTextField.h"

#include <QShowEvent>

LinuxCompatibleTextField::LinuxCompatibleTextField(QWidget* parent)
    : QLineEdit(parent)
    , m_sizing(11)
{
}

LinuxCompatibleTextField::~LinuxCompatibleTextField() = default;

void LinuxCompatibleTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (!m_sizing.ApplyOnFirstShow(*this))
        return;
    emit AdjustLinuxTextSize();
    emit Open();
}
