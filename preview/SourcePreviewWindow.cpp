#include "preview/SourcePreviewWindow.h"

SourcePreviewWindow::SourcePreviewWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantrel"));
    resize(800, 600);
}

SourcePreviewWindow::~SourcePreviewWindow() = default;
