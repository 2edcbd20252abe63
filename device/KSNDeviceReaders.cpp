// The device's width read, answered by the load part, and the blocking ask
// that callers off the device's thread wait for.
#include "device/KSNDevice.h"

#include <QThread>

#include <chrono>
#include <future>
#include <utility>

#include "device/KSNDeviceLoad.h"

int KSNDevice::HRes()
{
    return m_loadPart->HRes();
}

void KSNDevice::RequestTiming(std::function<void(int)> done)
{
    m_loadPart->RequestTiming(std::move(done));
}

int KSNDevice::GetHorizontalResolution()
{
    if (QThread::currentThread() == thread()) {
        // Never waits on the device's own thread.
        if (m_loadPart->KnownWidth() == 0)
            m_loadPart->RequestTiming();
        return m_loadPart->KnownWidth();
    }
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> width = result->get_future();
    const int waitMs = m_context.Timings.TimingReadMs + 1000;
    RunOnDeviceThread(
        [this, result] { m_loadPart->RequestTiming([result](int w) { result->set_value(w); }); });
    if (width.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return 0;
    return width.get();
}
