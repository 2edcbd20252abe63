/*
 * Applies the 11-point text and 25-pixel height once, on the first show, and then raises Open;
 * later shows do only the base handling.
 */
#include "app/LinuxCompatibleButton.h"

#include <QShowEvent>

LinuxCompatibleButton::LinuxCompatibleButton(QWidget* parent)
    : QPushButton(parent)
    , m_sizing(11, 25)
{
}

LinuxCompatibleButton::~LinuxCompatibleButton() = default;

void LinuxCompatibleButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    if (!m_sizing.ApplyOnFirstShow(*this))
        return;
    emit Open();
}
