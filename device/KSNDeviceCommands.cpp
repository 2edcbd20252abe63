/*
 * Carries out the device's commands by taking their text from NetworkCommands, DisplayCommands and
 * VideoWallCommands and writing each line through the shared ShellLine; a command that fails its
 * check goes to Refuse and writes nothing. Settings changes report through DeviceContext: Changed
 * records what changed and Parameters keeps the new address. The grab loop is a single-shot timer
 * that each pass re-arms, so it runs until the device closes or ThreadPoolManager's stop count
 * moves away from the value recorded at start. The RS-232 side creates one SerialBridge on first
 * use and holds a command until the bridge connects.
 */
#include "device/KSNDeviceCommands.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QTimer>
#include <QtDebug>

#include "device/DeviceContext.h"
#include "device/DisplayCommands.h"
#include "device/GrabLoop.h"
#include "device/NetworkCommands.h"
#include "device/ThreadPoolManager.h"
#include "device/VideoWallCommands.h"
#include "device/session/SerialBridge.h"
#include "device/session/ShellLine.h"

KSNDeviceCommands::KSNDeviceCommands(DeviceContext& context, ShellLine& line, QObject* parent)
    : DevicePart(context, parent)
    , m_line(line)
{
}

KSNDeviceCommands::~KSNDeviceCommands() = default;

// Clearing the flag turns a width answer still on its way into a no-op, because the answer lambda
// tests and clears it; a timer pass already queued sees Closed and stops itself.
void KSNDeviceCommands::CloseOwnWork()
{
    m_grabAskingWidth = false;
    // A closed device keeps no bridge connection and no waiting command.
    if (m_serialBridge)
        m_serialBridge->Close();
}

// ---- grab loop

bool KSNDeviceCommands::GrabLoopRunning() const
{
    // The wait for the width counts as running as well as the armed timer, so a caller can see the
    // loop while the extender is still being asked.
    return m_grabAskingWidth || (m_grabLoopTimer && m_grabLoopTimer->isActive());
}

// The timer is single-shot and GrabLoopPass re-arms it, so each interval reads m_captureTime
// afresh; the stop count recorded here is what each pass compares against.
void KSNDeviceCommands::StartGrabLoop()
{
    if (m_context.Closed.load())
        return;
    if (!m_grabLoopTimer) {
        m_grabLoopTimer = new QTimer(this);
        m_grabLoopTimer->setSingleShot(true);
        connect(m_grabLoopTimer, &QTimer::timeout, this, &KSNDeviceCommands::GrabLoopPass);
    }
    m_grabPoolStops = ThreadPoolManager::StopCount();
    // The divisor is fixed when the loop starts: a later SetCaptureTime changes the pause between
    // passes but not the divisor sent with them.
    m_grabDivisor = GrabLoop::Divisor(m_captureTime);
    if (m_context.KnownWidth != 0) {
        // A zero interval runs the first pass on the next turn of the event loop, not inside this
        // call.
        m_grabLoopTimer->start(0);
        return;
    }
    // Width unknown: the extender is asked without blocking this thread, and
    // the loop starts with its answer; only a failed read leaves 1920.
    m_grabAskingWidth = true;
    // Captured by value so the answer compares with the stop count of this ask, even if a later
    // start has overwritten m_grabPoolStops.
    const quint64 poolStops = m_grabPoolStops;
    auto answered = [this, poolStops](int) {
        // std::exchange both tests and clears the flag, so a second call of done, or an answer
        // after StopGrabLoop or CloseOwnWork, does nothing. The width passed in is not used; only
        // m_context.KnownWidth is read.
        if (!std::exchange(m_grabAskingWidth, false) || m_context.Closed.load()
            || ThreadPoolManager::StopCount() != poolStops)
            return;
        if (m_context.KnownWidth == 0)
            m_context.KnownWidth = GrabLoop::EffectiveWidth(0);
        m_grabLoopTimer->start(0);
    };
    // Without a request the answer runs at once, on this thread, before StartGrabLoop returns.
    if (m_widthRequest)
        m_widthRequest(std::move(answered));
    else
        answered(0);
}

void KSNDeviceCommands::StopGrabLoop()
{
    m_grabAskingWidth = false;
    if (m_grabLoopTimer)
        m_grabLoopTimer->stop();
}

