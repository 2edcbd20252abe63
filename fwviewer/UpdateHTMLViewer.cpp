#include "fwviewer/UpdateHTMLViewer.h"

#include <QWebEnginePage>

#include "device/KSNDevice.h"

UpdateHTMLViewer::UpdateHTMLViewer(QWidget* parent)
    : QWebEngineView(parent)
{
    m_updateTimer.setInterval(PollMs);
    connect(&m_updateTimer, &QTimer::timeout, this, &UpdateHTMLViewer::UpdateMethod);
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
    if (m_closed)
        return;
    // The markup as the page's scripts have left it; a page that cannot be
    // scripted answers nothing, which reads as empty text.
    QPointer<UpdateHTMLViewer> self(this);
    page()->runJavaScript(
        QStringLiteral("document.body.parentNode.outerHTML"), [self](const QVariant& result) {
            if (self && !self->m_closed)
                self->Apply(result.toString());
        });
}

void UpdateHTMLViewer::Apply(const QString& page)
{
    const FirmwareProgress::Step step = m_progress.Apply(page);
    if (step.StopPolling)
        m_updateTimer.stop();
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
