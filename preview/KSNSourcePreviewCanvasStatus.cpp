// The tile's status text: what it shows while it has no picture, kept current
// by every change of its device's state.

#include <QPainter>
#include <QTimer>

#include "app/VantrelModule.h"
#include "device/KSNDevice.h"
#include "preview/KSNSourcePreviewCanvas.h"
#include "preview/TilePainting.h"

void KSNSourcePreviewCanvas::WireStatus(KSNDevice* device)
{
    if (!m_answerTimer) {
        m_answerTimer = new QTimer(this);
        m_answerTimer->setSingleShot(true);
        connect(m_answerTimer, &QTimer::timeout, this, [this] {
            m_answerOverdue = true;
            DeviceStateChanged();
        });
    }
    connect(device, &KSNDevice::StatusChanged, this, &KSNSourcePreviewCanvas::DeviceStateChanged);
    // A refused attempt ends in a disconnection, one that nothing answered in a
    // failure: either counts once per attempt.
    connect(device, &KSNDevice::ConnectionFailed, this, &KSNSourcePreviewCanvas::AttemptFailed);
    connect(device, &KSNDevice::BoxDisconnected, this, &KSNSourcePreviewCanvas::AttemptFailed);
    DeviceStateChanged();
}

void KSNSourcePreviewCanvas::AttemptFailed()
{
    if (m_attemptOpen) {
        m_attemptOpen = false;
        ++m_failedAttempts;
    }
    DeviceStateChanged();
}

void KSNSourcePreviewCanvas::DeviceStateChanged()
{
    KSNDevice* device = m_sourceDevice;
    if (!device || m_closed)
        return;
    const DeviceStatus status = device->Status();
    if (status.AttemptingLogin)
        m_attemptOpen = true;
    const bool sessionUp = status.SessionUp;
    if (sessionUp && !m_sessionSeenUp) {
        // A new session: whether the extender answers is judged from here.
        m_attemptOpen = false;
        m_failedAttempts = 0;
        m_arrivalsAtSessionStart = status.ShellArrivalsHandled;
        m_answerOverdue = false;
        m_answerTimer->start(std::max(status.LoginGraceMs, 1));
    } else if (!sessionUp) {
        m_answerTimer->stop();
        m_answerOverdue = false;
    }
    m_sessionSeenUp = sessionUp;
    // A shown picture does not change with the state; a paint would only take
    // the next queued one early.
    if (m_queue.Count() == 0 && m_queue.LastPicture().isNull())
        update();
}

QString KSNSourcePreviewCanvas::CurrentStatusText() const
{
    KSNDevice* device = m_sourceDevice;
    if (!device)
        return {};
    const DeviceStatus status = device->Status();
    TilePainting::DeviceState state;
    state.Name = status.Name;
    state.AttemptingLogin = status.AttemptingLogin;
    state.SessionUp = status.SessionUp;
    state.GrabChannelUp = status.GrabSessionUp;
    state.Answered = status.ShellArrivalsHandled > m_arrivalsAtSessionStart;
    state.AnswerOverdue = m_answerOverdue;
    state.ParametersLoaded = status.ParametersLoaded;
    state.FailedAttempts = m_failedAttempts;
    state.RetryPending = status.RetryPending;
    state.ListenError = status.ListenError;
    state.MissingAdapter = status.MissingAdapter;
    return TilePainting::StatusText(state);
}

void KSNSourcePreviewCanvas::PaintStatusText(QPainter& painter)
{
    ++m_statusPaints;
    painter.fillRect(rect(), Qt::black);
    const QString text = CurrentStatusText();
    m_paintedStatusText = text;
    if (text.isEmpty())
        return;
    const QSize tile = size();
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(std::max(qRound(TilePainting::StatusTextSize(tile.width())), 1));
    painter.setFont(font);
    QPoint origin = TilePainting::StatusTextOrigin(tile);
    const int lineStep = painter.fontMetrics().lineSpacing();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        TilePainting::DrawText(painter, origin, line, VantrelModule::TextColors);
        origin.ry() += lineStep;
    }
}
