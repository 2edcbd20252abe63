/*
 * On the first show, applies the 11-point text and 25-pixel height, then raises AdjustLinuxSizes
 * and Open in that order; later shows do only the base handling.
 */
#include "app/LinuxCompatiblePopUp.h"

#include <QShowEvent>

LinuxCompatiblePopUp::LinuxCompatiblePopUp(QWidget* parent)
    : QComboBox(parent)
    , m_sizing(11, 25)
{
}

LinuxCompatiblePopUp::~LinuxCompatiblePopUp() = default;

void LinuxCompatiblePopUp::showEvent(QShowEvent* event)
{
    QComboBox::showEvent(event);
    if (!m_sizing.ApplyOnFirstShow(*this))
        return;
    emit AdjustLinuxSizes();
    emit Open();
}
