/*
 * Deferred one-shot calls. File makes a heap timer, files it in a static hash keyed by object
 * pointer and method bytes, then starts it. Cancel removes a key's whole list, stops each timer
 * and deletes it later. When a timer fires, Event_Action unfiles it first, then calls its handler
 * or raises Action. Timers always delete themselves via deleteLater once fired or cancelled. The
 * hash has no lock.
 */
#include "device/SingleActionTimer.h"

#include <QDebug>

#include <exception>

#include "device/DeviceErrorSink.h"

SingleActionTimer::SingleActionTimer()
{
    setSingleShot(true);
    connect(this, &QTimer::timeout, this, &SingleActionTimer::Event_Action);
}

QHash<SingleActionTimer::Key, QList<SingleActionTimer*>>& SingleActionTimer::Dictionary()
{
    static QHash<Key, QList<SingleActionTimer*>> dictionary;
    return dictionary;
}

void SingleActionTimer::CallLater(int milliseconds, const QVariant& tag)
{
    // With no object and no method, every such call shares one dictionary key.
    File(milliseconds, nullptr, {}, {}, tag);
}

void SingleActionTimer::File(
    int milliseconds, const QObject* object, const QByteArray& method, Handler handler, const QVariant& tag)
{
    auto* timer = new SingleActionTimer;
    // The key pairs the object pointer with the raw bytes of the member-function pointer.
    timer->m_key = Key(object, method);
    timer->m_hasObject = object != nullptr;
    timer->m_object = object;
    timer->m_handler = std::move(handler);
    timer->m_tag = tag;
    timer->setInterval(milliseconds);
    Dictionary()[timer->m_key].append(timer);
    // Started only once filed.
    timer->start();
}

void SingleActionTimer::Cancel(const QObject* object, const QByteArray& method)
{
    auto& dictionary = Dictionary();
    const auto it = dictionary.find(Key(object, method));
    if (it == dictionary.end())
        return;
    // The list is copied because erasing the entry destroys it.
    const QList<SingleActionTimer*> timers = it.value();
    dictionary.erase(it);
    for (SingleActionTimer* timer : timers) {
        timer->stop();
        // Clearing the handler and tag releases what they hold now rather than when the timer is
        // finally deleted.
        timer->m_handler = nullptr;
        timer->m_tag.clear();
        timer->deleteLater();
    }
}

int SingleActionTimer::Pending(const QObject* object, const QByteArray& method)
{
    const auto it = Dictionary().constFind(Key(object, method));
    return it == Dictionary().cend() ? 0 : static_cast<int>(it->size());
}

int SingleActionTimer::PendingCount()
{
    int count = 0;
    for (const auto& list : Dictionary())
        count += static_cast<int>(list.size());
    return count;
}

void SingleActionTimer::Event_Action()
{
    // Unfile first: the called method may file or cancel calls of its own key.
    auto& dictionary = Dictionary();
    const auto it = dictionary.find(m_key);
    bool filed = false;
    if (it != dictionary.end()) {
        filed = it->removeOne(this);
        if (it->isEmpty())
            dictionary.erase(it);
    }
    // The handler is moved to a local, so it can run after the timer has cleared its own fields
    // and queued its deletion.
    Handler handler = std::move(m_handler);
    const QVariant tag = m_tag;
    m_handler = nullptr;
    m_tag.clear();
    deleteLater();
    // A timer no longer in its key's list was removed by Cancel.
    if (!filed)
        return; // cancelled
    try {
        if (handler) {
            // m_hasObject tells a call that never had an object apart from one whose object was
            // destroyed; the QPointer goes null in the second case.
            if (m_hasObject && !m_object)
                return; // its object is gone
            handler(tag);
        } else {
            emit Action(tag);
        }
    } catch (...) {
        // Exceptions from the handler or slot go to the error sink instead of unwinding into the
        // event loop.
        DeviceErrorSink::Report(std::current_exception(), "SingleActionTimer");
    }
}
