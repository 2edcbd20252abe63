#include "preview/SourcePreviewWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "app/MainMenuBar.h"

SourcePreviewWindow::SourcePreviewWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Vantrel"));
    resize(800, 600);
    setMenuBar(MainMenuBar());
}

SourcePreviewWindow::~SourcePreviewWindow() = default;

void SourcePreviewWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    QCoreApplication::quit();
}
