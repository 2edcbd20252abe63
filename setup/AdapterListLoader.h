#pragma once

#include <QObject>

#include <functional>

#include "app/NetworkAdapter.h"

// Lists the network adapters on a background thread and delivers the list on
// the thread that owns the loader. Killing a listing drops its result; the
// thread itself runs to its end and deletes itself, so nothing waits for it.
class AdapterListLoader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdapterListLoader)

public:
    // Called on the background thread; must not touch widgets.
    using Provider = std::function<NetworkAdapterList()>;

    explicit AdapterListLoader(Provider provider, QObject* parent = nullptr);
    ~AdapterListLoader() override;

    void Start();
    // The running listing, if any, delivers nothing.
    void Kill();
    bool IsRunning() const { return m_running; }

signals:
    void Finished(const NetworkAdapterList& adapters);

private:
    Provider m_provider;
    quint64 m_generation = 0;
    bool m_running = false;
};
