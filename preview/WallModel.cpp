/*
 * Reads the profile list to choose the active settings file, then reads that file into the layout
 * options and a list of KSNDevice objects, each one parented to the model and wired to show its
 * own messages. Problems go out through MessageRaised, and a missing file goes out through
 * SettingsFileMissing. CloseAllDevices closes the devices the model parents and schedules their
 * deletion; the destructor runs it with signals blocked.
 */
#include "preview/WallModel.h"

#include <QtDebug>

#include <utility>

#include "app/ErrorTimer.h"
#include "app/VantrelModule.h"
#include "device/KSNDevice.h"
#include "setup/ProfilesFile.h"
#include "setup/SettingsFile.h"

WallModel::WallModel(QObject* parent)
    : QObject(parent)
    , m_adapters(&SystemNetworkAdapters)
{
}

WallModel::~WallModel()
{
    // Nobody listens to a model that is going away.
    blockSignals(true);
    // Each device gets DoClose here, while the model is still whole.
    CloseAllDevices();
}

void WallModel::SetAdapterListProvider(AdapterListProvider provider)
{
    m_adapters = std::move(provider);
}

void WallModel::SetDeviceColumns(int columns)
{
    // Equal values return early, so LayoutOptionsChanged fires only on a real change;
    // SetAllOnScreen does the same.
    if (m_deviceColumns == columns)
        return;
    m_deviceColumns = columns;
    emit LayoutOptionsChanged();
}

void WallModel::SetAllOnScreen(bool allOnScreen)
{
    if (m_allOnScreen == allOnScreen)
        return;
    m_allOnScreen = allOnScreen;
    emit LayoutOptionsChanged();
}

QString WallModel::MissingFileMessage(const QString& path)
{
    // The two sentences stay together; the file the wall looked for follows them.
    return QStringLiteral("Vantrel Settings File Not Found.\n\nPress OK to Open the Settings Window.\n\n")
        + path;
}

QString WallModel::SettingsFolderMessage(const QString& problem)
{
    return QStringLiteral("The settings folder could not be created, so no settings can be read.\n\n")
        + problem;
}

void WallModel::LoadProfile()
{
    const QString path = ProfilesFile::PathIn(VantrelModule::SettingsFolder);
    // With an empty path nothing is read, and VantrelModule::SettingsFile stays as it is.
    if (path.isEmpty())
        return;
    const ProfilesFile::ReadResult profiles = ProfilesFile::Read(path);
    // Any status other than Read ends here; only CannotRead is reported, with the reader's problem
    // after the invalid-data message.
    if (profiles.Status != ProfilesFile::ReadStatus::Read) {
        if (profiles.Status == ProfilesFile::ReadStatus::CannotRead)
            emit MessageRaised(
                ProfilesFile::InvalidDataMessage() + QStringLiteral("\n\n") + profiles.Problem);
        return;
    }
    // The reader's problem already opens with the message's own sentence.
    if (!profiles.Problem.isEmpty())
        emit MessageRaised(profiles.Problem);
    // Without a selected profile, the settings file stays as it was.
    if (const std::optional<QString> selected = profiles.SelectedPath())
        VantrelModule::SettingsFile = *selected;
}

bool WallModel::LoadData()
{
    qDebug() << "Loading the current profile";
    LoadProfile();
    // Read after LoadProfile, so a newly selected profile's file is the one opened here.
    const QString path = VantrelModule::EffectiveSettingsFile();
    if (path.isEmpty()) {
        // Without a settings folder there is nothing to read; say why.
        if (!VantrelModule::SettingsFolderProblem.isEmpty())
            emit MessageRaised(SettingsFolderMessage(VantrelModule::SettingsFolderProblem));
        return false;
    }
    const SettingsFile::ReadResult settings = SettingsFile::Read(path);
    // Every status but Read ends the load with no devices built and no DevicesBuilt; Missing alone
    // goes to SettingsFileMissing instead of MessageRaised.
    switch (settings.Status) {
    case SettingsFile::ReadStatus::NoFileNamed:
        return false;
    case SettingsFile::ReadStatus::Missing:
        emit SettingsFileMissing(path, MissingFileMessage(path));
        return false;
    case SettingsFile::ReadStatus::CannotRead:
        emit MessageRaised(settings.Problem);
        return false;
    case SettingsFile::ReadStatus::Read:
        break;
    }
    // A Read result can still carry a problem, which is reported without stopping the load.
    if (!settings.Problem.isEmpty())
        emit MessageRaised(settings.Problem);

    const SettingsData& data = settings.Data;
    // Without a provider, the index is looked up in an empty list.
    VantrelModule::SelectedNic
        = SettingsFile::AdapterAt(data.NicIndex, m_adapters ? m_adapters() : NetworkAdapterList {});
    // Worked out before the fields are overwritten; labels count only when the file sets them.
    // Example: columns 4 and 4, all-on-screen unchanged, no labels entry: no signal.
    const bool layoutChanged = m_deviceColumns != data.NumberOfColumns || m_allOnScreen != data.AllOnScreen
        || (data.LabelsVisible && *data.LabelsVisible != m_labelsVisible);
    m_deviceColumns = data.NumberOfColumns;
    m_allOnScreen = data.AllOnScreen;
    if (data.LabelsVisible)
        m_labelsVisible = *data.LabelsVisible;
    if (data.TextColor)
        VantrelModule::TextColors = *data.TextColor;
    if (layoutChanged)
        emit LayoutOptionsChanged();

    qDebug() << "About to create the KSN Devices...";
    int index = 0;
    // Indexes count from zero on each call, in file order, and the devices are appended to
    // m_devices.
    for (const SettingsData::Device& line : data.Devices) {
        auto* device = new KSNDevice(index++, this);
        device->SetMyName(line.Name);
        device->SetIPAddress(line.IPAddress);
        device->SetMyNIC(VantrelModule::SelectedNic);
        device->SetTimings(m_timings);
        device->SetCaptureSettings(m_capture);
        // Device messages go straight to ErrorTimer; they do not pass through MessageRaised.
        connect(device, &KSNDevice::MessageToShow, this, [](const QString& message, bool composite) {
            ErrorTimer::DisplayMessage(message, composite, false);
        });
        m_devices.append(device);
    }
    emit DevicesBuilt();
    return true;
}

QList<WallDevice*> WallModel::WallDevices() const
{
    // A new list on each call, built by converting each pointer of m_devices, in the same order.
    return QList<WallDevice*>(m_devices.cbegin(), m_devices.cend());
}

void WallModel::CloseAllDevices()
{
    // Taken out first, so nothing reaches a device being closed through the list.
    const QList<KSNDevice*> devices = std::exchange(m_devices, {});
    for (KSNDevice* device : devices) {
        // Only the devices built here are closed and released.
        if (device && device->parent() == this) {
            device->DoClose();
            // Deletion waits for the event loop, so the device is not freed inside the current
            // call chain.
            device->deleteLater();
        }
    }
    // Nothing is emitted when the list was already empty.
    if (!devices.isEmpty())
        emit DevicesClosed();
}
