#pragma once

class QScreen;
class QWidget;

// The screen helpers applied to real windows and the system's screens
// (screen 0 is the primary screen). Main thread.
namespace WindowExtensions {

int GetScreenIndex(const QWidget* window);
// Never nullptr while the system has a screen.
QScreen* GetScreen(const QWidget* window);
void CheckWindowHeight(QWidget* window);
void CheckWindowWidth(QWidget* window);
int TItleBarHeight(const QWidget* window);

} // namespace WindowExtensions
