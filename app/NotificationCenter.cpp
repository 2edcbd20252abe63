#include "app/NotificationCenter.h"

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

#include "app/CrashReporter.h"
#include "app/NotificationListener.h"

namespace {

struct Registration
{
    NotificationListener* listener = nullptr;
    std::weak_ptr<const void> alive;

    bool IsLive() const { return !alive.expired(); }
    bool Is(const NotificationListener* other) const
    {
        if (other == nullptr || other != listener || !IsLive())
            return false;
        const std::weak_ptr<const void> otherAlive = other->WeakReference();
        return !alive.owner_before(otherAlive) && !otherAlive.owner_before(alive);
    }
};

struct Notification
{
    QString name;
    QVariant value1;
    QVariant value2;
    // The listener passed as value2, taken while it surely exists: it may be
    // gone by the time the notification is delivered.
    const NotificationListener* sender = nullptr;
    std::weak_ptr<const void> senderAlive;

    bool IsSender(const Registration& registration) const
    {
        return sender != nullptr && registration.listener == sender
            && !registration.alive.owner_before(senderAlive) && !senderAlive.owner_before(registration.alive);
    }
};

// nullopt until the first registration: sends before it are dropped.
std::optional<QHash<QString, QList<Registration>>> g_sorter;
QList<Notification> g_queue;
QPointer<QTimer> g_timer;

const NotificationListener* ListenerIn(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<NotificationListener*>())
        return value.value<NotificationListener*>();
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
        return dynamic_cast<const NotificationListener*>(value.value<QObject*>());
    return nullptr;
}

bool StillRegistered(const QString& name, const Registration& registration)
{
    const auto it = g_sorter->constFind(name);
    if (it == g_sorter->constEnd())
        return false;
    for (const Registration& r : *it) {
        if (r.listener == registration.listener && !r.alive.owner_before(registration.alive)
            && !registration.alive.owner_before(r.alive))
            return true;
    }
    return false;
}

} // namespace

void NotificationCenter::Register(const QString& name, NotificationListener* listener)
{
    if (listener == nullptr)
        return;
    if (!g_sorter)
        g_sorter.emplace();
    QList<Registration>& collection = (*g_sorter)[name];
    for (const Registration& registration : collection) {
        if (registration.Is(listener))
            return;
    }
    collection.append(Registration { listener, listener->WeakReference() });
}

void NotificationCenter::Send(const QString& name, const QVariant& value1, const QVariant& value2)
{
    if (!g_sorter)
        return;
    Notification entry;
    entry.name = name;
    entry.value1 = value1;
    entry.value2 = value2;
    entry.sender = ListenerIn(value2);
    if (entry.sender != nullptr)
        entry.senderAlive = entry.sender->WeakReference();
    g_queue.append(std::move(entry));
    if (g_timer.isNull()) {
        // Owned by the application object, so it lives on the main thread.
        g_timer = new QTimer(QCoreApplication::instance());
        g_timer->setSingleShot(true);
        g_timer->setInterval(0);
        QObject::connect(g_timer, &QTimer::timeout, g_timer, [] { TimerFired(); });
    }
    if (!g_timer->isActive())
        g_timer->start();
}

void NotificationCenter::TimerFired()
{
    try {
        // Tested again after every entry: a send from inside a listener is
        // delivered in this same run, after what was queued before it.
        while (!g_queue.isEmpty()) {
            const Notification entry = g_queue.takeFirst();
            const auto it = g_sorter->constFind(entry.name);
            if (it == g_sorter->constEnd())
                continue;
            // The walk covers the listeners registered when it began; one
            // removed meanwhile is no longer called.
            const QList<Registration> snapshot = *it;
            for (const Registration& registration : snapshot) {
                if (!registration.IsLive())
                    continue;
                if (entry.IsSender(registration))
                    continue;
                if (!StillRegistered(entry.name, registration))
                    continue;
                registration.listener->NotificationReceived(entry.name, entry.value1, entry.value2);
            }
        }
    } catch (...) {
        // The listener's error is reported; what is still queued goes out on
        // the next run.
        CrashReporter::ReportCurrentException("notification listener");
        if (!g_queue.isEmpty() && g_timer)
            g_timer->start();
    }
}

void NotificationCenter::StopListening(NotificationListener* listener)
{
    if (!g_sorter || listener == nullptr)
        return;
    for (auto it = g_sorter->begin(); it != g_sorter->end(); ++it) {
        QList<Registration>& collection = it.value();
        collection.removeIf(
            [listener](const Registration& r) { return r.listener == listener && r.IsLive(); });
    }
}

int NotificationCenter::Pending()
{
    return static_cast<int>(g_queue.size());
}

void NotificationCenter::Reset()
{
    g_sorter.reset();
    g_queue.clear();
    delete g_timer.data();
}
