/*
 * Base of a device's jobs: it holds the shared context and makes its timers as direct children, so
 * Close can stop all of them after the part's own CloseOwnWork. It reports a refused command both
 * to the log and by signal.
 */
#include "device/DevicePart.h"

#include <QTimer>
#include <QtDebug>

#include "device/DeviceContext.h"

DevicePart::DevicePart(DeviceContext& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

DevicePart::~DevicePart() = default;

void DevicePart::Close()
{
    // Own work runs first, so a timer it starts while closing is still stopped below.
    CloseOwnWork();
    // Every timer the part made, the ones made later included.
    for (QTimer* timer : findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        timer->stop();
}

QTimer* DevicePart::MakeTimer(int intervalMs, bool singleShot)
{
    auto* timer = new QTimer(this);
    timer->setInterval(intervalMs);
    timer->setSingleShot(singleShot);
    return timer;
}

QString DevicePart::DeviceLabel() const
{
    const QString& address = m_context.Parameters.IPAddress;
    return m_context.Name.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(m_context.Name, address);
}

CommandResult DevicePart::Refuse(const CommandResult& result)
{
    qWarning().noquote() << QStringLiteral("Command not sent to %1: %2").arg(DeviceLabel(), result.Message);
    emit CommandRefused(result.Message);
    return result;
}
