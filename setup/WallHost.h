#pragma once

class QWidget;

// What the setup sheet and the profile chooser need of the wall they rebuild:
// the main window implements it, so setup/ never includes preview/.
class WallHost
{
public:
    virtual ~WallHost() = default;

    // The window the sheet is shown within.
    virtual QWidget* HostWindow() = 0;

    virtual int DeviceColumns() const = 0;
    virtual void SetDeviceColumns(int columns) = 0;
    virtual bool AllOnScreen() const = 0;
    virtual void SetAllOnScreen(bool allOnScreen) = 0;

    // A settings change rebuilds the wall in this order: CloseAllDevices, the
    // two setters above, LoadData, then DoResize and CheckWindowSize with true.
    virtual void CloseAllDevices() = 0;
    virtual bool LoadData() = 0;
    virtual void DoResize(bool create) = 0;
    virtual void CheckWindowSize(bool create) = 0;
};
