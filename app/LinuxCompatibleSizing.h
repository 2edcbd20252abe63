#pragma once

#include <optional>

class QWidget;

// The text size, and for controls that have one the height, that the setup windows'
// controls share, applied once on the control's first show. Held by value in each
// control; main thread.
class LinuxCompatibleSizing
{
public:
    explicit LinuxCompatibleSizing(int pointSize, std::optional<int> height = std::nullopt);

    // Applies the sizes the first time it is called; returns whether it did.
    bool ApplyOnFirstShow(QWidget& control);

private:
    int m_pointSize;
    std::optional<int> m_height;
    bool m_applied = false;
};
