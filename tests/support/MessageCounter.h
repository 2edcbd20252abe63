#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// Counts the log messages that contain a text, from any thread, while it is
// installed; every message still goes on to the handler before it. One at a time.
class MessageCounter
{
public:
    explicit MessageCounter(const QString& text);
    ~MessageCounter();
    MessageCounter(const MessageCounter&) = delete;
    MessageCounter& operator=(const MessageCounter&) = delete;

    // Puts the previous handler back; later messages are not counted.
    void Stop();
    int Count() const { return m_count; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const QString m_text;
    std::atomic<int> m_count { 0 };
    QtMessageHandler m_previous = nullptr;
    bool m_installed = false;
};
