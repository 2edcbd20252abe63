#include "fwviewer/UpdateHTMLViewer.h"

#include <QWebEnginePage>

#include "device/KSNDevice.h"

UpdateHTMLViewer::UpdateHTMLViewer(QWidget* parent)
    : QWebEngineView(parent)
{
    m_updateTimer.setInterval(PollMs);
    connect(&m_updateTimer, &QTimer::timeout, this, &UpdateHTMLViewer::UpdateMethod);
    // A read of a document that is gone may never be answered: the next tick
    // reads the new one.
    connect(this, &QWebEngineView::loadStarted, this, [this] { m_reading = false; });
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, [this] { m_reading = false; });
}

UpdateHTMLViewer::~UpdateHTMLViewer()
{
    m_closed = true;
    m_updateTimer.stop();
}

KSNDevice* UpdateHTMLViewer::MyDevice() const
{
    return m_myDevice.data();
}

void UpdateHTMLViewer::SetMyDevice(KSNDevice* device)
{
    m_myDevice = device;
}

void UpdateHTMLViewer::UpdateMethod()
{
    // A page whose scripts answer slower than the timer ticks would otherwise
    // have several reads on their way, each of them raising the end again.
    if (m_closed || m_rebooting || m_reading)
        return;
    m_reading = true;
    // The markup as the page's scripts have left it; a page that cannot be
    // scripted answers nothing, which reads as empty text.
    QPointer<UpdateHTMLViewer> self(this);
    page()->runJavaScript(
        QStringLiteral("document.body.parentNode.outerHTML"), [self](const QVariant& result) {
            if (!self)
                return;
            self->m_reading = false;
            if (!self->m_closed && !self->m_rebooting)
                self->Apply(result.toString());
        });
}

void UpdateHTMLViewer::Apply(const QString& page)
{
    const FirmwareProgress::Step step = m_progress.Apply(page);
    if (step.StopPolling) {
        m_rebooting = true;
        m_updateTimer.stop();
    }
    if (step.Updated)
        emit Updated(step.Percent);
    if (step.Finished && !m_closed)
        emit UpdateFinished();
}

void UpdateHTMLViewer::Close()
{
    m_closed = true;
    m_updateTimer.stop();
    page()->triggerAction(QWebEnginePage::Stop);
    close();
}
