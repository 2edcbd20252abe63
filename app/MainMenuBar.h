#pragma once

#include <QMenuBar>

// The menu bar of the application and of the main window: one instance,
// created by MainMenuBar::Instance() on first use. The main window adopts it and handles
// its items by object name; Quit and Ctrl+Q close the main window, whose close
// handler ends the program. Main thread.
class MainMenuBar : public QMenuBar
{
    Q_DISABLE_COPY_MOVE(MainMenuBar)

public:
    explicit MainMenuBar(QWidget* parent = nullptr);
    ~MainMenuBar() override;

    // The item or menu with this object name (FileAboutVantrel, CheckForNew,
    // FileQuit, Settings, OpenManual, EmailSupport), or nullptr.
    QAction* Item(const QString& name) const;

    // The single menu bar, created on the first call. A new one is made only
    // after the window that adopted the previous one destroyed it.
    static MainMenuBar* Instance();
};
