#pragma once

#include <QHostAddress>
#include <QImage>
#include <QPointer>
#include <QStaticText>
#include <QStringList>

#include <vector>

#include "device/picture/CaptureImageReceiver.h"
#include "preview/ThreadSafeCanvas.h"
#include "preview/TilePictureQueue.h"

class HTTPServer;
class QMenu;
class QPainter;
class QTimer;
class WallDevice;

// One preview tile: shows its device's newest pictures fitted to itself with the
// device's name and status texts, starts the device's picture grab once the
// device has loaded, and serves its newest picture on its own port. Created and
// closed by the main window; GUI thread only.
class KSNSourcePreviewCanvas : public ThreadSafeCanvas, public CaptureImageReceiver
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KSNSourcePreviewCanvas)

public:
    // index: the tile's place in the grid; its picture server listens on
    // serverBasePort + index.
    KSNSourcePreviewCanvas(int index, QWidget* parent = nullptr,
        const QHostAddress& serverAddress = QHostAddress(QHostAddress::Any), quint16 serverBasePort = 8001);
    ~KSNSourcePreviewCanvas() override;

    // The tile's device, seen through what the wall's widgets may use of it.
    WallDevice* SourceDevice() const;
    void SetSourceDevice(WallDevice* device);
    int indx() const { return m_indx; }
    bool inited() const { return m_inited; }
    void SetInited(bool inited) { m_inited = inited; }
    bool LabelsOn() const { return m_labelsOn; }
    void SetLabelsOn(bool on) { m_labelsOn = on; }
    bool Draw() const { return m_draw; }
    bool DeviceConnected() const { return m_deviceConnected; }
    int GrabResolution() const { return m_grabResolution; }
    void SetGrabResolution(int width) { m_grabResolution = width; }
    int HRes() const;
    QString DeviceName() const;
    // The newest picture delivered; kept for the picture server after a disconnection.
    QImage HTTPPic() const { return m_httpPic; }
    const TilePictureQueue& PictureQueue() const { return m_queue; }
    HTTPServer* Server() const { return m_server; }
    int CurrentFrames() const { return m_currentFrames; }
    bool IsClosed() const { return m_closed; }
    // What the tile says while it has no picture, from its device's status now.
    QString CurrentStatusText() const;
    // Paints that drew the status text instead of a picture.
    int StatusPaints() const { return m_statusPaints; }
    QString PaintedStatusText() const { return m_paintedStatusText; }
    // That text as the latest paint laid it out in lines across the tile.
    QStringList PaintedStatusLines() const { return m_paintedStatusLines; }
    // The latest paint of the status drew its mark, there being no room for a line.
    bool PaintedStatusMark() const { return m_paintedStatusMark; }
    // The line the latest paint of a picture put on it to say the picture is
    // old; empty when it was new.
    QString PaintedPictureNote() const { return m_paintedPictureNote; }
    // What a paint of a picture would write on it now.
    QString CurrentPictureNote() const;
    // That line laid out across the tile.
    QStringList PaintedPictureNoteLines() const { return m_paintedPictureNoteLines; }
    // The latest paint of a picture framed it as old.
    bool PaintedStaleFrame() const { return m_paintedStaleFrame; }
    // The name as the label shows it, cut to the tile's width.
    QString NameLabelText() const { return m_nameLabel.text(); }
    // The latest paint drew the name label.
    bool PaintedNameLabel() const { return m_paintedNameLabel; }

    // Grid placement, recorded by the main window.
    int OriginalLeft = 0;
    int OriginalTop = 0;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int CanvasWidth = 0;
    int CanvasHeight = 0;
    int CaptureTime = 0;

    // Attaches the tile to its device's callbacks and events.
    void SetupHandler();
    void KSNDeviceConnectedEventHandler(WallDevice* device);
    void KSNDeviceParametersLoadedEventHandler(WallDevice* device);
    void KSNDeviceDisconnectedEventHandler();
    void KSNDeviceTimingInfoReadEventHandler();
    // Starts the picture server, the label and (with a connected device) the grab.
    void InitializeCanvas();
    // Restarts the device's grab at the tile's width.
    void ResetCapture();
    void Pause_or_Restart_Capture(bool restart);
    // Detaches from the device and the server and closes the device; final.
    void Close();

    // Grab-width overlay: built and faded by every paint while the grab channel is up.
    QImage CreateControlOverlay();
    QImage Overlay() const { return m_overlay; }
    QPoint OverlayTopLeft() const { return QPoint(m_overlayLeft, m_overlayTop); }
    int TheFill() const { return m_theFill; }
    bool Moused() const { return m_moused; }
    // The option whose circle the latest build or choice filled, or -1.
    int FilledOption() const { return m_filledOption; }
    QTimer* OverlayTimer() const { return m_overlayTimer; }
    QTimer* MouseMoveTimer() const { return m_mouseMoveTimer; }
    void Event_MouseEnter();
    void Event_MouseMove();
    void Event_MouseExit();
    void MouseMoveTimerAction();
    void OverlayTimerAction();
    // A click at tile coordinates: inside the overlay it may choose a width,
    // elsewhere it raises MouseDown.
    void Event_MouseDown(int x, int y);
    void ProcessMouseDown(int x, int y);

    // Context menu: its items in menu order, and the action of a chosen text.
    static QStringList ContextMenuItems();
    void ConstructContextualMenu(QMenu* menu);
    void ContextualMenuAction(const QString& text);

    // CaptureImageReceiver
    void ProcessImageCapture(const QImage& picture) override;
    void ProcessFittedCapture(const QImage& picture, const QImage& fitted) override;

