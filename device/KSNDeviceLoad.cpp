// The parameter load and the readers on the device's shell: one read at a
// time, each waiting on arrivals and a timer, never on the socket.
#include "device/KSNDeviceLoad.h"

#include <algorithm>
#include <utility>

#include <QDebug>
#include <QTimer>

#include "device/DeviceContext.h"
#include "device/DeviceErrorSink.h"
#include "device/DeviceOperations.h"
#include "device/DeviceReaders.h"
#include "device/ParameterLoad.h"
#include "device/session/ShellLine.h"

// The load machine's view of the device's shell connection.
class KSNDeviceLoad::LoadShell final : public ParameterLoad::Shell
{
public:
    // One instance is shared by the load machine, the readers and the operations, so all their
    // reads and writes go through the same ShellLine and the same single wait.
    explicit LoadShell(KSNDeviceLoad& load)
        : m_load(load)
    {
    }

    QByteArray Lookahead() override { return m_load.m_line.Lookahead(); }
    QByteArray ReadAll() override { return m_load.m_line.ReadAll(); }
    void Purge() override { m_load.m_line.Purge(); }
    void Write(const QString& text) override { m_load.m_line.Write(text); }
    bool GetTimingInfo() override { return m_load.GetTimingInfo(); }
    void SetAudioDelay(qint64 delay) override { m_load.m_operations->SetAudioDelay(delay); }
    void DebugLog(const QString& line) override { qDebug().noquote() << line; }
    // Every wait of the three users lands in ShellWaitFor, where only one can be pending at a
    // time.
    void WaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then) override
    {
        m_load.ShellWaitFor(std::move(ready), timeoutMs, std::move(then));
    }

private:
    KSNDeviceLoad& m_load;
};

KSNDeviceLoad::KSNDeviceLoad(DeviceContext& context, ShellLine& line, QObject* parent)
    : DevicePart(context, parent)
    , m_line(line)
    , m_p(context.Parameters)
{
    // The adapter is made first because the three users below keep a reference to it; ApplyTimings
    // needs m_load and m_readers to exist.
    m_loadShell = std::make_unique<LoadShell>(*this);
    m_load = std::make_unique<ParameterLoad>(*m_loadShell, m_p);
    m_readers = std::make_unique<DeviceReaders>(*m_loadShell, m_p);
    m_operations = std::make_unique<DeviceOperations>(*m_loadShell, m_p);
    ApplyTimings();

    m_uiUpdateTimer = MakeTimer(0, true);
    // EndOfLoad only starts this timer, so ParameterStep turns Idle and ParametersLoaded is
    // emitted from the event loop after EndOfLoad has returned.
    connect(m_uiUpdateTimer, &QTimer::timeout, this, [this] {
        m_p.ParameterStep = ParameterLoad::Idle;
        emit ParametersLoaded();
    });
    // Its interval becomes ParameterRestartMs after the first firing and EndOfLoad stops it, so a
    // load that does not end is begun again.
    m_parameterTimer = MakeTimer(0, false);
    connect(m_parameterTimer, &QTimer::timeout, this, &KSNDeviceLoad::ParameterTimer_Action);
    m_waitTimer = MakeTimer(0, true);
    // A read's deadline is a promise to the extender's reply: never early.
    m_waitTimer->setTimerType(Qt::PreciseTimer);
    connect(m_waitTimer, &QTimer::timeout, this, [this] { EndShellWait(false); });
    m_volumeReadTimer = MakeTimer(0, true);
    // EndUnansweredVolumeRead tells whether a read was still open; an unanswered read is only
    // logged.
    connect(m_volumeReadTimer, &QTimer::timeout, this, [this] {
        if (m_operations->EndUnansweredVolumeRead())
            qWarning().noquote() << "No reply to the volume read for" << m_context.Name << m_p.IPAddress;
    });
}

KSNDeviceLoad::~KSNDeviceLoad() = default;

void KSNDeviceLoad::ApplyTimings()
{
    m_load->SetAskLimit(m_context.Timings.LoadAskLimit);
    m_readers->SetTimings(m_context.Timings);
}

void KSNDeviceLoad::CloseOwnWork()
{
    // Pending continuations and queued reads are dropped without being called, so their done
    // callbacks never run after close; the same holds for the timing waiters.
    m_waitThen = nullptr;
    m_waitReady = nullptr;
    m_readQueue.clear();
    m_readRunning = false;
    m_timingWaiters.clear();
}

int KSNDeviceLoad::CheckSerialPortPasses() const
{
    return m_readers->CheckSerialPortPasses();
}

int KSNDeviceLoad::SerialModeEntries() const
{
    return m_readers->SerialModeEntries();
}

void KSNDeviceLoad::SetVolumeLevelBoth(qint64 level)
{
    m_operations->SetVolumeLevelBoth(level);
    // Started after the write; a VolumeChanged outcome in HandleShellArrival stops it before it
    // fires.
    m_volumeReadTimer->start(m_context.Timings.ReplyReadMs);
}

