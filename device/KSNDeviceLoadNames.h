#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

#include <functional>

class KSNDeviceLoad;

// KSNDevice's names for its parameter load and the stand-alone readers, each
// answered by the load part the device sets at construction. A base of
// KSNDevice only; GUI thread.
class KSNDeviceLoadNames
{
public:
    bool ConnectLite() const;
    void SetConnectLite(bool lite);
    // The Boolean property of that name; the event is the signal ParametersLoaded.
    bool AreParametersLoaded() const;
    bool LoadingParameters() const;
    // Arrivals on the shell the receive handler has finished with.
    int ShellArrivalsHandled() const;
    int CheckSerialPortPasses() const;
    int SerialModeEntries() const;

    static QString GetFirmwareVersion(const QString& page);
    static QPair<QString, QString> GetNetworkParameters(const QString& dump);

    // --- stand-alone readers: asynchronous, one at a time on the shell; done
    // is called on the device's thread (never once the device is closed).
    void LoopForData(const QString& find, int start, std::function<void(int)> done);
    bool GetTimingInfo();
    void GetSerialPortParameters(std::function<void()> done = {});
    void GetSerialMode(std::function<void()> done = {});
    void GetDeviceName(std::function<void(const QString&)> done);
    void GetMACAddress(bool sendCommand, std::function<void(const QString&)> done);
    void ConfirmTonwell(std::function<void(bool)> done);
    void ReadLumoAudioDelay(std::function<void(const QString&)> done);
    // A read is running or waiting its turn.
    bool ShellReadPending() const;
    static QString HardwareAddress(const QByteArray& bytes);
    static QString CountSemiColons(const QString& text);

    // --- operations the load calls
    void SetAudioDelay(qint64 delay);
    void SetVolumeLevelBoth(qint64 level);

    // --- what the parts ask of the load
    // The width known so far (0: none); HRes asks when it is 0.
    int KnownWidth() const;
    void SetKnownWidth(int width);
    // Between the shell session and the load: an arrival (window: where in the
    // pending text the reads and steps start looking), whether a read or step
    // waits on the text, a new session's load, a lost session.
    void HandleShellArrival(const std::function<qsizetype()>& window);
    bool ShellStepWaiting() const;
    void BeginSessionLoad();
    void ForgetParameters();

protected:
    KSNDeviceLoadNames() = default;
    ~KSNDeviceLoadNames() = default;

    KSNDeviceLoad* m_loadPart = nullptr;
};
