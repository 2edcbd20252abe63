#include "device/DevicePart.h"

#include <QTimer>
#include <QtDebug>

#include "device/KSNDevice.h"

DevicePart::DevicePart(KSNDevice& device)
    : QObject(&device)
    , m_device(device)
{
}

DevicePart::~DevicePart() = default;

void DevicePart::Close()
{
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

CommandResult DevicePart::Refuse(const CommandResult& result)
{
    qWarning().noquote() << "Command not sent to" << m_device.MyName() << m_device.Parameters().IPAddress
                         << ":" << result.Message;
    emit CommandRefused(result.Message);
    return result;
}