void KSNDeviceCommands::GrabLoopPass()
{
    // A close or a pool stop can happen between passes; StopGrabLoop also clears the width flag so
    // GrabLoopRunning reports false.
    if (m_context.Closed.load() || ThreadPoolManager::StopCount() != m_grabPoolStops) {
        StopGrabLoop();
        return;
    }
    emit GrabPassWanted(GrabLoop::EffectiveWidth(m_context.KnownWidth), m_grabDivisor);
    // Negative capture times give 0 ms, so the next pass follows at once; values above int's range
    // are capped rather than wrapped, e.g. 3000000000 becomes 2147483647.
    m_grabLoopTimer->start(int(std::clamp<qint64>(m_captureTime, 0, std::numeric_limits<int>::max())));
}

// ---- helpers

bool KSNDeviceCommands::WriteLines(const QStringList& lines)
{
    // Write comes first in the expression so every line is written even after one fails; with all
    // first, short-circuiting would skip the remaining lines. The result is true only if each
    // write succeeded.
    bool all = true;
    for (const QString& line : lines)
        all = m_line.Write(line) && all;
    return all;
}

// ---- network, host name, serial settings

CommandResult KSNDeviceCommands::ChangeIP(const QString& address, const QString& mask, const QString& gateway)
{
    // A refused result writes nothing and leaves the stored address, mask and gateway as they
    // were.
    CommandResult result = NetworkCommands::ChangeIP(address, mask, gateway);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    if (NetworkCommands::IsAuto(address)) {
        m_context.Parameters.IPAddress = QString();
        m_context.Parameters.Gateway = {};
        m_context.Parameters.SubnetMask = {};
    } else {
        m_context.Parameters.IPAddress = address.trimmed();
        m_context.Parameters.Gateway = gateway.trimmed();
        m_context.Parameters.SubnetMask = mask.trimmed();
    }
    // A pending ConfigComms pause is cancelled, otherwise its timeout would later overwrite
    // Changed with SerialLine.
    if (m_configCommsTimer)
        m_configCommsTimer->stop();
    m_context.Changed = DeviceChange::IPSettings;
    emit RebootWanted();
    // The reboot line is added to the returned lines after the writes, so it is reported to the
    // caller but not written here; the reboot itself follows RebootWanted.
    result.Lines << QStringLiteral("reboot");
    return result;
}

CommandResult KSNDeviceCommands::ConfigSerial(qint64 mode)
{
    const CommandResult result = NetworkCommands::ConfigSerial(mode);
    WriteLines(result.Lines);
    // Stopping the comms timer keeps a pending SerialLine mark from replacing SerialMode.
    if (m_configCommsTimer)
        m_configCommsTimer->stop();
    m_context.Changed = DeviceChange::SerialMode;
    return result;
}

CommandResult KSNDeviceCommands::ConfigComms(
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
        connect(m_configCommsTimer, &QTimer::timeout, this,
            [this] { m_context.Changed = DeviceChange::SerialLine; });
    }
    m_configCommsTimer->start(m_context.Timings.ConfigCommsPauseMs);
    return result;
}

