#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>

// Deferred display of error messages: callers on any thread queue a text, and
// it is shown from a single-shot timer on the main thread once the caller has
// returned. Plain messages become a message box, composite ones rows of the
// "Connection Errors" list. One instance, created on first use, lives on the
// main thread until the process ends. Showing is left to a presenter that the
// window library installs (through its message service), so this class needs
// no widgets.
class ErrorTimer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorTimer)

public:
    struct Presenter
    {
        // Shows one plain message; calls dismissed once the user has dismissed it
        // (no further plain message is shown until then).
        std::function<void(const QString& message, std::function<void()> dismissed)> ShowMessage;
        // Adds the rows to the list window (creating it when needed) and shows it.
        std::function<void(const QStringList& rows)> ShowList;
    };

    // Queues a message. Any thread.
    static void DisplayMessage(const QString& message, bool composite, bool overrideSuppress);

    // True holds composite messages back; read when the timer fires.
    static std::atomic<bool> Suppress;

    // Latest plain message (never cleared) and the composite messages waiting.
    static QString Message();
    static QStringList MessageArray();

    // Replaces the presenter; returns the previous one. Main thread.
    static Presenter SetPresenter(Presenter presenter);

    // Back to the start-of-process state (tests). Main thread, nothing pending.
    static void Reset();

private:
    ErrorTimer();
    static ErrorTimer* Initialize(bool composite);
    void Event_Action();
    void MessageDismissed();

    QTimer m_timer;
    bool m_compositeMode = false;
    bool m_showingMessage = false; // a plain message's box is open
    bool m_messagePending = false; // a plain firing came while it was
};
