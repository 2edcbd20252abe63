#pragma once

#include <QHostAddress>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <functional>

#include "app/NetworkAdapter.h"

class KSNDevice;
class KSNSourcePreviewCanvas;

// The main window: the wall of preview tiles, one per device of the active
// settings file, in a grid that follows the window's width. Lives on the GUI
// thread from start-up to quit; owns its devices and tiles.
class SourcePreviewWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SourcePreviewWindow)

public:
    // Shows a message to the user; tests replace it so no box blocks them.
    using MessagePresenter = std::function<void(QWidget* parent, const QString& message)>;
    using AdapterListProvider = std::function<NetworkAdapterList()>;

    explicit SourcePreviewWindow(QWidget* parent = nullptr);
    ~SourcePreviewWindow() override;

    static MessagePresenter SetMessagePresenter(MessagePresenter presenter);
    // Where the adapter index of the settings file is looked up (the system's list by default).
    void SetAdapterListProvider(AdapterListProvider provider);
    // Address and first port of the tiles' picture servers (every address, 8001).
    void SetPictureServerEndpoint(const QHostAddress& address, quint16 basePort);

    // Places the window on its screen, loads the settings and builds the wall;
    // runs once, when the window is first shown.
    void Open();

    // Reads the selected profile into the module's settings file.
    void LoadProfile();
    // Reads the settings file into devices; false when it is missing (the window
    // is then cut to 5 pixels high) or cannot be read.
    bool LoadData();
    // create: one new tile per device, every device's first connection started;
    // otherwise the existing tiles are laid out again for the current width.
    void DoResize(bool create);
    // create: keeps the new window on its screen; otherwise fits its height to the grid.
    void CheckWindowSize(bool create);
    // Closes every tile and its device and empties both lists.
    void CloseAllDevices();

    int DeviceColumns = 0;
    bool AllOnScreen = false;
    bool LabelsVisible = false;
    int NumberofRows = 0;
    int CanvasWidth = 0;
    int CanvasHeight = 0;
    int CaptureTime = 0;
    bool Inited() const { return m_inited; }
    QList<KSNSourcePreviewCanvas*> PreviewCanvases() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Binds the menu bar's items to the handlers below, by item name. Items
    // without a handler here stay disabled.
    void AddMenuHandlers();
    void Settings_Action();
    void FileAboutVantrel_Action();
    void CheckForNew_Action();
    void OpenManual_Action();
    void EmailSupport_Action();

    void ShowMessage(const QString& message);
    // Height of the tile area: the window's height less its menu bar.
    int ChromeHeight() const;
    void SetContentHeight(int height);

    QWidget* m_wall;
    QList<QPointer<KSNSourcePreviewCanvas>> m_previewCanvases;
    QList<QPointer<KSNDevice>> m_devices;
    AdapterListProvider m_adapters;
    QHostAddress m_serverAddress = QHostAddress(QHostAddress::Any);
    quint16 m_serverBasePort = 8001;
    bool m_inited = false;
    bool m_opened = false;
    bool m_resizing = false;
};
