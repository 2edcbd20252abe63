#pragma once

#include <QList>

#include <functional>

#include "device/WallDevice.h"

// A device without a network for tile and window tests: its status is what the
// test sets, and it records what the widgets asked of it.
class FakeWallDevice final : public WallDevice
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeWallDevice)

public:
    explicit FakeWallDevice(QObject* parent = nullptr);
    ~FakeWallDevice() override;

    // Takes status as the device's status now and says that it changed.
    void SetStatus(const DeviceStatus& status);
    void SetHRes(int width) { m_hRes = width; }
    // Runs the handler a widget set, as a device does once loaded or connected.
    void LoadParameters();
    void Connect();
    // Hands a picture to every receiver, as a device does with each one it gets.
    void HandOut(const QImage& picture);
    // Answers the oldest RequestTiming still waiting with width.
    void AnswerTiming(int width);

    // What the widgets asked.
    QList<CaptureImageReceiver*> Receivers;
    QList<int> GrabResolutions;
    int LiteSessions = 0;
    int CaptureResets = 0;
    int CaptureStops = 0;
    QSize PreviewSize; // as the tile last gave it
    int HighResGrabs = 0;
    int Reboots = 0;
    int Closes = 0;
    bool HasParametersLoadedHandler() const { return bool(m_parametersLoaded); }
    bool HasConnectedHandler() const { return bool(m_connected); }

    // WallDevice
    QString MyName() const override { return m_status.Name; }
    DeviceStatus Status() const override { return m_status; }
    bool Connected() const override { return m_status.SessionUp; }
    bool GrabSessionUp() const override { return m_status.GrabSessionUp; }
    int HRes() override { return m_hRes; }
    bool HighResGrabPending() const override { return false; }
    void SetParametersLoadedHandler(DeviceCallback callback) override;
    void SetConnectedHandler(DeviceCallback callback) override;
    void StartLiteSession() override { ++LiteSessions; }
    void RequestTiming(std::function<void(int)> done) override;
    void SetGrabResolution(int width) override { GrabResolutions.append(width); }
    void ResetCapture() override { ++CaptureResets; }
    void StopCapture() override { ++CaptureStops; }
    void SetPreviewSize(const QSize& size) override { PreviewSize = size; }
    void GrabHighResImage() override { ++HighResGrabs; }
    void Reboot() override { ++Reboots; }
    void DoClose() override { ++Closes; }
    void AddPictureReceiver(CaptureImageReceiver* receiver) override;
    void RemovePictureReceiver(CaptureImageReceiver* receiver) override;

private:
    DeviceStatus m_status;
    int m_hRes = 0;
    DeviceCallback m_parametersLoaded;
    DeviceCallback m_connected;
    QList<std::function<void(int)>> m_timingWaiters;
};
