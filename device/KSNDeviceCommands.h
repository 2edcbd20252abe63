#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "device/CommandResult.h"
#include "device/DevicePart.h"

class SerialBridge;
class ShellLine;

// The device's command set: network and serial settings, display and CEC, the
// video wall, the serial bridge and the dispatcher's grab loop. The texts come
// from the command classes; this part sends them through its device's shell.
// Every command checks its arguments first: a refused one sends nothing,
// returns why and raises the device's CommandRefused. Lines go out through the
// shell line's Write, so they are queued in order while the shell is down.
// Owned by its device; lives on the device's thread.
class KSNDeviceCommands final : public DevicePart
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNDeviceCommands)

public:
    KSNDeviceCommands(DeviceContext& context, ShellLine& line, QObject* parent = nullptr);
    ~KSNDeviceCommands() override;

    // Inputs of the dispatcher's tasks, set by the owner before it queues the device.
    QString NewGroupID() const { return m_newGroupID; }
    void SetNewGroupID(const QString& group) { m_newGroupID = group; }
    QString CecBytesToSend() const { return m_cecBytesToSend; }
    void SetCecBytesToSend(const QString& bytes) { m_cecBytesToSend = bytes; }
    QString RS232Command() const { return m_rs232Command; }
    void SetRS232Command(const QString& bytes) { m_rs232Command = bytes; }
    QString TearDelay() const { return m_tearDelay; }
    void SetTearDelay(const QString& delay) { m_tearDelay = delay; }
    // Walls by name; each a QVariantMap with "ImageSize" and "ImagePosition"
    // (QVariantLists of two figures) and "TearingDelay". nullopt until set.
    std::optional<QVariantMap> Walls() const { return m_walls; }
    void SetWalls(const std::optional<QVariantMap>& walls) { m_walls = walls; }
    QStringList WallName() const { return m_wallName; }
    void SetWallName(const QStringList& names) { m_wallName = names; }
    bool WallMode() const { return m_wallMode; }
    qint64 CaptureTime() const { return m_captureTime; }
    void SetCaptureTime(qint64 ms) { m_captureTime = ms; }

    // Network, host-name and serial-port settings.
    CommandResult ChangeIP(const QString& address, const QString& mask, const QString& gateway);
    CommandResult ConfigSerial(qint64 mode);
    CommandResult ConfigComms(
        const QString& baud, const QString& bits, const QString& parity, const QString& stop);
    CommandResult HostNameSwitch(const QString& group);

    // Display, HDMI and CEC; each sends nothing where it does not apply (TX, Lumo).
    void GrabEDID();
    // Runs one of the extender's CEC scripts: "cec_tv_on.sh", "cec_tv_off.sh",
    // "cec_audio_on.sh", "cec_audio_off.sh" or "cec_watch_me.sh". It goes out
    // as a shell line as it is: only these fixed names, never outside input.
    void CecScript(const QString& script);
    CommandResult CecSendBytes(const QString& bytes);
    void HdmiOff();
    void HdmiOn();
    void ImagePause(bool pause);

    // Video wall.
    CommandResult SetVideoWall(bool on);
    CommandResult ChangeTearDelay(const QString& delay);
    CommandResult SetFrameAndBezel(
        const QString& first, const QString& second, const QString& third, const QString& fourth);

    // Serial bridge: the extender's RS-232 port, in guest mode only.
    bool ConnectToSerialPort();
    CommandResult SendRS232Command(const QString& bytes);

    // The dispatcher's grab loop (task 25): a pass every CaptureTime ms on the
    // second shell session until the device closes or the pool stops.
    bool GrabLoopRunning() const;
    void StartGrabLoop();
    // How the loop asks the extender's width when none is known; done gets
    // it (0: none). Without one the loop takes the default width.
    using WidthRequest = std::function<void(std::function<void(int)> done)>;
    void SetWidthRequest(WidthRequest request) { m_widthRequest = std::move(request); }

signals:
    // A text for the user, shown by whoever owns the wall; composite ones join
    // the list of connection errors, the others are a message of their own.
    void MessageToShow(const QString& message, bool composite);
    // A pass of the grab loop: grab lines for this width, for the capture to send.
    void GrabPassWanted(int width, int divisor);
    // The new settings take effect with a reboot, sent after this.
    void RebootWanted();
    // A reboot follows what was sent (an EDID capture): the lost session is expected.
    void RebootExpected();

protected:
    void CloseOwnWork() override;

private:
    bool WriteLines(const QStringList& lines);
    bool IsGuestMode() const;
    SerialBridge* Bridge();
    void SerialCommandDropped();
    void GrabLoopPass();
    void StopGrabLoop();

    QString m_newGroupID;
    QString m_cecBytesToSend;
    QString m_rs232Command;
    QString m_tearDelay;
    std::optional<QVariantMap> m_walls;
    QStringList m_wallName;
    bool m_wallMode = false;
    qint64 m_captureTime = 0;
    SerialBridge* m_serialBridge = nullptr;
    QTimer* m_configCommsTimer = nullptr;
    QTimer* m_grabLoopTimer = nullptr;
    quint64 m_grabPoolStops = 0;
    int m_grabDivisor = 1;
    bool m_grabAskingWidth = false; // the loop waits for the extender's width
    WidthRequest m_widthRequest;
    ShellLine& m_line;
};
