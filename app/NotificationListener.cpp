/*
 * Gives each listener its own shared token, whose weak reference expires when the listener is
 * destroyed.
 */
#include "app/NotificationListener.h"

NotificationListener::NotificationListener()
    : m_alive(std::make_shared<const int>(0))
{
}

NotificationListener::NotificationListener(const NotificationListener&)
    : m_alive(std::make_shared<const int>(0))
{
}

// Assignment keeps this listener's own token, so its registrations stay with it.
NotificationListener& NotificationListener::operator=(const NotificationListener&)
{
    return *this;
}

NotificationListener::~NotificationListener() = default;

std::weak_ptr<const void> NotificationListener::WeakReference() const
{
    return m_alive;
}
