/*
 * Applies the screen helpers in ExtensionMethods to real windows. The system's screens are listed
 * with the primary first and turned into pairs of geometry and available geometry. The window's
 * position is matched against those pairs. The fit rules work on the outer frame, and SetBounds
 * turns the fitted frame back into a content geometry by keeping the current frame margins.
 */
#include "app/WindowExtensions.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/ExtensionMethods.h"

namespace WindowExtensions {

namespace {
    // Screens with the primary one first, as the helpers number them.
    QList<QScreen*> OrderedScreens()
    {
        QList<QScreen*> screens = QGuiApplication::screens();
        // Prepending the primary makes index 0 the primary screen, which FitWindow passes as the
        // main screen.
        if (QScreen* primary = QGuiApplication::primaryScreen(); primary && !screens.isEmpty()) {
            screens.removeAll(primary);
            screens.prepend(primary);
        }
        return screens;
    }

    QList<ExtensionMethods::ScreenArea> Areas(const QList<QScreen*>& screens)
    {
        QList<ExtensionMethods::ScreenArea> areas;
        for (const QScreen* screen : screens)
            areas.append({ screen->geometry(), screen->availableGeometry() });
        return areas;
    }

    QRect ContentRect(const QWidget* window)
    {
        // x() and y() give the frame's top-left while width and height are the content's; this
        // rect is what the helpers match against screens.
        return QRect(window->x(), window->y(), window->width(), window->height());
    }

    // Replaces the outer bounds, keeping the frame the window has now.
    void SetBounds(QWidget* window, const QRect& bounds)
    {
        const QRect frame = window->frameGeometry();
        const QRect content = window->geometry();
        // A frame (100,70)-(899,669) around content (105,100)-(894,664) gives margins 5, 30, -5,
        // -5, so a fitted frame (0,0)-(799,599) becomes content (5,30)-(794,594).
        window->setGeometry(bounds.adjusted(content.left() - frame.left(), content.top() - frame.top(),
            content.right() - frame.right(), content.bottom() - frame.bottom()));
    }

    using FitRule = QRect (*)(const QRect& bounds, const ExtensionMethods::ScreenArea& mainScreen,
        const ExtensionMethods::ScreenArea& ownScreen);

    // Applies one of the size checks to the window's outer bounds on its own screen.
    void FitWindow(QWidget* window, FitRule fit)
    {
        const QList<QScreen*> screens = OrderedScreens();
        if (screens.isEmpty())
            return;
        const QList<ExtensionMethods::ScreenArea> areas = Areas(screens);
        const int own = ExtensionMethods::GetScreen(ContentRect(window), areas);
        const QRect bounds = window->frameGeometry();
        const QRect fitted = fit(bounds, areas.at(0), areas.at(own));
        // A window the rule leaves unchanged is not touched.
        if (fitted != bounds)
            SetBounds(window, fitted);
    }
} // namespace

int GetScreenIndex(const QWidget* window)
{
    return ExtensionMethods::GetScreenIndex(ContentRect(window), Areas(OrderedScreens()));
}

QScreen* GetScreen(const QWidget* window)
{
    const QList<QScreen*> screens = OrderedScreens();
    if (screens.isEmpty())
        return nullptr;
    // The index picks from the same ordered list the areas were built from.
    return screens.at(ExtensionMethods::GetScreen(ContentRect(window), Areas(screens)));
}

void CheckWindowHeight(QWidget* window)
{
    FitWindow(window, &ExtensionMethods::CheckWindowHeight);
}

void CheckWindowWidth(QWidget* window)
{
    FitWindow(window, &ExtensionMethods::CheckWindowWidth);
}

int TItleBarHeight(const QWidget* /*window*/)
{
    // The window is not consulted.
    return ExtensionMethods::TItleBarHeight();
}

} // namespace WindowExtensions
