#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// The values of one settings file, as its reader gives them and its writer takes them.
struct SettingsData
{
    struct Device
    {
        QString Name;
        QString IPAddress;

        bool operator==(const Device&) const = default;
    };

    // Position in the system's adapter list; -1 when none was chosen.
    int NicIndex = -1;
    // The setup sheet's device count; the devices themselves are Devices.
    int NumberOfDevices = 0;
    // At least 1.
    int NumberOfColumns = 1;
    bool AllOnScreen = false;
    // nullopt: the file has no labels line, the option keeps its value.
    std::optional<bool> LabelsVisible;
    QList<Device> Devices;
    // nullopt: the file has no colour line, the colour keeps its value.
    std::optional<QColor> TextColor;

    bool operator==(const SettingsData&) const = default;
};