void KSNDeviceLoad::HandleShellArrival(const std::function<qsizetype()>& window)
{
    // A running read sees the arrival first.
    CheckShellWait(window());
    ++m_shellArrivalsHandled;
    // The load reads a shell that has answered: a login prompt alone or bytes
    // no shell sends would end its last step, and the device would count as
    // loaded. What came stays pending for the arrival that answers.
    if (m_context.Closed.load() || m_p.ParameterStep == ParameterLoad::Idle || !m_line.ShellAnswered())
        return;
    // The load scans only the new bytes; resetting to 0 afterwards lets other readers see the
    // whole pending buffer again.
    m_line.SetScanFrom(window());
    const ParameterLoad::Outcome outcome = m_load->HandleArrival();
    m_line.SetScanFrom(0);
    switch (outcome) {
    case ParameterLoad::Outcome::LoadEnded:
        EndOfLoad();
        break;
    case ParameterLoad::Outcome::VolumeChanged:
        m_volumeReadTimer->stop();
        emit VolumeChanged(m_p.VolumeLevel);
        break;
    case ParameterLoad::Outcome::None:
        break;
    }
}

bool KSNDeviceLoad::ShellStepWaiting() const
{
    // Any running load, pending wait, running read or queued read counts as waiting.
    return m_p.ParameterStep != ParameterLoad::Idle || m_waitThen || m_readRunning || !m_readQueue.isEmpty();
}

void KSNDeviceLoad::BeginSessionLoad()
{
    // Both flags belong to one session; clearing them lets a width of 0 be asked again.
    m_zeroWidthAsked = false;
    m_parametersLoaded = false;
    m_parameterTimer->setInterval(0);
    m_parameterTimer->start();
}

void KSNDeviceLoad::ParameterTimer_Action()
{
    if (m_context.Closed.load())
        return;
    // A lite connection skips the full load and goes straight to Finishing.
    m_p.ParameterStep = m_connectLite ? ParameterLoad::Finishing : ParameterLoad::StartFullLoad;
    m_parameterTimer->setInterval(m_context.Timings.ParameterRestartMs);
    m_loadingParameters = true;
    // An unknown connection state counts as down: the connection is started and the timer's next
    // firing tries the load again.
    if (!m_line.Connected1().value_or(false)) {
        m_line.ConnectNow();
        return;
    }
    m_load->Begin();
}

void KSNDeviceLoad::EndOfLoad()
{
    m_loadingParameters = false;
    m_p.GotGuestMode = false;
    m_context.WorkToDo = int(DeviceWorkTask::Idle);
    m_parametersLoaded = true;
    m_parameterTimer->stop();
    m_uiUpdateTimer->start();
    m_p.InitialDelay = QStringLiteral("-1");
    // The previous timer is stopped and deleted later, so only one HardwareTypeDetermined is
    // pending per load.
    if (m_hwTypeTimer) {
        m_hwTypeTimer->stop();
        m_hwTypeTimer->deleteLater();
    }
    m_hwTypeTimer = MakeTimer(0, true);
    connect(m_hwTypeTimer, &QTimer::timeout, this, [this] { emit HardwareTypeDetermined(m_p.Hardware); });
    m_hwTypeTimer->start();
}

// Three outcomes: already ready calls then(true) at once, no socket calls then(false) at once,
// otherwise the wait is stored. On a closed device then is never called. A new wait replaces an
// older one whose continuation is then never called.
void KSNDeviceLoad::ShellWaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then)
{
    if (m_context.Closed.load())
        return; // nothing runs on a closed device
    if (ready()) {
        then(true);
        return;
    }
    if (!m_line.SocketConnected()) {
        then(false); // no live socket: nothing more can arrive
        return;
    }
    if (m_waitThen)
        qWarning().noquote() << "A shell wait replaced another for" << m_context.Name << m_p.IPAddress;
    m_waitReady = std::move(ready);
    m_waitThen = std::move(then);
    // A negative timeout is treated as 0, so the deadline fires on the next turn of the event
    // loop.
    m_waitTimer->start(std::max(timeoutMs, 0));
}

void KSNDeviceLoad::CheckShellWait(qsizetype from)
{
    if (!m_waitThen || !m_waitReady)
        return;
    // Only the test looks at the window; the continuation sees all that is pending.
    m_line.SetScanFrom(from);
    const bool ready = m_waitReady();
    m_line.SetScanFrom(0);
    if (ready)
        EndShellWait(true);
}

void KSNDeviceLoad::EndShellWait(bool ready)
{
    m_waitTimer->stop();
    // The continuation is taken out before it runs, so it may start a new wait without that wait
    // being cleared afterwards.
    std::function<void(bool)> then = std::exchange(m_waitThen, nullptr);
    m_waitReady = nullptr;
    if (!then || m_context.Closed.load())
        return;
    // An exception is reported and goes no further, so it does not escape the timer or arrival
    // handler that called this.
    try {
        then(ready);
    } catch (...) {
        DeviceErrorSink::Report(std::current_exception(), "KSNDevice shell read");
    }
}

