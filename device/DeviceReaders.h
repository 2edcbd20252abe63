#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include "device/DeviceParameters.h"
#include "device/DeviceTimings.h"
#include "device/ParameterLoad.h"

// The stand-alone readers: each writes its command through the shell seam and
// continues when the reply is in or its time is up, never waiting itself. Plain
// class: the device runs one read at a time on its shell; tests may drive it
// with any Shell.
class DeviceReaders final
{
public:
    DeviceReaders(ParameterLoad::Shell& shell, DeviceParameters& parameters);
    Q_DISABLE_COPY_MOVE(DeviceReaders)

    void SetTimings(const DeviceTimings& timings) { m_timings = timings; }

    // 1-based position of find in the pending text at or after start, -1 when it
    // does not come within LoopForDataMs.
    void LoopForData(const QString& find, int start, std::function<void(int)> done);
    // Sends the timing command; the reply (Found false when none came in time).
    void ReadTiming(std::function<void(const ParameterLoad::TimingReply&)> done);
    // Baud rate and line settings into RS232Values; asks up to 16 times.
    void ReadSerialPort(std::function<void()> done);
    // Guest / type-2 flags into RS232Mode; asks again up to 19 rounds.
    void ReadSerialMode(std::function<void()> done);
    // The host name ("Unknown" when none came); sets TX from it.
    void ReadDeviceName(std::function<void(const QString&)> done);
    void ReadMacAddress(bool sendCommand, std::function<void(const QString&)> done);
    void ConfirmTonwell(std::function<void(bool)> done);
    void ReadLumoAudioDelay(std::function<void(const QString&)> done);

    int CheckSerialPortPasses() const { return m_checkSerialPortPasses; }
    int SerialModeEntries() const { return m_serialModeEntries; }

    static QString HardwareAddress(const QByteArray& bytes);
    static QString CountSemiColons(const QString& text);

private:
    QString ShellText();
    void SerialPortPass(std::function<void()> done);
    void SerialModeRound(std::function<void()> done);
    void SerialModeSecond(const QString& first, std::function<void()> done);
    void WaitForEchoAndPrompt(const QString& command, int timeoutMs, std::function<void(bool)> then);

    ParameterLoad::Shell& m_shell;
    DeviceParameters& m_p;
    DeviceTimings m_timings;
    int m_checkSerialPortPasses = 0;
    int m_serialModeEntries = 0;
};
