// The tile's status text: what it shows while it has no picture, kept current
// by every change of its device's status.

#include <QFontMetricsF>
#include <QPainter>

#include "app/VantrelModule.h"
#include "device/WallDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TilePainting.h"

void KSNSourcePreviewCanvas::WireStatus(WallDevice* device)
{
    connect(device, &WallDevice::StatusChanged, this, &KSNSourcePreviewCanvas::DeviceStateChanged);
    DeviceStateChanged();
}

void KSNSourcePreviewCanvas::DeviceStateChanged()
{
    if (!m_sourceDevice || m_closed)
        return;
    // A shown picture changes with the state only where its note does; a
    // paint for nothing would take the next queued one early.
    if (m_queue.LastPicture().isNull() ? m_queue.Count() == 0 : CurrentPictureNote() != m_paintedPictureNote)
        update();
}

QString KSNSourcePreviewCanvas::CurrentStatusText() const
{
    const WallDevice* device = m_sourceDevice;
    return device ? TilePainting::StatusText(device->Status()) : QString();
}

bool KSNSourcePreviewCanvas::PaintStatusText(QPainter& painter)
{
    ++m_statusPaints;
    painter.fillRect(rect(), Qt::black);
    const QString text = CurrentStatusText();
    m_paintedStatusText = text;
    m_paintedStatusLines.clear();
    m_paintedStatusMark = false;
    if (text.isEmpty())
        return true;
    // The label is drawn only while the grab channel is up; with the labels
    // off it fades in over the status, which keeps its place.
    const TilePainting::StatusLayout layout
        = TilePainting::LayOutStatus(size(), text, GrabChannelUp() ? DeviceName() : QString());
    painter.setFont(layout.status.font);
    QPointF origin = layout.status.origin;
    m_paintedStatusLines = layout.status.lines;
    for (const QString& line : std::as_const(m_paintedStatusLines)) {
        TilePainting::DrawText(painter, origin, line, VantrelModule::TextColors);
        origin.ry() += layout.status.lineStep;
    }
    // A tile with no room for a line still says it is no picture, and whether it fails.
    m_paintedStatusMark = m_paintedStatusLines.isEmpty();
    if (m_paintedStatusMark)
        TilePainting::DrawStatusMark(painter, rect(), TilePainting::StatusIsFault(m_sourceDevice->Status()),
            VantrelModule::TextColors);
    return !layout.name.lines.isEmpty();
}
