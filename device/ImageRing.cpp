#include "device/ImageRing.h"

#include <algorithm>
#include <mutex>
#include <vector>

struct ImageRing::Shared
{
    struct Slot
    {
        Shared* owner = nullptr;
        std::unique_ptr<uchar[]> buffer;
        qsizetype bytes = 0;
        // Set while an image uses the buffer: the ring's memory stays while
        // the image lives, even when the ring itself is gone.
        std::shared_ptr<Shared> keepAlive;
    };

    mutable std::mutex mutex;
    std::vector<Slot> buffers;
    quint64 allocations = 0;

    // The last copy of an image on slot's buffer is gone.
    static void Release(void* info)
    {
        auto* slot = static_cast<Slot*>(info);
        std::shared_ptr<Shared> keepAlive;
        {
            std::lock_guard lock(slot->owner->mutex);
            keepAlive = std::move(slot->keepAlive);
        }
        // keepAlive may be the last reference: the lock is gone with it.
    }
};

ImageRing::ImageRing(int capacity)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->buffers.resize(size_t(std::max(capacity, 1)));
    for (Shared::Slot& slot : m_shared->buffers)
        slot.owner = m_shared.get();
}

ImageRing::~ImageRing() = default;

QImage ImageRing::Acquire(const QSize& size, QImage::Format format)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const qsizetype bytes = bytesPerLine * size.height();
    if (size.isEmpty() || QImage::toPixelFormat(format).bitsPerPixel() != 32)
        return QImage(size, format);
    Shared& shared = *m_shared;
    Shared::Slot* chosen = nullptr;
    {
        std::lock_guard lock(shared.mutex);
        // A free buffer that is big enough first, else any free one, made bigger.
        for (Shared::Slot& slot : shared.buffers) {
            if (slot.keepAlive)
                continue;
            if (slot.bytes >= bytes) {
                chosen = &slot;
                break;
            }
            if (!chosen)
                chosen = &slot;
        }
        if (!chosen || chosen->bytes < bytes)
            ++shared.allocations;
        if (chosen)
            chosen->keepAlive = m_shared;
    }
    if (!chosen)
        return QImage(size, format);
    if (chosen->bytes < bytes) {
        chosen->buffer.reset();
        chosen->buffer.reset(new (std::nothrow) uchar[size_t(bytes)]);
        chosen->bytes = chosen->buffer ? bytes : 0;
        if (!chosen->buffer) {
            std::lock_guard lock(shared.mutex);
            chosen->keepAlive.reset();
            return QImage(size, format);
        }
    }
    return QImage(
        chosen->buffer.get(), size.width(), size.height(), bytesPerLine, format, &Shared::Release, chosen);
}

int ImageRing::Capacity() const
{
    return int(m_shared->buffers.size());
}

int ImageRing::InUse() const
{
    std::lock_guard lock(m_shared->mutex);
    return int(std::count_if(m_shared->buffers.cbegin(), m_shared->buffers.cend(),
        [](const Shared::Slot& slot) { return bool(slot.keepAlive); }));
}

quint64 ImageRing::Allocations() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->allocations;
}