signals:
    void MouseDown(int x, int y);
    // The user chose "Grab High Quality Full Resolution Image" on this tile.
    void HighResGrabRequested(KSNSourcePreviewCanvas* tile);
    void CheckWindowState();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Detach();
    quintptr ReceiverKey() const;
    bool GrabChannelUp() const;

    // The status text follows every change of the device's status
    // (KSNSourcePreviewCanvasStatus.cpp).
    void WireStatus(WallDevice* device);
    void DeviceStateChanged();
    // Returns whether the name label has its room above the status.
    bool PaintStatusText(QPainter& painter);
    void PaintPicture(QPainter& painter, const QImage& picture, const QColor& background);
    void PrepareNameLabel(const QSize& tile);
    // The name label and the picture's notes share one way of drawing text.
    void PaintTileText(QPainter& painter, const QStaticText& text, const QPointF& baseline, qreal opacity);
    void PaintPictureNote(QPainter& painter, const QSize& tile);
    void StalePictureTimerAction();
    int m_statusPaints = 0;
    QString m_paintedStatusText;
    QStringList m_paintedStatusLines;
    bool m_paintedStatusMark = false;
    // Repaints while the newest picture is old keep its age current.
    QTimer* m_stalePictureTimer;
    QString m_pictureNoteText;
    QSize m_pictureNoteSize;
    QStringList m_pictureNoteLineTexts;
    std::vector<QStaticText> m_pictureNoteLines;
    QString m_paintedPictureNote;
    QStringList m_paintedPictureNoteLines;
    bool m_paintedStaleFrame = false;
    bool m_paintedNameLabel = false;

    int m_indx;
    QPointer<WallDevice> m_sourceDevice;
    HTTPServer* m_server = nullptr;
    TilePictureQueue m_queue;
    QImage m_httpPic;
    bool m_draw = true;
    bool m_inited = false;
    bool m_deviceConnected = false;
    bool m_labelsOn = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_attemptingAuxConnect = false;
    int m_grabResolution = 320;
    int m_hRes = 0;
    int m_currentFrames = 0;
    int m_theFill = 0;
    bool m_moused = false;
    int m_filledOption = -1;
    // The picture of the latest paint scaled to the tile, kept until the picture
    // or the tile's size changes.
    QImage m_scaled;
    qint64 m_scaledKey = 0;
    QSize m_scaledFor;
    // The name label, laid out once per name and tile width.
    QStaticText m_nameLabel;
    QFont m_nameFont;
    int m_namePixelSize = 0;
    QString m_labelName;
    int m_labelTileWidth = 0;
    int m_nameWidth = 0;
    int m_nameAscent = 0;
    QImage m_overlay;
    // What the overlay picture was last built for.
    int m_overlayFill = -1;
    int m_overlayHRes = 0;
    int m_overlayOption = -1;
    QRgb m_overlayText = 0;
    int m_overlayLeft = 0;
    int m_overlayTop = 0;
    QTimer* m_overlayTimer;
    QTimer* m_mouseMoveTimer;
};