CommandResult KSNDeviceCommands::HostNameSwitch(const QString& group)
{
    const CommandResult result = NetworkCommands::HostNameSwitch(group);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

// ---- display, HDMI, CEC

void KSNDeviceCommands::GrabEDID()
{
    // An empty list, where the transmitter setting gives no capture lines, writes nothing and
    // raises no RebootExpected.
    const QStringList lines = DisplayCommands::GrabEDID(m_context.Parameters.TX);
    if (lines.isEmpty())
        return;
    WriteLines(lines);
    // The capture ends in a reboot: the lost session that follows is expected.
    emit RebootExpected();
}

void KSNDeviceCommands::CecScript(const QString& script)
{
    WriteLines(DisplayCommands::CecScript(m_context.Parameters.Lumo, script));
}

CommandResult KSNDeviceCommands::CecSendBytes(const QString& bytes)
{
    const CommandResult result = DisplayCommands::CecSendBytes(m_context.Parameters.Lumo, bytes);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

void KSNDeviceCommands::HdmiOff()
{
    // The transmitter's script is one shell command over twelve lines; written
    // line by line, the bytes on the wire are those of one write.
    WriteLines(DisplayCommands::HdmiOff(m_context.Parameters.TX));
}

void KSNDeviceCommands::HdmiOn()
{
    WriteLines(DisplayCommands::HdmiOn(m_context.Parameters.TX));
}

void KSNDeviceCommands::ImagePause(bool pause)
{
    WriteLines(DisplayCommands::ImagePause(m_context.Parameters.TX, pause));
}

// ---- video wall

CommandResult KSNDeviceCommands::SetVideoWall(bool on)
{
    // Turning the wall off needs no lookup: the off line is written, the mode cleared whatever
    // Write returns, and the same line reported back.
    if (!on) {
        m_line.Write(VideoWallCommands::OffLine());
        m_wallMode = false;
        return CommandResult::Send({ VideoWallCommands::OffLine() });
    }
    const CommandResult result = VideoWallCommands::On(m_walls, m_wallName);
    if (!result.Ok) {
        // Only a failed wall lookup is shown to the user, as a message of its own; other refusals
        // are only reported through Refuse.
        if (result.Argument == VideoWallCommands::LookupArgument)
            emit MessageToShow(result.Message, false);
        return Refuse(result);
    }
    WriteLines(result.Lines);
    m_wallMode = true;
    return result;
}

CommandResult KSNDeviceCommands::ChangeTearDelay(const QString& delay)
{
    // An empty argument reuses the last accepted delay: with "40" stored, ChangeTearDelay("")
    // sends "40". The value is stored only after validation passes, so a refused one keeps the
    // earlier delay.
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

CommandResult KSNDeviceCommands::SetFrameAndBezel(
    const QString& first, const QString& second, const QString& third, const QString& fourth)
{
    const CommandResult result = VideoWallCommands::FrameAndBezel(first, second, third, fourth);
    if (!result.Ok)
        return Refuse(result);
    WriteLines(result.Lines);
    return result;
}

// ---- serial bridge

bool KSNDeviceCommands::IsGuestMode() const
{
    // Case-insensitive, so "guest mode" and "GUEST MODE" both count.
    return m_context.Parameters.RS232Mode.compare(QLatin1String("Guest Mode"), Qt::CaseInsensitive) == 0;
}

// Created on first use and parented to this part; port and pending limit are applied again on each
// call, so changed timings take effect at the next use.
SerialBridge* KSNDeviceCommands::Bridge()
{
    if (!m_serialBridge) {
        m_serialBridge = new SerialBridge(this);
        connect(m_serialBridge, &SerialBridge::Dropped, this, &KSNDeviceCommands::SerialCommandDropped);
    }
    m_serialBridge->SetPort(m_context.Timings.SerialBridgePort);
    m_serialBridge->SetPendingLimitMs(m_context.Timings.SerialPendingMs);
    return m_serialBridge;
}

bool KSNDeviceCommands::ConnectToSerialPort()
{
    if (!IsGuestMode() || m_context.Closed.load())
        return false;
    const auto nic = m_line.MyNIC();
    // The local NIC's address is passed when the shell line knows it, else an empty string.
    Bridge()->Connect(m_context.Parameters.IPAddress, nic ? nic->IPAddress : QString());
    return false;
}

CommandResult KSNDeviceCommands::SendRS232Command(const QString& bytes)
{
    if (!IsGuestMode()) {
        const QString message = QStringLiteral("The Serial Port Mode for device ")
            + m_context.Parameters.DeviceName + QStringLiteral(" is not in \"Guest\" Mode.  ")
            + QLatin1Char('\n')
            + QStringLiteral("Please re-program the serial port using Pelfrane and set the serial port "
                             "mode to Guest.");
        emit MessageToShow(message, true);
        CommandResult result;
        result.Ok = false;
        result.Argument = QStringLiteral("RS232Mode");
        result.Message = message;
        return Refuse(result);
    }
    if (m_context.Closed.load())
        return Refuse(CommandResult::Refused(QStringLiteral("Device"), m_context.Name,
            QStringLiteral("is closed; the RS232 command was not sent.")));
    const QByteArray data = bytes.toUtf8();
    SerialBridge* bridge = Bridge();
    // A connected bridge sends at once; either way no shell lines are returned, since the bytes go
    // over the bridge, not the shell.
    if (bridge->IsConnected()) {
        bridge->Send(data);
        return CommandResult::Send({});
    }
    ConnectToSerialPort();
    // The bridge holds one command until it connects; a second one while the first waits is
    // refused here instead of replacing it.
    if (!bridge->KeepUntilConnected(data))
        return Refuse(CommandResult::Refused(QStringLiteral("RS232 command"), bytes,
            QStringLiteral(
                "was not sent: another command is still waiting for the serial port of this device.")));
    return CommandResult::Send({});
}

void KSNDeviceCommands::SerialCommandDropped()
{
    // Drops reported after close are expected and stay silent.
    if (m_context.Closed.load())
        return;
    qDebug().noquote() << QStringLiteral("Failure to connect to RS-232 Port on Device ") + m_context.Name;
    // Falls back to the parameter's device name when the context has none, so the message never
    // names an empty device.
    const QString name = m_context.Name.isEmpty() ? m_context.Parameters.DeviceName : m_context.Name;
    const QString message = QStringLiteral("There was a problem connecting to the serial port on device ")
        + name + QStringLiteral(".  The RS232 command was not sent.");
    emit MessageToShow(message, true);
    emit CommandRefused(message);
}
