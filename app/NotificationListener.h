#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

// Receives named notifications from NotificationCenter. The centre holds
// listeners by weak reference only: a listener that is destroyed is simply
// passed over. Main thread only.
class NotificationListener
{
public:
    virtual ~NotificationListener();

    virtual void NotificationReceived(const QString& name, const QVariant& value1, const QVariant& value2)
        = 0;

    // Expires when this listener is destroyed.
    std::weak_ptr<const void> WeakReference() const;

protected:
    NotificationListener();
    // A copy is another listener with a life of its own.
    NotificationListener(const NotificationListener& other);
    NotificationListener& operator=(const NotificationListener& other);

private:
    std::shared_ptr<const int> m_alive;
};

Q_DECLARE_METATYPE(NotificationListener*)
