/*
 * Runs the provider on a throwaway thread and hands its list back through a shared result. A
 * generation counter makes each Start or Kill disown any listing still running.
 */
#include "setup/AdapterListLoader.h"

#include <QPointer>
#include <QThread>

#include <memory>

AdapterListLoader::AdapterListLoader(Provider provider, QObject* parent)
    : QObject(parent)
    , m_provider(std::move(provider))
{
}

AdapterListLoader::~AdapterListLoader() = default;

void AdapterListLoader::Start()
{
    Kill();
    // Captured by the finished handler. A later Start or Kill raises m_generation, so this
    // listing's result is then dropped.
    const quint64 generation = ++m_generation;
    m_running = true;
    auto result = std::make_shared<NetworkAdapterList>();
    QThread* thread = QThread::create([provider = m_provider, result] {
        if (provider)
            *result = provider();
    });
    // Queued to this object's thread; dropped when the loader is gone first.
    connect(thread, &QThread::finished, this, [this, generation, result] {
        if (generation != m_generation)
            return;
        m_running = false;
        emit Finished(*result);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void AdapterListLoader::Kill()
{
    ++m_generation;
    m_running = false;
}
