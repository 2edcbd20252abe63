#pragma once

#include <QLabel>

#include "app/LinuxCompatibleSizing.h"

// QLabel with the text size the windows share, applied when the control
// first opens (its first show). A base for the setup windows' own controls.
// Owned by its parent window; main thread.
class LinuxCompatibleLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinuxCompatibleLabel)

public:
    explicit LinuxCompatibleLabel(QWidget* parent = nullptr);
    ~LinuxCompatibleLabel() override;

signals:
    // After the shared sizes are applied; a handler may set others.
    void AdjustLinuxTextSize();
    // Raised last when the control opens, for the window that holds it.
    void Open();

protected:
    void showEvent(QShowEvent* event) override;

private:
    LinuxCompatibleSizing m_sizing;
};
