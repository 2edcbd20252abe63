// The device's command set: the task dispatcher and its grab loop, network and
// serial settings, display and CEC, video wall and the serial bridge. The texts
// come from the command classes; this file only wires them to the device.
#include "device/KSNDevice.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QtDebug>

#include "app/ErrorTimer.h"
#include "app/VantrelModule.h"
#include "device/DisplayCommands.h"
#include "device/GrabLoop.h"
#include "device/NetworkCommands.h"
#include "device/SerialBridge.h"
#include "device/TCPSocketPlus.h"
#include "device/ThreadPoolManager.h"
#include "device/ThreadWithFinishedEvent.h"
#include "device/VideoWallCommands.h"

// ---- dispatcher

void KSNDevice::DoWork(ThreadWithFinishedEvent* thread)
{
    RunOnDeviceThread([this, thread] { m_workThread = thread; });
    // The operation and the Idle after it run together on the device's thread.
    const auto thenIdle = [this](std::function<void()> operation) {
        return [this, operation = std::move(operation)] {
            operation();
            m_workToDo = int(WorkTasks::Idle);
        };
    };
    switch (static_cast<WorkTasks>(m_workToDo.load())) {
    case WorkTasks::ConnectToBox:
        RunOnDeviceThread([this] { ConnectToBox(m_timings.ShellPort); });
        break;
    case WorkTasks::FirmwareUpload:
        FWUpdateMethod();
        break;
    case WorkTasks::NoAction2:
    case WorkTasks::NoAction3:
    case WorkTasks::Idle:
        break;
    case WorkTasks::ReadSerialMode:
        RunOnDeviceThread([this] { GetSerialMode(); });
        break;
    case WorkTasks::HDMIOff:
        RunOnDeviceThread(thenIdle([this] { HDMI_OFF(); }));
        break;
    case WorkTasks::HDMIOn:
        RunOnDeviceThread(thenIdle([this] { HDMI_ON(); }));
        break;
    case WorkTasks::LoginLoop:
        RunOnDeviceThread([this] {
            // The attempt is under way: the loop's asks wait for it to end.
            if (!AttemptConnection()) {
                m_attemptingLogin = true;
                if (!m_sessionUp)
                    m_connected = false;
            }
        });
        LoginLoop_Threaded();
        break;
    case WorkTasks::VideoWallOn:
        RunOnDeviceThread([this] { SetVideoWall(true); });
        break;
    case WorkTasks::VideoWallOff:
        RunOnDeviceThread([this] { SetVideoWall(false); });
        break;
    case WorkTasks::CECTVOn:
        RunOnDeviceThread(thenIdle([this] { CEC_TV_ON(); }));
        break;
    case WorkTasks::CECTVOff:
        RunOnDeviceThread(thenIdle([this] { CEC_TV_OFF(); }));
        break;
    case WorkTasks::CECAudioOn:
        RunOnDeviceThread(thenIdle([this] { CEC_AUDIO_ON(); }));
        break;
    case WorkTasks::CECAudioOff:
        RunOnDeviceThread(thenIdle([this] { CEC_AUDIO_OFF(); }));
        break;
    case WorkTasks::CECSendBytes:
        RunOnDeviceThread(thenIdle([this] { CEC_SEND_BYTES(m_cecBytesToSend); }));
        break;
    case WorkTasks::SendRS232:
        RunOnDeviceThread(thenIdle([this] { SendRS232Command(m_rs232Command); }));
        break;
    case WorkTasks::Reboot:
        RunOnDeviceThread([this] { Reboot(); });
        break;
    case WorkTasks::SplashUploadStart:
        RunOnDeviceThread([this] { emit SplashUploadStart(); });
        break;
    case WorkTasks::SplashShow:
        SplashImageDisplay(true);
        break;
    case WorkTasks::SplashHide:
        SplashImageDisplay(false);
        break;
    case WorkTasks::GrabLoop:
        RunOnDeviceThread([this] { StartGrabLoop(); });
        break;
    case WorkTasks::TearDelay:
        RunOnDeviceThread([this] { ChangeTearDelay(m_tearDelay); });
        break;
    case WorkTasks::HostNameSwitch:
        RunOnDeviceThread([this] { HostNameSwitch(m_newGroupID); });
        break;
    case WorkTasks::ResetToDefaults:
        RunOnDeviceThread([this] { Reset(); });
        break;
    }
    // Codes without a member match no case and do nothing.
}

