#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include "preview/PictureServerSettings.h"
#include "setup/WallHost.h"

class KSNSourcePreviewCanvas;
class WallModel;
class WindowUpdateCheck;

// The main window: the wall of preview tiles, one per device of its wall model,
// in a grid that follows the window's width. Lives on the GUI thread from
// start-up to quit; owns its model and tiles.
class SourcePreviewWindow final : public QMainWindow, public WallHost
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SourcePreviewWindow)

public:
    explicit SourcePreviewWindow(QWidget* parent = nullptr);
    ~SourcePreviewWindow() override;

    WallModel& Model() const { return *m_model; }
    // Where the tiles' picture servers listen (every address, 8001 upwards).
    void SetPictureServerSettings(const PictureServerSettings& settings);

    // Places the window on its screen, loads the settings and builds the wall;
    // runs once, when the window is first shown.
    void Open();

    // WallHost
    QWidget* HostWindow() override { return this; }
    int DeviceColumns() const override;
    void SetDeviceColumns(int columns) override;
    bool AllOnScreen() const override;
    void SetAllOnScreen(bool allOnScreen) override;
    // Closes every tile and every device; the wall is then empty.
    void CloseAllDevices() override;
    // The model reads the settings file into devices; false when it is missing
    // (the window is then cut to 5 pixels high) or cannot be read.
    bool LoadData() override;
    // create: one new tile per device, every device's first connection started;
    // otherwise the existing tiles are laid out again for the current width.
    void DoResize(bool create) override;
    // create: keeps the new window on its screen; otherwise fits its height to the grid.
    void CheckWindowSize(bool create) override;

    int NumberofRows = 0;
    int CanvasWidth = 0;
    int CanvasHeight = 0;
    int CaptureTime = 0;
    bool Inited() const { return m_inited; }
    QList<KSNSourcePreviewCanvas*> PreviewCanvases() const;

    // Zoom, scrolling, keys and window state.
    bool Zoomed() const { return m_zoomed; }
    int SelectedCanvas() const { return m_selectedCanvas; }
    bool MinimizedWin() const { return m_minimizedWin; }
    // Bottom of the last tile and top of the first, in the tile area; 0 without tiles.
    int LastCanvasBottom() const;
    int FirstCanvasTop() const;
    // A click outside a tile's overlay: the tile fills the window, the others pause.
    bool ViewCanvas_MouseDown(KSNSourcePreviewCanvas* tile, int x, int y);
    // Escape puts a zoomed tile back and restarts the others; true when handled.
    bool Event_KeyDown(int key);
    // deltaY wheel steps; positive moves the tiles up. Always handled.
    bool Event_MouseWheel(int deltaY);
    void Event_Resized();
    void Event_Minimize();
    void Event_Restore();

    // The full-resolution picture of a tile's grab has arrived: asks for the
    // file, then restarts the tile's live grab whatever the outcome. One dialog
    // per tile at a time; a picture arriving meanwhile is not offered.
    void SaveHiQCapture(KSNSourcePreviewCanvas* tile, const QImage& picture);
    // A tile's full-resolution grab; none while one of its grabs or saves is open.
    void GrabHighResImage(KSNSourcePreviewCanvas* tile);
    bool SavingHiQCapture(const KSNSourcePreviewCanvas* tile) const;

    // The background update check's members (nothing starts its thread).
    WindowUpdateCheck& UpdateCheckMembers() const { return *m_updateCheck; }

    // Menu handlers, bound by item name.
    void Settings_Action();
    void FileAboutVantrel_Action();
    void CheckForNew_Action();
    void OpenManual_Action();
    void EmailSupport_Action();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Wheel events over a tile scroll the wall.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Binds the menu bar's items to the handlers below, by item name. Items
    // without a handler here stay disabled.
    void AddMenuHandlers();
    // Shows the setup sheet within this window (the open one, or a new one).
    void OpenSetupSheet();

    void ShowMessage(const QString& message);
    // Height of the tile area: the window's height less its menu bar.
    int ChromeHeight() const;
    void SetContentHeight(int height);

    WallModel* m_model;
    QWidget* m_wall;
    QList<QPointer<KSNSourcePreviewCanvas>> m_previewCanvases;
    PictureServerSettings m_serverSettings;
    bool m_inited = false;
    bool m_opened = false;
    bool m_resizing = false;
    bool m_zoomed = false;
    int m_selectedCanvas = 0;
    bool m_minimizedWin = false;
    int m_wheelRemainder = 0;
    WindowUpdateCheck* m_updateCheck;
    QList<const KSNSourcePreviewCanvas*> m_savingTiles;
};
