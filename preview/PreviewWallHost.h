#pragma once

#include <QObject>

#include "setup/WallHost.h"

class SourcePreviewWindow;

// The main window as the setup sheet sees it: forwards to its members. Owned
// by the window it serves.
class PreviewWallHost final : public QObject, public WallHost
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreviewWallHost)

public:
    // The window's host, made on first use.
    static PreviewWallHost* For(SourcePreviewWindow* window);
    // Shows the setup sheet within the window (the open one, or a new one).
    static void OpenSetupSheet(SourcePreviewWindow* window);

    QWidget* HostWindow() override;
    int DeviceColumns() const override;
    void SetDeviceColumns(int columns) override;
    bool AllOnScreen() const override;
    void SetAllOnScreen(bool allOnScreen) override;
    void CloseAllDevices() override;
    bool LoadData() override;
    void DoResize(bool create) override;
    void CheckWindowSize(bool create) override;

private:
    explicit PreviewWallHost(SourcePreviewWindow* window);

    SourcePreviewWindow* m_window;
};
