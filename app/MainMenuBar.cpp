/*
 * Builds the File, Edit and Help menus, naming each menu and item so callers can find them with
 * Item. Only Quit is wired here, to App::Quit. Instance keeps one bar through a guarded pointer.
 */
#include "app/MainMenuBar.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "app/App.h"

MainMenuBar::MainMenuBar(QWidget* parent)
    : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenuBar"));
    const auto addMenu = [this](const char* name, const QString& caption) {
        QMenu* menu = QMenuBar::addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    const auto addItem = [](QMenu* menu, const char* name, const QString& caption) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(QLatin1String(name));
        return item;
    };

    QMenu* fileMenu = addMenu("FileMenu", QStringLiteral("&File"));
    addItem(fileMenu, "FileAboutVantrel", QStringLiteral("About Vantrel"))->setMenuRole(QAction::AboutRole);
    addItem(fileMenu, "CheckForNew", QStringLiteral("Check For New Version"));
    QAction* quit = addItem(fileMenu, "FileQuit", QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // ApplicationShortcut makes Ctrl+Q work from any window of the program, not only the one
    // holding the bar.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [] { App::Quit(); });

    QMenu* editMenu = addMenu("EditMenu", QStringLiteral("&Edit"));
    addItem(editMenu, "Settings", QStringLiteral("Vantrel Configuration"));

    QMenu* helpMenu = addMenu("HelpMenu", QStringLiteral("Help"));
    addItem(helpMenu, "OpenManual", QStringLiteral("Open Vantrel Manual"));
    addItem(helpMenu, "EmailSupport", QStringLiteral("Email Support"));
}

MainMenuBar::~MainMenuBar() = default;

QAction* MainMenuBar::Item(const QString& name) const
{
    // Menus match by their menu's object name and items one level deep. Deeper submenus are not
    // searched, and the first match wins.
    for (QAction* menuAction : actions()) {
        if (menuAction->menu() && menuAction->menu()->objectName() == name)
            return menuAction;
        if (!menuAction->menu())
            continue;
        for (QAction* item : menuAction->menu()->actions()) {
            if (item->objectName() == name)
                return item;
        }
    }
    return nullptr;
}

MainMenuBar* MainMenuBar::Instance()
{
    // QPointer becomes null once the bar is deleted, so the next call makes a new one, created
    // without a parent.
    static QPointer<MainMenuBar> instance;
    if (!instance)
        instance = new MainMenuBar;
    return instance.data();
}
