#pragma once

#include <QComboBox>

#include "app/LinuxCompatibleSizing.h"

// QComboBox with the text size and height the windows share, applied when the control
// first opens (its first show). A base for the setup windows' own controls.
// Owned by its parent window; main thread.
class LinuxCompatiblePopUp : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinuxCompatiblePopUp)

public:
    explicit LinuxCompatiblePopUp(QWidget* parent = nullptr);
    ~LinuxCompatiblePopUp() override;

signals:
    // After the shared sizes are applied; a handler may set others.
    void AdjustLinuxSizes();
    // Raised last when the control opens, for the window that holds it.
    void Open();

protected:
    void showEvent(QShowEvent* event) override;

private:
    LinuxCompatibleSizing m_sizing;
};
