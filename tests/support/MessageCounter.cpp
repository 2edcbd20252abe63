#include "tests/support/MessageCounter.h"

namespace {
std::atomic<MessageCounter*> g_counter { nullptr };
}

MessageCounter::MessageCounter(const QString& text)
    : m_text(text)
{
    Q_ASSERT(!g_counter);
    // Published last: another thread's message may come the moment the
    // handler is in, and must find the previous handler set.
    m_previous = qInstallMessageHandler(&MessageCounter::Handle);
    m_installed = true;
    g_counter = this;
}

MessageCounter::~MessageCounter()
{
    Stop();
}

void MessageCounter::Stop()
{
    if (!m_installed)
        return;
    qInstallMessageHandler(m_previous);
    m_installed = false;
    g_counter = nullptr;
}

void MessageCounter::Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    MessageCounter* counter = g_counter;
    if (!counter)
        return qt_message_output(type, context, message);
    if (message.contains(counter->m_text))
        ++counter->m_count;
    if (counter->m_previous)
        counter->m_previous(type, context, message);
    else
        qt_message_output(type, context, message);
}
