/*
 * Stands in for a WallDevice without a network. Widgets' handlers, timing requests and picture
 * receivers are stored, and the test replays them through LoadParameters, Connect, AnswerTiming
 * and HandOut; every other call only bumps a counter or keeps the value given.
 */
#include "tests/support/FakeWallDevice.h"

#include <utility>

#include "device/picture/CaptureImageReceiver.h"

FakeWallDevice::FakeWallDevice(QObject* parent)
    : WallDevice(parent)
{
}

FakeWallDevice::~FakeWallDevice() = default;

void FakeWallDevice::SetStatus(const DeviceStatus& status)
{
    m_status = status;
    emit StatusChanged();
}

void FakeWallDevice::LoadParameters()
{
    // A copy: the handler may replace itself.
    if (const DeviceCallback call = m_parametersLoaded)
        call(nullptr);
}

void FakeWallDevice::Connect()
{
    // A copy, as in LoadParameters.
    if (const DeviceCallback call = m_connected)
        call(nullptr);
}

void FakeWallDevice::HandOut(const QImage& picture)
{
    // Iterates over a copy so that a receiver removing itself during ProcessImageCapture does not
    // disturb the loop.
    const QList<CaptureImageReceiver*> receivers = Receivers;
    for (CaptureImageReceiver* receiver : receivers)
        receiver->ProcessImageCapture(picture);
}

void FakeWallDevice::AnswerTiming(int width)
{
    // Answers in first-in first-out order; with nothing waiting it does nothing.
    if (!m_timingWaiters.isEmpty())
        m_timingWaiters.takeFirst()(width);
}

void FakeWallDevice::SetParametersLoadedHandler(DeviceCallback callback)
{
    m_parametersLoaded = std::move(callback);
}

void FakeWallDevice::SetConnectedHandler(DeviceCallback callback)
{
    m_connected = std::move(callback);
}

void FakeWallDevice::RequestTiming(std::function<void(int)> done)
{
    // Empty functions are not queued, so AnswerTiming never calls one.
    if (done)
        m_timingWaiters.append(std::move(done));
}

void FakeWallDevice::AddPictureReceiver(CaptureImageReceiver* receiver)
{
    // A receiver added twice is kept once, so it gets each picture only once.
    if (!Receivers.contains(receiver))
        Receivers.append(receiver);
}

void FakeWallDevice::RemovePictureReceiver(CaptureImageReceiver* receiver)
{
    Receivers.removeAll(receiver);
}
