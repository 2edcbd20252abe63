#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

#include "device/DeviceStatus.h"

class CaptureImageReceiver;
class KSNDevice;

// A device as the wall's widgets (its tiles and main window) see it: its
// operations of intent, its status snapshot, the picture hand-over and the
// signals they follow. KSNDevice is the real one; tile tests use a fake.
// GUI thread only.
class WallDevice : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WallDevice)

public:
    // A KSNDevice passes itself; the wall's widgets do not read the argument.
    using DeviceCallback = std::function<void(KSNDevice*)>;

    explicit WallDevice(QObject* parent = nullptr);
    ~WallDevice() override;

    virtual QString MyName() const = 0;
    // What the windows show, taken now; StatusChanged tells when it may have changed.
    virtual DeviceStatus Status() const = 0;
    // The shell session and the grab session, read on every paint.
    virtual bool Connected() const = 0;
    virtual bool GrabSessionUp() const = 0;
    // The source's width as last read; 0 until known.
    virtual int HRes() = 0;
    virtual bool HighResGrabPending() const = 0;

    // Called once the parameters are loaded and once a session is up.
    virtual void SetParametersLoadedHandler(DeviceCallback callback) = 0;
    virtual void SetConnectedHandler(DeviceCallback callback) = 0;

    // Operations of intent.
    virtual void StartLiteSession() = 0;
    // Reads the source's width; done gets it (0 when unknown).
    virtual void RequestTiming(std::function<void(int)> done) = 0;
    virtual void SetGrabResolution(int width) = 0;
    virtual void ResetCapture() = 0;
    virtual void StopCapture() = 0;
    // The size its tile shows pictures at: each picture comes scaled to it too.
    virtual void SetPreviewSize(const QSize& size) = 0;
    // The answer comes as HighResPictureReady or HighResGrabFailed.
    virtual void GrabHighResImage() = 0;
    virtual void Reboot() = 0;
    // Final: the device does nothing more.
    virtual void DoClose() = 0;

    // Pictures go to every receiver on the GUI thread, until it is removed.
    virtual void AddPictureReceiver(CaptureImageReceiver* receiver) = 0;
    virtual void RemovePictureReceiver(CaptureImageReceiver* receiver) = 0;

signals:
    // Status() may read differently.
    void StatusChanged();
    void BoxDisconnected();
    // The source's width has been read again.
    void TimingInfoRead();
    void HighResPictureReady(const QImage& picture);
    void HighResGrabFailed(const QString& message);
};
