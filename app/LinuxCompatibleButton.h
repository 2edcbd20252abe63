#pragma once

#include <QPushButton>

#include "app/LinuxCompatibleSizing.h"

// QPushButton with the text size and height the windows share, applied when the control
// first opens (its first show). A base for the setup windows' own controls.
// Owned by its parent window; main thread.
class LinuxCompatibleButton : public QPushButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinuxCompatibleButton)

public:
    explicit LinuxCompatibleButton(QWidget* parent = nullptr);
    ~LinuxCompatibleButton() override;

signals:
    // Raised last when the control opens, for the window that holds it.
    void Open();

protected:
    void showEvent(QShowEvent* event) override;

private:
    LinuxCompatibleSizing m_sizing;
};
