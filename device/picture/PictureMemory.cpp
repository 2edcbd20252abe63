#include "device/picture/PictureMemory.h"

#include <algorithm>
#include <utility>

std::shared_ptr<PictureMemory> PictureMemory::ForThisThread()
{
    thread_local std::weak_ptr<PictureMemory> current;
    std::shared_ptr<PictureMemory> memory = current.lock();
    if (!memory) {
        memory = std::make_shared<PictureMemory>();
        current = memory;
    }
    return memory;
}

int PictureMemory::PicturesFor(int devices)
{
    return 2 * devices + devices / 2 + SparePictures;
}

PictureMemory::PictureMemory()
    : m_pictures(PicturesFor(0))
{
}

void PictureMemory::Join()
{
    std::lock_guard lock(m_mutex);
    ++m_devices;
    m_pictures.SetCapacity(PicturesFor(m_devices));
}

void PictureMemory::Leave()
{
    std::lock_guard lock(m_mutex);
    m_devices = std::max(m_devices - 1, 0);
    m_pictures.SetCapacity(PicturesFor(m_devices));
    // Each device reads one picture at a time: more buffers are never needed.
    if (int(m_buffers.size()) > m_devices)
        m_buffers.resize(size_t(m_devices));
}

ImageRing& PictureMemory::Pictures()
{
    return m_pictures;
}

QByteArray PictureMemory::TakeBuffer()
{
    std::lock_guard lock(m_mutex);
    if (m_buffers.empty())
        return {};
    QByteArray buffer = std::move(m_buffers.back());
    m_buffers.pop_back();
    return buffer;
}

void PictureMemory::GiveBuffer(QByteArray buffer)
{
    if (buffer.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    if (int(m_buffers.size()) < m_devices)
        m_buffers.push_back(std::move(buffer));
}

int PictureMemory::SpareBuffers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_buffers.size());
}
