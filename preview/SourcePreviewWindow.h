#pragma once

#include <QMainWindow>

// The main window: the wall of preview tiles. Lives on the GUI thread from
// start-up to quit.
class SourcePreviewWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SourcePreviewWindow)

public:
    explicit SourcePreviewWindow(QWidget* parent = nullptr);
    ~SourcePreviewWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};