// Reads run one after another: each start gets an ended callback, and the next queued read begins
// only when that is called.
void KSNDeviceLoad::RunRead(std::function<void(std::function<void()>)> start)
{
    if (m_context.Closed.load())
        return;
    m_readQueue.append(std::move(start));
    if (!m_readRunning)
        NextRead();
}

void KSNDeviceLoad::NextRead()
{
    if (m_context.Closed.load() || m_readQueue.isEmpty()) {
        m_readRunning = false;
        return;
    }
    m_readRunning = true;
    const auto start = m_readQueue.takeFirst();
    // Shared flag: a second call of ended is ignored, so one read cannot start two successors.
    auto ended = std::make_shared<bool>(false);
    start([this, ended] {
        if (*ended)
            return;
        *ended = true;
        m_readRunning = false;
        // If a start calls ended at once, NextRead runs again inside it, so such reads chain on
        // the stack.
        NextRead();
    });
}

QString KSNDeviceLoad::ShellText()
{
    return ParameterLoad::NormalizedText(m_line.Lookahead());
}

// Returns the width known now, possibly 0; an unknown width starts an ask in the background
// without waiting for it.
int KSNDeviceLoad::HRes()
{
    if (m_context.KnownWidth == 0)
        RequestTiming();
    return m_context.KnownWidth;
}

bool KSNDeviceLoad::GetTimingInfo()
{
    const auto reply = ParameterLoad::ParseTimingInfo(ShellText());
    if (!reply.Found)
        return false;
    m_context.KnownWidth = reply.Width;
    if (reply.FullBlock)
        emit TimingInfoRead();
    return true;
}

// Answers in order: closed or not connected gives 0, a known width is returned at once, a width of
// 0 already reported in this session gives 0, and otherwise the caller waits for the shared read.
void KSNDeviceLoad::RequestTiming(std::function<void(int)> done)
{
    auto answer = [done = std::move(done)](int width) {
        if (done)
            done(width);
    };
    if (m_context.Closed.load() || !m_line.Connected1().value_or(false)) {
        answer(0);
        return;
    }
    if (m_context.KnownWidth != 0) {
        answer(m_context.KnownWidth);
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
                m_context.KnownWidth = reply.Width;
                if (m_context.KnownWidth == 0)
                    m_zeroWidthAsked = true;
                if (reply.FullBlock)
                    emit TimingInfoRead();
            }
            const QList<std::function<void(int)>> waiters = std::exchange(m_timingWaiters, {});
            for (const auto& waiter : waiters)
                waiter(reply.Found ? m_context.KnownWidth : 0);
            ended();
        });
    });
}

void KSNDeviceLoad::LoopForData(const QString& find, int start, std::function<void(int)> done)
{
    RunRead([this, find, start, done = std::move(done)](std::function<void()> ended) {
        m_readers->LoopForData(find, start, [done, ended](int at) {
            if (done)
                done(at);
            ended();
        });
    });
}

void KSNDeviceLoad::GetSerialPortParameters(std::function<void()> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        // WorkToDo is set when the read starts, not when it is queued behind others.
        m_context.WorkToDo = int(DeviceWorkTask::NoAction3);
        m_readers->ReadSerialPort([done, ended] {
            if (done)
                done();
            ended();
        });
    });
}

void KSNDeviceLoad::GetSerialMode(std::function<void()> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_context.WorkToDo = int(DeviceWorkTask::ReadSerialMode);
        m_readers->ReadSerialMode([done, ended] {
            if (done)
                done();
            ended();
        });
    });
}

void KSNDeviceLoad::GetDeviceName(std::function<void(const QString&)> done)
{
    // Without a connection a fixed placeholder name is handed back at once and nothing is queued.
    if (!m_line.Connected()) {
        if (done)
            done(QStringLiteral("Uknown"));
        return;
    }
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_context.WorkToDo = ReadingDeviceNameMark;
        m_readers->ReadDeviceName([this, done, ended](const QString& name) {
            // WorkToDo returns to Idle before done runs, so done sees the device idle.
            m_context.WorkToDo = int(DeviceWorkTask::Idle);
            if (done)
                done(name);
            ended();
        });
    });
}

void KSNDeviceLoad::GetMACAddress(bool sendCommand, std::function<void(const QString&)> done)
{
    RunRead([this, sendCommand, done = std::move(done)](std::function<void()> ended) {
        // sendCommand is handed to the reader as is; done, when given, runs before the next queued
        // read starts.
        m_readers->ReadMacAddress(sendCommand, [done, ended](const QString& address) {
            if (done)
                done(address);
            ended();
        });
    });
}

void KSNDeviceLoad::ConfirmTonwell(std::function<void(bool)> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_readers->ConfirmTonwell([done, ended](bool tonwell) {
            if (done)
                done(tonwell);
            ended();
        });
    });
}

void KSNDeviceLoad::ReadLumoAudioDelay(std::function<void(const QString&)> done)
{
    RunRead([this, done = std::move(done)](std::function<void()> ended) {
        m_readers->ReadLumoAudioDelay([done, ended](const QString& delay) {
            if (done)
                done(delay);
            ended();
        });
    });
}
