/*
 * Presents a main window to the setup sheet through the host interface, each member forwarding to
 * the window's own member or model setting. One host is kept per window, as the window's direct
 * child, so it is destroyed with the window.
 */
#include "preview/PreviewWallHost.h"

#include "preview/SourcePreviewWindow.h"
#include "setup/SetupWindow.h"

PreviewWallHost::PreviewWallHost(SourcePreviewWindow* window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("PreviewWallHost"));
}

PreviewWallHost* PreviewWallHost::For(SourcePreviewWindow* window)
{
    // Searching direct children only finds the host made by an earlier call, so repeated calls
    // return the same object.
    if (auto* host = window->findChild<PreviewWallHost*>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new PreviewWallHost(window);
}

void PreviewWallHost::OpenSetupSheet(SourcePreviewWindow* window)
{
    // The sheet is given the host, not the window itself.
    SetupWindow::Instance()->ShowWithin(For(window), -1);
}

QWidget* PreviewWallHost::HostWindow()
{
    return m_window;
}

int PreviewWallHost::DeviceColumns() const
{
    return m_window->DeviceColumns;
}

void PreviewWallHost::SetDeviceColumns(int columns)
{
    m_window->DeviceColumns = columns;
}

bool PreviewWallHost::AllOnScreen() const
{
    return m_window->AllOnScreen;
}

void PreviewWallHost::SetAllOnScreen(bool allOnScreen)
{
    m_window->AllOnScreen = allOnScreen;
}

void PreviewWallHost::CloseAllDevices()
{
    m_window->CloseAllDevices();
}

bool PreviewWallHost::LoadData()
{
    return m_window->LoadData();
}

void PreviewWallHost::DoResize(bool create)
{
    m_window->DoResize(create);
}

void PreviewWallHost::CheckWindowSize(bool create)
{
    m_window->CheckWindowSize(create);
}
