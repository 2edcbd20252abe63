#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/NetworkAdapter.h"
#include "device/CaptureControl.h"
#include "device/DeviceTimings.h"
#include "preview/PictureServerSettings.h"

class QWidget;
class SourcePreviewWindow;
class TestDataHome;

// What a wall test sets up around each test function: a settings folder of its
// own, the messages the program shows collected, and the loopback adapter and
// free ports of the test's own address block (the PC is pcAddress).
class WallFixture
{
public:
    explicit WallFixture(QString pcAddress);
    ~WallFixture();
    WallFixture(const WallFixture&) = delete;
    WallFixture& operator=(const WallFixture&) = delete;

    // initTestCase: the devices' picture listeners on count free ports of the PC address.
    bool MoveListeners(int count);
    // init: a fresh settings folder and message collector, serverPorts free
    // ports for the tiles' picture servers, and Timings back to the program's.
    bool Begin(int serverPorts);
    // cleanup: also waits until the picture thread has closed every socket of
    // the wall's listener ports, so the next test finds them free; false when
    // one stayed open.
    bool End();

    NetworkAdapterList Adapters() const;
    PictureServerSettings Servers() const;
    QString SettingsFolder() const;
    QString SettingsPath() const;
    // A settings file naming "Box 1", "Box 2"... at the addresses.
    bool WriteSettings(const QStringList& addresses, int columns, bool allOnScreen) const;
    // The window takes this block's adapter and picture servers, and its
    // devices Timings and Capture.
    void Attach(SourcePreviewWindow& window) const;
    // A wall attached so, shown and waited for.
    std::unique_ptr<SourcePreviewWindow> OpenWall() const;

    // With VANTREL_SCREENSHOTS set to a folder (a run under Xvfb), the widget is
    // saved there as name.png, after settleMs of events.
    static void Screenshot(QWidget* widget, const QString& name, int settleMs = 0);

    QStringList Messages;
    // Given to the devices of an attached window.
    DeviceTimings Timings;
    CaptureControl::Settings Capture;

private:
    QString m_pcAddress;
    std::unique_ptr<TestDataHome> m_home;
    quint16 m_serverPort = 0;
    int m_listenerCount = 0;
};
