#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// The one way the program tells the user something: every window and the
// error display show their messages here. The default shows a message box
// over the parent without blocking the caller; tests replace it to collect
// the messages. GUI thread only.
class MessageService final
{
public:
    // Shows one message; dismissed (when set) runs once the user has dismissed it.
    using Presenter
        = std::function<void(QWidget* parent, const QString& message, std::function<void()> dismissed)>;

    // What the message box's icon says the message is.
    enum class Kind
    {
        Information,
        Error, // something the user asked for failed
    };

    MessageService() = delete;

    static void Show(QWidget* parent, const QString& message, std::function<void()> dismissed = {},
        Kind kind = Kind::Information);

    // Replaces the presenter and returns the previous one; an empty presenter
    // restores the message box.
    static Presenter SetPresenter(Presenter presenter);

    // Tests: a presenter that appends every message to the list and counts it
    // dismissed at once.
    static Presenter Collector(QStringList* messages);
};
