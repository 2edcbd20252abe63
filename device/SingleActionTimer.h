#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <cstring>
#include <functional>

// One-shot deferred call of an object's method, cancellable. Pending calls are
// filed per object AND method, so one socket's cancellation never touches another
// socket's time-out. Main thread only; a call whose object is gone is dropped.
class SingleActionTimer final : public QTimer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleActionTimer)

public:
    template <class T> static void CallLater(int milliseconds, T* object, void (T::*method)())
    {
        File(milliseconds, object, MethodKey(method),
            [object, method](const QVariant&) { (object->*method)(); }, {});
    }

    template <class T>
    static void CallLater(
        int milliseconds, T* object, void (T::*method)(const QVariant&), const QVariant& tag)
    {
        File(
            milliseconds, object, MethodKey(method),
            [object, method](const QVariant& value) { (object->*method)(value); }, tag);
    }

    // A call without method: the timer raises Action with the tag.
    static void CallLater(int milliseconds, const QVariant& tag);

    template <class T> static void CancelCall(T* object, void (T::*method)())
    {
        Cancel(object, MethodKey(method));
    }

    template <class T> static void CancelCall(T* object, void (T::*method)(const QVariant&))
    {
        Cancel(object, MethodKey(method));
    }

    template <class T> static int PendingCalls(T* object, void (T::*method)())
    {
        return Pending(object, MethodKey(method));
    }

    // Pending calls of every object and method (tests).
    static int PendingCount();

signals:
    void Action(const QVariant& tag);

private:
    using Key = QPair<const QObject*, QByteArray>;
    using Handler = std::function<void(const QVariant&)>;

    SingleActionTimer();

    template <class M> static QByteArray MethodKey(M method)
    {
        QByteArray bytes(static_cast<int>(sizeof(M)), '\0');
        std::memcpy(bytes.data(), &method, sizeof(M));
        return bytes;
    }

    static void File(int milliseconds, const QObject* object, const QByteArray& method, Handler handler,
        const QVariant& tag);
    static void Cancel(const QObject* object, const QByteArray& method);
    static int Pending(const QObject* object, const QByteArray& method);
    static QHash<Key, QList<SingleActionTimer*>>& Dictionary();

    void Event_Action();

    Key m_key;
    bool m_hasObject = false;
    QPointer<const QObject> m_object;
    QVariant m_tag;
    Handler m_handler;
};
