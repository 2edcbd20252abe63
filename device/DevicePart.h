#pragma once

#include <QObject>

#include "device/CommandResult.h"

struct DeviceContext;
class QTimer;

// One of the jobs of a device (its session, load, capture, commands,
// uploads): it works from the device's shared context and, but for the
// session, the session's shell line. A child of its device (or of nothing, in
// a test), on the device's thread; its timers are its own children, so
// closing the part stops every one of them without a list.
class DevicePart : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DevicePart)

public:
    explicit DevicePart(DeviceContext& context, QObject* parent = nullptr);
    ~DevicePart() override;

    // Final: the part's own closing work, then every timer it owns stopped.
    void Close();

signals:
    // A command sent nothing; the device raises its own CommandRefused for it.
    void CommandRefused(const QString& message);

protected:
    // A timer of this part (single-shot or not, with its period).
    QTimer* MakeTimer(int intervalMs, bool singleShot);
    // The device as a message names it: "name (address)", or the address
    // alone while it has no name.
    QString DeviceLabel() const;
    // A command that sends nothing: logged, and CommandRefused
    // raised; returns the result.
    CommandResult Refuse(const CommandResult& result);
    // What the part has to end besides its timers; runs before they stop.
    virtual void CloseOwnWork() { }

    DeviceContext& m_context;
};
