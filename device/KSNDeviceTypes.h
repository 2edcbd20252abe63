#pragma once

// The enumerations KSNDevice's callers name as KSNDevice::Change,
// KSNDevice::HardwareType and KSNDevice::WorkTasks.

// What the latest network or serial command changed.
enum class DeviceChange : int
{
    None = 0,
    IPSettings = 1,
    SerialMode = 2,
    SerialLine = 3,
    Reset = 4
};

// The kinds of extender hardware the load tells apart.
enum class DeviceHardwareType : int
{
    NotLumo = 0,
    LumoNoCec = 1,
    LumoCec = 2,
    Unknown = 3
};

// The name reader's mark in WorkToDo; no task of the table.
inline constexpr int ReadingDeviceNameMark = 9;

// Task codes of WorkToDo (the dispatcher's table); values without a member select nothing.
enum class DeviceWorkTask : int
{
    ConnectToBox = 0,
    FirmwareUpload = 1,
    NoAction2 = 2,
    NoAction3 = 3,
    ReadSerialMode = 4,
    Idle = 5,
    HDMIOff = 6,
    HDMIOn = 7,
    LoginLoop = 8,
    VideoWallOn = 11,
    VideoWallOff = 12,
    CECTVOn = 13,
    CECTVOff = 14,
    CECAudioOn = 15,
    CECAudioOff = 16,
    CECSendBytes = 17,
    SendRS232 = 19,
    Reboot = 20,
    SplashUploadStart = 21,
    SplashShow = 22,
    SplashHide = 23,
    GrabLoop = 25,
    TearDelay = 26,
    HostNameSwitch = 27,
    ResetToDefaults = 29,
};
