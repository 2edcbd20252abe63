#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one way the setup windows tell the user something. The box never waits
// for the user; tests replace the presenter to collect the messages.
namespace SetupMessage {

using Presenter = std::function<void(QWidget* parent, const QString& message)>;

void Show(QWidget* parent, const QString& message);
// Returns the presenter it replaces.
Presenter SetPresenter(Presenter presenter);

} // namespace SetupMessage
