/*
 * Builds a test wall on loopback: WriteSettings stores a settings file with one box per address in
 * the given folder, and Configure gives an existing window's model fixed capture ports, a single
 * made-up adapter carrying the PC address, and a picture server at that address and base port.
 */
#include "bench/LoopbackWall.h"

#include <QDir>
#include <QHostAddress>

#include "app/NetworkAdapter.h"
#include "device/CaptureControl.h"
#include "preview/PictureServerSettings.h"
#include "preview/SourcePreviewWindow.h"
#include "preview/WallModel.h"
#include "setup/SettingsData.h"
#include "setup/SettingsFile.h"

namespace LoopbackWall {

bool WriteSettings(const QString& folder, const QStringList& addresses, int columns)
{
    SettingsData settings;
    // Row 0 selects the first adapter, and Configure's provider lists only one.
    settings.NicIndex = 0;
    settings.NumberOfDevices = int(addresses.size());
    settings.NumberOfColumns = columns;
    settings.AllOnScreen = true;
    settings.LabelsVisible = true;
    for (int i = 0; i < addresses.size(); ++i)
        settings.Devices.append({ QStringLiteral("Box %1").arg(i + 1), addresses[i] });
    return SettingsFile::Write(QDir(folder).filePath(SettingsFile::FileName()), settings).Ok;
}

void Configure(SourcePreviewWindow& window, const QString& pcAddress, quint16 listeners, quint16 servers)
{
    CaptureControl::Settings capture;
    // Receiver and transmitter share the same base port, the listeners value.
    capture.ReceiverBasePort = listeners;
    capture.TransmitterBasePort = listeners;
    window.Model().SetCaptureSettings(capture);
    window.Model().SetAdapterListProvider([pcAddress] {
        NetworkAdapter adapter;
        adapter.Name = QStringLiteral("lo");
        adapter.Index = 0;
        adapter.IPAddress = pcAddress;
        adapter.SubnetMask = QStringLiteral("255.255.255.0");
        // The machine's real adapters are not listed; the lambda captured pcAddress by value, so
        // it stays valid after Configure returns.
        return NetworkAdapterList { adapter };
    });
    PictureServerSettings serverSettings;
    serverSettings.Address = QHostAddress(pcAddress);
    serverSettings.BasePort = servers;
    window.SetPictureServerSettings(serverSettings);
}

} // namespace LoopbackWall
