// The stand-alone readers on the device's shell: one at a time, each waiting on
// arrivals and a timer, never on the socket.
#include "device/KSNDevice.h"

#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>
#include <utility>

#include "device/DeviceErrorSink.h"
#include "device/KSNDeviceSession.h"
#include "device/ParameterLoad.h"

void KSNDevice::ShellWaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then)
{
    if (m_closed)
        return; // nothing runs on a closed device
    if (ready()) {
        then(true);
        return;
    }
    if (!m_session->SocketConnected()) {
        then(false); // no live socket: nothing more can arrive
        return;
    }
    if (m_waitThen)
        qWarning().noquote() << "A shell wait replaced another for" << m_myName << m_p.IPAddress;
    m_waitReady = std::move(ready);
    m_waitThen = std::move(then);
    m_waitTimer->start(std::max(timeoutMs, 0));
}

void KSNDevice::CheckShellWait(qsizetype from)
{
    if (!m_waitThen || !m_waitReady)
        return;
    // Only the test looks at the window; the continuation sees all that is pending.
    m_session->SetScanFrom(from);
    const bool ready = m_waitReady();
    m_session->SetScanFrom(0);
    if (ready)
        EndShellWait(true);
}

void KSNDevice::EndShellWait(bool ready)
{
    m_waitTimer->stop();
    std::function<void(bool)> then = std::exchange(m_waitThen, nullptr);
    m_waitReady = nullptr;
    if (!then || m_closed)
        return;
    try {
        then(ready);
    } catch (...) {
        DeviceErrorSink::Report(std::current_exception(), "KSNDevice shell read");
    }
}

void KSNDevice::RunRead(std::function<void(std::function<void()>)> start)
{
    if (m_closed)
        return;
    m_readQueue.append(std::move(start));
    if (!m_readRunning)
        NextRead();
}

void KSNDevice::NextRead()
{
    if (m_closed || m_readQueue.isEmpty()) {
        m_readRunning = false;
        return;
    }
    m_readRunning = true;
    const auto start = m_readQueue.takeFirst();
    auto ended = std::make_shared<bool>(false);
    start([this, ended] {
        if (*ended)
            return;
        *ended = true;
        m_readRunning = false;
        NextRead();
    });
}

QString KSNDevice::ShellText()
{
    return ParameterLoad::NormalizedText(Lookahead());
}

int KSNDevice::HRes()
{
    if (m_hRes == 0)
        RequestTiming();
    return m_hRes;
}

bool KSNDevice::GetTimingInfo()
{
    const auto reply = ParameterLoad::ParseTimingInfo(ShellText());
    if (!reply.Found)
        return false;
    m_hRes = reply.Width;
    if (reply.FullBlock)
        emit TimingInfoRead();
    return true;
}

void KSNDevice::RequestTiming(std::function<void(int)> done)
{
    auto answer = [done = std::move(done)](int width) {
        if (done)
            done(width);
    };
    if (m_closed || !m_session->Connected1().value_or(false)) {
        answer(0);
        return;
    }
    if (m_hRes != 0) {
        answer(m_hRes);
        return;
    }
    if (m_zeroWidthAsked) {
        answer(0); // the extender reported width 0 in this session already
        return;
    }
    // One ask at a time: later callers hear the same answer.
    const bool asking = !m_timingWaiters.isEmpty();
    m_timingWaiters.append(std::move(answer));
    if (asking)
        return;
    RunRead([this](std::function<void()> ended) {
        m_readers->ReadTiming([this, ended](const ParameterLoad::TimingReply& reply) {
            if (reply.Found) {
                m_hRes = reply.Width;
                if (m_hRes == 0)
                    m_zeroWidthAsked = true;
                if (reply.FullBlock)
                    emit TimingInfoRead();
            }
            const QList<std::function<void(int)>> waiters = std::exchange(m_timingWaiters, {});
            for (const auto& waiter : waiters)
                waiter(reply.Found ? m_hRes : 0);
            ended();
        });
    });
}

int KSNDevice::GetHorizontalResolution()
{
    if (QThread::currentThread() == thread()) {
        // Never waits on the device's own thread.
        if (m_hRes == 0)
            RequestTiming();
        return m_hRes;
    }
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> width = result->get_future();
    const int waitMs = m_timings.TimingReadMs + 1000;
    RunOnDeviceThread([this, result] { RequestTiming([result](int w) { result->set_value(w); }); });
    if (width.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready)
        return 0;
    return width.get();
}

void KSNDevice::LoopForData(const QString& find, int start, std::function<void(int)> done)
{
    RunRead([this, find, start, done = std::move(done)](std::function<void()> ended) {
        m_readers->LoopForData(find, start, [done, ended](int at) {
            if (done)
                done(at);
            ended();
        });
    });
}

void KSNDevice::GetSerialPortParameters(std::function<void()> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_workToDo = int(WorkTasks::NoAction3);
        m_readers->ReadSerialPort([done, ended] {
            if (done)
                done();
            ended();
        });
    });
}

void KSNDevice::GetSerialMode(std::function<void()> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_workToDo = int(WorkTasks::ReadSerialMode);
        m_readers->ReadSerialMode([done, ended] {
            if (done)
                done();
            ended();
        });
    });
}

void KSNDevice::GetDeviceName(std::function<void(const QString&)> done)
{
    if (!m_session->Connected()) {
        if (done)
            done(QStringLiteral("Uknown"));
        return;
    }
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_workToDo = ReadingDeviceName;
        m_readers->ReadDeviceName([this, done, ended](const QString& name) {
            m_workToDo = int(WorkTasks::Idle);
            if (done)
                done(name);
            ended();
        });
    });
}

void KSNDevice::GetMACAddress(bool sendCommand, std::function<void(const QString&)> done)
{
    RunRead([this, sendCommand, done = std::move(done)](std::function<void()> ended) {
        m_readers->ReadMacAddress(sendCommand, [done, ended](const QString& address) {
            if (done)
                done(address);
            ended();
        });
    });
}

void KSNDevice::ConfirmTonwell(std::function<void(bool)> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_readers->ConfirmTonwell([done, ended](bool tonwell) {
            if (done)
                done(tonwell);
            ended();
        });
    });
}

void KSNDevice::ReadLumoAudioDelay(std::function<void(const QString&)> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_readers->ReadLumoAudioDelay([done, ended](const QString& delay) {
            if (done)
                done(delay);
            ended();
        });
    });
}

QString KSNDevice::HardwareAddress(const QByteArray& bytes)
{
    return DeviceReaders::HardwareAddress(bytes);
}

QString KSNDevice::CountSemiColons(const QString& text)
{
    return DeviceReaders::CountSemiColons(text);
}