// ---- grab loop

bool KSNDevice::GrabLoopRunning() const
{
    return m_grabAskingWidth || (m_grabLoopTimer && m_grabLoopTimer->isActive());
}

void KSNDevice::StartGrabLoop()
{
    if (m_closed)
        return;
    if (!m_grabLoopTimer) {
        m_grabLoopTimer = new QTimer(this);
        m_grabLoopTimer->setSingleShot(true);
        connect(m_grabLoopTimer, &QTimer::timeout, this, &KSNDevice::GrabLoopPass);
    }
    m_grabPoolStops = ThreadPoolManager::StopCount();
    m_grabDivisor = GrabLoop::Divisor(m_captureTime);
    if (m_hRes != 0) {
        m_grabLoopTimer->start(0);
        return;
    }
    // Width unknown: the extender is asked without blocking this thread, and
    // the loop starts with its answer; only a failed read leaves 1920.
    m_grabAskingWidth = true;
    const quint64 poolStops = m_grabPoolStops;
    RequestTiming([this, poolStops](int) {
        if (!std::exchange(m_grabAskingWidth, false) || m_closed
            || ThreadPoolManager::StopCount() != poolStops)
            return;
        if (m_hRes == 0)
            m_hRes = GrabLoop::EffectiveWidth(0);
        m_grabLoopTimer->start(0);
    });
}

void KSNDevice::StopGrabLoop()
{
    m_grabAskingWidth = false;
    if (m_grabLoopTimer)
        m_grabLoopTimer->stop();
}

void KSNDevice::GrabLoopPass()
{
    if (m_closed || ThreadPoolManager::StopCount() != m_grabPoolStops || !m_auxSocket) {
        StopGrabLoop();
        return;
    }
    // A pass whose predecessor has not left yet is skipped, so a short period
    // cannot pile lines up in the socket.
    if (m_auxSocket->SockConnected() && m_auxSocket->bytesToWrite() == 0) {
        QHostAddress address = PictureListenerAddress();
        if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4)
            || address == QHostAddress(QHostAddress::Any))
            address = m_auxSocket->localAddress();
        const QByteArray lines
            = GrabLoop::GrabLine(GrabLoop::WidthText(GrabLoop::EffectiveWidth(m_hRes), m_grabDivisor))
            + GrabLoop::PipeLine(address.toString(), PictureListenerPort());
        m_grabCommandBytes += lines.size();
        m_auxSocket->Write(lines);
    }
    m_grabLoopTimer->start(int(std::clamp<qint64>(m_captureTime, 0, std::numeric_limits<int>::max())));
}

// ---- helpers

CommandResult KSNDevice::Refuse(const CommandResult& result)
{
    qWarning().noquote() << "Command not sent to" << m_myName << m_p.IPAddress << ":" << result.Message;
    emit CommandRefused(result.Message);
    return result;
}

bool KSNDevice::WriteLines(const QStringList& lines)
{
    bool all = true;
    for (const QString& line : lines)
        all = Write(line) && all;
    return all;
}

// ---- network, host name, serial settings

CommandResult KSNDevice::ChangeIP(const QString& address, const QString& mask, const QString& gateway)
{
    CommandResult result = NetworkCommands::ChangeIP(address, mask, gateway);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    if (NetworkCommands::IsAuto(address)) {
        m_p.IPAddress.clear();
        m_p.Gateway.clear();
        m_p.SubnetMask.clear();
    } else {
        m_p.IPAddress = address.trimmed();
        m_p.Gateway = gateway.trimmed();
        m_p.SubnetMask = mask.trimmed();
    }
    if (m_configCommsTimer)
        m_configCommsTimer->stop();
    m_changed = Change::IPSettings;
    Reboot();
    result.Lines << QStringLiteral("reboot");
    return result;
}

