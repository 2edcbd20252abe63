#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "app/NetworkAdapter.h"
#include "device/CaptureControl.h"
#include "device/DeviceTimings.h"

class KSNDevice;
class WallDevice;

// What the wall shows, without the widgets: reads the selected profile and the
// settings file, builds one device per device line and closes them again. It
// owns the devices and keeps their one list. GUI thread only.
class WallModel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WallModel)

public:
    using AdapterListProvider = std::function<NetworkAdapterList()>;

    explicit WallModel(QObject* parent = nullptr);
    ~WallModel() override;

    // Where the settings file's adapter index is looked up (the system's list by default).
    void SetAdapterListProvider(AdapterListProvider provider);
    // Given to every device built from here on.
    void SetDeviceTimings(const DeviceTimings& timings) { m_timings = timings; }
    void SetCaptureSettings(const CaptureControl::Settings& settings) { m_capture = settings; }

    // Makes the profile marked as selected the active settings file.
    void LoadProfile();
    // Runs LoadProfile, then reads the settings file into the layout options and
    // one device per device line. False when the file is missing (after
    // SettingsFileMissing), cannot be read, or no file can be named.
    bool LoadData();
    // Closes every device and empties the list.
    void CloseAllDevices();

    // The devices in settings-file order: the one device list.
    const QList<KSNDevice*>& Devices() const { return m_devices; }
    // The same devices as the wall's widgets use them.
    QList<WallDevice*> WallDevices() const;

    int DeviceColumns() const { return m_deviceColumns; }
    void SetDeviceColumns(int columns);
    bool AllOnScreen() const { return m_allOnScreen; }
    void SetAllOnScreen(bool allOnScreen);
    bool LabelsVisible() const { return m_labelsVisible; }

    // The text shown when a settings file is missing.
    static QString MissingFileMessage(const QString& path);
    // The text shown when start-up could not create the settings folder.
    static QString SettingsFolderMessage(const QString& problem);

signals:
    // Something the user must be told.
    void MessageRaised(const QString& message);
    // The settings file is not there: message is what to tell the user before
    // anything else happens (it is not raised separately).
    void SettingsFileMissing(const QString& path, const QString& message);
    // LoadData built the devices (perhaps none).
    void DevicesBuilt();
    // CloseAllDevices closed them.
    void DevicesClosed();
    // Columns, all-on-screen or labels changed.
    void LayoutOptionsChanged();

private:
    AdapterListProvider m_adapters;
    QList<KSNDevice*> m_devices;
    DeviceTimings m_timings;
    CaptureControl::Settings m_capture;
    int m_deviceColumns = 0;
    bool m_allOnScreen = false;
    bool m_labelsVisible = false;
};
