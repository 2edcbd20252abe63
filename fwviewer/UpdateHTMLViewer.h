#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebEngineView>

#include "device/FirmwareProgress.h"

class KSNDevice;

// Shows the extender's firmware-update page and, on each tick of UpdateTimer,
// reads the page's rendered markup and reports the flashing's progress. Whoever
// uses it loads the page and starts the timer.
class UpdateHTMLViewer final : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateHTMLViewer)
    Q_PROPERTY(int PercentComplete READ PercentComplete)

public:
    static constexpr int PollMs = 5500;

    explicit UpdateHTMLViewer(QWidget* parent = nullptr);
    ~UpdateHTMLViewer() override;

    QTimer* UpdateTimer() { return &m_updateTimer; }
    int PercentComplete() const { return m_progress.PercentComplete(); }
    int OldPercent() const { return m_progress.OldPercent(); }
    QString IPAddress() const { return m_ipAddress; }
    void SetIPAddress(const QString& address) { m_ipAddress = address; }
    KSNDevice* MyDevice() const;
    void SetMyDevice(KSNDevice* device);

    // One poll: the page's markup is read once its script has answered. None
    // starts while the last one waits for its answer, nor once the extender
    // reboots.
    void UpdateMethod();
    // Stops the polling and the page; nothing is reported after it.
    Q_INVOKABLE void Close();

signals:
    void UpdateFinished();
    void Updated(int percent);

private:
    void Apply(const QString& page);

    QTimer m_updateTimer;
    FirmwareProgress m_progress;
    QString m_ipAddress;
    QPointer<KSNDevice> m_myDevice;
    bool m_closed = false;
    bool m_reading = false; // a read waits for the page's answer
    bool m_rebooting = false; // the end has been raised; the page is read no more
};