CommandResult KSNDevice::ConfigSerial(qint64 mode)
{
    const CommandResult result = NetworkCommands::ConfigSerial(mode);
    WriteLines(result.Lines);
    if (m_configCommsTimer)
        m_configCommsTimer->stop();
    m_changed = Change::SerialMode;
    return result;
}

CommandResult KSNDevice::ConfigComms(
    const QString& baud, const QString& bits, const QString& parity, const QString& stop)
{
    const CommandResult result = NetworkCommands::ConfigComms(baud, bits, parity, stop);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    // The pause before the change counts is a timer, not a sleep of this thread.
    if (!m_configCommsTimer) {
        m_configCommsTimer = new QTimer(this);
        m_configCommsTimer->setSingleShot(true);
        connect(m_configCommsTimer, &QTimer::timeout, this, [this] { m_changed = Change::SerialLine; });
    }
    m_configCommsTimer->start(m_timings.ConfigCommsPauseMs);
    return result;
}

CommandResult KSNDevice::HostNameSwitch(const QString& group)
{
    const CommandResult result = NetworkCommands::HostNameSwitch(group);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

// ---- display, HDMI, CEC

void KSNDevice::GrabEDID()
{
    const QStringList lines = DisplayCommands::GrabEDID(m_p.TX);
    if (lines.isEmpty())
        return;
    WriteLines(lines);
    // The capture ends in a reboot: the lost session that follows is expected.
    m_rebooting = true;
    m_parametersLoaded = false;
}

void KSNDevice::CEC_TV_ON()
{
    WriteLines(DisplayCommands::CecScript(m_p.Lumo, QStringLiteral("cec_tv_on.sh")));
}

void KSNDevice::CEC_TV_OFF()
{
    WriteLines(DisplayCommands::CecScript(m_p.Lumo, QStringLiteral("cec_tv_off.sh")));
}

void KSNDevice::CEC_AUDIO_ON()
{
    WriteLines(DisplayCommands::CecScript(m_p.Lumo, QStringLiteral("cec_audio_on.sh")));
}

void KSNDevice::CEC_AUDIO_OFF()
{
    WriteLines(DisplayCommands::CecScript(m_p.Lumo, QStringLiteral("cec_audio_off.sh")));
}

void KSNDevice::CEC_WATCH_ME()
{
    WriteLines(DisplayCommands::CecScript(m_p.Lumo, QStringLiteral("cec_watch_me.sh")));
}

CommandResult KSNDevice::CEC_SEND_BYTES(const QString& bytes)
{
    const CommandResult result = DisplayCommands::CecSendBytes(m_p.Lumo, bytes);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

void KSNDevice::HDMI_OFF()
{
    // The transmitter's script is one shell command over twelve lines; written
    // line by line, the bytes on the wire are those of one write.
    WriteLines(DisplayCommands::HdmiOff(m_p.TX));
}

void KSNDevice::HDMI_ON()
{
    WriteLines(DisplayCommands::HdmiOn(m_p.TX));
}

void KSNDevice::ImagePause(bool pause)
{
    WriteLines(DisplayCommands::ImagePause(m_p.TX, pause));
}

// ---- video wall

CommandResult KSNDevice::SetVideoWall(bool on)
{
    if (!on) {
        Write(VideoWallCommands::OffLine());
        m_wallMode = false;
        return CommandResult::Send({ VideoWallCommands::OffLine() });
    }
    const CommandResult result = VideoWallCommands::On(m_walls, m_wallName);
    if (!result.Ok) {
        if (result.Argument == VideoWallCommands::LookupArgument)
            ErrorTimer::DisplayMessage(result.Message, false, false);
        return Refuse(result);
    }
    WriteLines(result.Lines);
    m_wallMode = true;
    return result;
}

CommandResult KSNDevice::ChangeTearDelay(const QString& delay)
{
    const QString effective = delay.isEmpty() ? m_tearDelay : delay;
    if (effective.isEmpty())
        return Refuse(CommandResult::Refused(
            QStringLiteral("Tear delay"), delay, QStringLiteral("is empty and no earlier delay is set.")));
    const CommandResult result = VideoWallCommands::TearDelay(effective);
    if (!result.Ok)
        return Refuse(result);
    m_tearDelay = effective;
    WriteLines(result.Lines);
    return result;
}

CommandResult KSNDevice::SetFrameAndBezel(
    const QString& first, const QString& second, const QString& third, const QString& fourth)
{
    const CommandResult result = VideoWallCommands::FrameAndBezel(first, second, third, fourth);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

// ---- serial bridge

bool KSNDevice::IsGuestMode() const
{
    return m_p.RS232Mode.compare(QLatin1String("Guest Mode"), Qt::CaseInsensitive) == 0;
}

SerialBridge* KSNDevice::Bridge()
{
    if (!m_serialBridge) {
        m_serialBridge = new SerialBridge(this);
        connect(m_serialBridge, &SerialBridge::Dropped, this, &KSNDevice::SerialCommandDropped);
        // A closed device keeps no bridge connection and no waiting command.
        connect(this, &KSNDevice::BoxDisconnected, m_serialBridge, [this] {
            if (m_closed)
                m_serialBridge->Close();
        });
    }
    m_serialBridge->SetPort(m_timings.SerialBridgePort);
    m_serialBridge->SetPendingLimitMs(m_timings.SerialPendingMs);
    return m_serialBridge;
}

bool KSNDevice::ConnectToSerialPort()
{
    if (!IsGuestMode() || m_closed)
        return false;
    const auto& nic = VantrelModule::SelectedNic;
    Bridge()->Connect(m_p.IPAddress, nic ? nic->IPAddress : QString());
    return false;
}

CommandResult KSNDevice::SendRS232Command(const QString& bytes)
{
    if (!IsGuestMode()) {
        const QString message = QStringLiteral("The Serial Port Mode for device ") + m_p.DeviceName
            + QStringLiteral(" is not in \"Guest\" Mode.  ") + QLatin1Char('\n')
            + QStringLiteral("Please re-program the serial port using Pelfrane and set the serial port "
                             "mode to Guest.");
        ErrorTimer::DisplayMessage(message, true, false);
        CommandResult result;
        result.Ok = false;
        result.Argument = QStringLiteral("RS232Mode");
        result.Message = message;
        return Refuse(result);
    }
    if (m_closed)
        return Refuse(CommandResult::Refused(QStringLiteral("Device"), m_myName,
            QStringLiteral("is closed; the RS232 command was not sent.")));
    const QByteArray data = bytes.toUtf8();
    SerialBridge* bridge = Bridge();
    if (bridge->IsConnected()) {
        bridge->Send(data);
        return CommandResult::Send({});
    }
    ConnectToSerialPort();
    if (!bridge->KeepUntilConnected(data))
        return Refuse(CommandResult::Refused(QStringLiteral("RS232 command"), bytes,
            QStringLiteral(
                "was not sent: another command is still waiting for the serial port of this device.")));
    return CommandResult::Send({});
}

void KSNDevice::SerialCommandDropped()
{
    if (m_closed)
        return;
    qDebug().noquote() << QStringLiteral("Failure to connect to RS-232 Port on Device ") + m_myName;
    const QString name = m_myName.isEmpty() ? m_p.DeviceName : m_myName;
    const QString message = QStringLiteral("There was a problem connecting to the serial port on device ")
        + name + QStringLiteral(".  The RS232 command was not sent.");
    // Suppress goes back to what it was, so other devices' errors still show.
    const bool suppress = ErrorTimer::Suppress.exchange(false);
    ErrorTimer::DisplayMessage(message, true, false);
    ErrorTimer::Suppress = suppress;
    emit CommandRefused(message);
}
