#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

#include "device/CommandResult.h"

class KSNDeviceCommands;

// KSNDevice's command set, each command carried out by the commands part the
// device sets at construction. Every command checks its arguments first: a
// refused one sends nothing, returns why and raises the device's
// CommandRefused. Lines go out through Write, so they are queued in order
// while the shell is down. A base of KSNDevice only; GUI thread.
class KSNDeviceCommandNames
{
public:
    // Inputs of the dispatcher's tasks, set by the owner before it queues the device.
    QString NewGroupID() const;
    void SetNewGroupID(const QString& group);
    QString CEC_BYTES_TO_SEND() const;
    void SetCEC_BYTES_TO_SEND(const QString& bytes);
    QString RS232Command() const;
    void SetRS232Command(const QString& bytes);
    QString TearDelay() const;
    void SetTearDelay(const QString& delay);
    // Walls by name; each a QVariantMap with "ImageSize" and "ImagePosition"
    // (QVariantLists of two figures) and "TearingDelay". nullopt until set.
    std::optional<QVariantMap> Walls() const;
    void SetWalls(const std::optional<QVariantMap>& walls);
    QStringList WallName() const;
    void SetWallName(const QStringList& names);
    bool WallMode() const;
    qint64 CaptureTime() const;
    void SetCaptureTime(qint64 ms);

    // Network, host-name and serial-port settings.
    CommandResult ChangeIP(const QString& address, const QString& mask, const QString& gateway);
    CommandResult ConfigSerial(qint64 mode);
    CommandResult ConfigComms(
        const QString& baud, const QString& bits, const QString& parity, const QString& stop);
    CommandResult HostNameSwitch(const QString& group);

    // Display, HDMI and CEC; each sends nothing where it does not apply (TX, Lumo).
    void GrabEDID();
    void CEC_TV_ON();
    void CEC_TV_OFF();
    void CEC_AUDIO_ON();
    void CEC_AUDIO_OFF();
    void CEC_WATCH_ME();
    CommandResult CEC_SEND_BYTES(const QString& bytes);
    void HDMI_OFF();
    void HDMI_ON();
    void ImagePause(bool pause);

    // Video wall.
    CommandResult SetVideoWall(bool on);
    CommandResult ChangeTearDelay(const QString& delay);
    CommandResult SetFrameAndBezel(
        const QString& first, const QString& second, const QString& third, const QString& fourth);

    // Serial bridge: the extender's RS-232 port, in guest mode only.
    CommandResult SendRS232Command(const QString& bytes);

    // The dispatcher's grab loop (task 25): a pass every CaptureTime ms on the
    // second shell session until the device closes or the pool stops.
    bool GrabLoopRunning() const;

protected:
    KSNDeviceCommandNames() = default;
    ~KSNDeviceCommandNames() = default;

    KSNDeviceCommands* m_commands = nullptr;
};
