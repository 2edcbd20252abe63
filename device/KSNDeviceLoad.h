#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "device/DevicePart.h"

class DeviceOperations;
class DeviceReaders;
class ParameterLoad;
class ShellLine;
struct DeviceParameters;

// The device's parameter load and its readers: the load machine and the
// stand-alone reads wired to the shell line, the shell
// wait and the read queue (one read at a time), the width asks, and the
// parameter-step, end-of-load, hardware-type and volume read-back timers.
// Owned by its device; lives on the device's thread.
class KSNDeviceLoad final : public DevicePart
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceLoad)

public:
    KSNDeviceLoad(DeviceContext& context, ShellLine& line, QObject* parent = nullptr);
    ~KSNDeviceLoad() override;

    // Takes the device's timings.
    void ApplyTimings();

    // --- the load
    bool ConnectLite() const { return m_connectLite; }
    void SetConnectLite(bool lite) { m_connectLite = lite; }
    bool AreParametersLoaded() const { return m_parametersLoaded; }
    bool LoadingParameters() const { return m_loadingParameters; }
    int ShellArrivalsHandled() const { return m_shellArrivalsHandled; }
    void ForgetParameters() { m_parametersLoaded = false; }
    // A new session: its load starts now, and its width is asked afresh.
    void BeginSessionLoad();
    // An arrival on the shell; window says where the reads and steps start
    // looking in the pending text.
    void HandleShellArrival(const std::function<qsizetype()>& window);
    // A read or a load step is waiting on the shell's text.
    bool ShellStepWaiting() const;

    // --- the readers
    // The known width; while it is 0 an asynchronous ask is started (see
    // RequestTiming) and 0 returned.
    int HRes();
    bool GetTimingInfo();
    // Asks the extender for its timing; done gets the width (0: none). Emits
    // TimingInfoRead when a timing block was read.
    void RequestTiming(std::function<void(int)> done = {});
    void LoopForData(const QString& find, int start, std::function<void(int)> done);
    void GetSerialPortParameters(std::function<void()> done);
    void GetSerialMode(std::function<void()> done);
    void GetDeviceName(std::function<void(const QString&)> done);
    void GetMACAddress(bool sendCommand, std::function<void(const QString&)> done);
    void ConfirmTonwell(std::function<void(bool)> done);
    void ReadLumoAudioDelay(std::function<void(const QString&)> done);
    bool ShellReadPending() const { return m_readRunning || !m_readQueue.isEmpty(); }
    int CheckSerialPortPasses() const;
    int SerialModeEntries() const;

    // --- operations on the same shell
    DeviceOperations& Operations() { return *m_operations; }
    // Sets both volumes, then waits a bounded time for the read-back.
    void SetVolumeLevelBoth(qint64 level);

signals:
    // Callers connect here. The device raises only TimingInfoRead again (as
    // the wall device's); ParametersLoaded calls the owner's handler and
    // changes its status.
    void ParametersLoaded();
    void VolumeChanged(const QVariant& level);
    void HardwareTypeDetermined(int hardware);
    void TimingInfoRead();

protected:
    // A read in progress ends without its continuation; none waits its turn.
    void CloseOwnWork() override;

private:
    class LoadShell;

    void ParameterTimer_Action();
    void EndOfLoad();
    // The shell seam's wait: continues on an arrival that makes ready() hold, or
    // on the deadline.
    void ShellWaitFor(std::function<bool()> ready, int timeoutMs, std::function<void(bool)> then);
    // from: where in the pending text the wait's test starts looking.
    void CheckShellWait(qsizetype from = 0);
    void EndShellWait(bool ready);
    // Runs reads one after another: start gets the call that ends its turn.
    void RunRead(std::function<void(std::function<void()>)> start);
    void NextRead();
    QString ShellText();

    ShellLine& m_line;
    DeviceParameters& m_p;
    std::unique_ptr<LoadShell> m_loadShell;
    std::unique_ptr<ParameterLoad> m_load;
    std::unique_ptr<DeviceReaders> m_readers;
    std::unique_ptr<DeviceOperations> m_operations;

    bool m_connectLite = false;
    bool m_parametersLoaded = false;
    bool m_loadingParameters = false;
    int m_shellArrivalsHandled = 0;
    bool m_zeroWidthAsked = false;
    QList<std::function<void(int)>> m_timingWaiters;

    // The running shell read's wait, and the reads waiting their turn.
    std::function<bool()> m_waitReady;
    std::function<void(bool)> m_waitThen;
    bool m_readRunning = false;
    QList<std::function<void(std::function<void()>)>> m_readQueue;

    QTimer* m_waitTimer = nullptr;
    QTimer* m_uiUpdateTimer = nullptr;
    QTimer* m_parameterTimer = nullptr;
    // Ends a volume read-back the extender never answers.
    QTimer* m_volumeReadTimer = nullptr;
    QTimer* m_hwTypeTimer = nullptr;
};
