#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "setup/AdapterListLoader.h"

class DeviceSetupCC;
class WallHost;

namespace Ui {
class SetupWindow;
}

// The setup sheet "Device Setup": adapter, device and column counts, options,
// text colour and one name and address row per device. Shown within the main
// window; OK writes the settings file and rebuilds the wall, Cancel changes
// nothing. One sheet at a time, reached through Instance(); it deletes itself
// once closed. Main thread; nothing here waits for the user.
class SetupWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupWindow)

public:
    // Asks for a colour starting at initial; done gets nullopt when cancelled.
    using ColorChooser = std::function<void(QWidget* parent, const QColor& initial, const QString& prompt,
        std::function<void(std::optional<QColor>)> done)>;
    // Asks for a report file; done gets the path, or is not called on cancel.
    using ReportFileChooser
        = std::function<void(QWidget* parent, std::function<void(const QString& path)> done)>;

    // The open sheet, or a new one when none is open.
    static SetupWindow* Instance();
    // The open sheet, or nullptr.
    static SetupWindow* Current();

    // The adapter list of the sheet's popup and of OK's adapter index.
    static void SetAdapterListProvider(AdapterListLoader::Provider provider);
    static ColorChooser SetColorChooser(ColorChooser chooser);
    static ReportFileChooser SetReportFileChooser(ReportFileChooser chooser);

    // Records the host (held weakly), fills the sheet from the active settings
    // file and shows it within the host's window. facing is the platform's
    // default (-1) for every caller.
    void ShowWithin(WallHost* host, int facing = -1);
    // The host while its window exists, else nullptr.
    WallHost* CallingWindow() const;

    void LoadData();
    // Imports the devices of kind from the report at path. A report that cannot
    // be read or holds no such entry leaves the sheet as it is and says why.
    void LoadZRQFile(const QString& kind, const QString& path);

    DeviceSetupCC* DeviceCC() const;
    Ui::SetupWindow* Form() const { return m_ui.get(); }
    bool Inited() const { return m_inited; }
    // A device name was edited since the sheet opened.
    bool ContentsChanged() const { return m_contentsChanged; }

    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SetupWindow();
    ~SetupWindow() override;

    void DeviceCC_ControlAdded(int index);
    void DeviceCC_ControlsRemoved();
    void OKCancelControl1_OKAction();
    void OKCancelControl1_CancelAction();
    void NumberDevices_NumberChanged();
    void NumberDevices_LostFocus();
    void NICS_Change();
    void NumColumns_NumberChanged();
    void AllOnScreen_Action();
    void LoadZRQ_Action();
    void LoadZRQ(const QString& kind);
    void SetTextColor_Action();
    void ChangeProfile_Action();

    void ShowSaveError(const QString& type, const QString& message);
    int ScreenLimit() const;
    // The sheet's frame, its title bar counted even before the first show.
    QSize FrameSize() const;
    // The available area of the screen that holds the sheet (its host's before it shows).
    QRect AvailableArea() const;
    // Places the sheet below its host's top, wholly on the screen.
    void KeepOnScreen();

    std::unique_ptr<Ui::SetupWindow> m_ui;
    QPointer<QWidget> m_hostWindow;
    WallHost* m_host = nullptr;
    bool m_inited = false;
    bool m_contentsChanged = false;
};
