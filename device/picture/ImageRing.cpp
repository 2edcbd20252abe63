#include "device/picture/ImageRing.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include "device/picture/HeapTrim.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/RecentPeak.h"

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

    // Counts the bytes of free buffers kept; may be null.
    PictureBudget* budget = nullptr;
    mutable std::mutex mutex;
    // Held images point at their slot: a slot is never moved, and dropped only
    // while nobody holds it.
    std::vector<std::unique_ptr<Slot>> buffers;
    int capacity = 1;
    quint64 allocations = 0;
    quint64 acquisitions = 0;
    RecentPeak peak; // of the sizes asked for

    ~Shared()
    {
        // Nothing holds a buffer any more: every one left was kept free.
        for (const auto& slot : buffers)
            Unkeep(*slot);
    }

    // A free buffer stops being kept; with the mutex held.
    void Unkeep(const Slot& slot)
    {
        if (budget && slot.bytes > 0)
            budget->UnkeepSpare(slot.bytes);
    }

    // Drops free buffers beyond the capacity; with the mutex held.
    void Trim()
    {
        for (auto it = buffers.begin(); it != buffers.end() && int(buffers.size()) > capacity;) {
            if ((*it)->keepAlive) {
                ++it;
            } else {
                Unkeep(**it);
                it = buffers.erase(it);
            }
        }
        while (int(buffers.size()) < capacity) {
            buffers.push_back(std::make_unique<Slot>());
            buffers.back()->owner = this;
        }
    }

    // Moves the buffers nobody holds that are larger than limit bytes into
    // unused, to be let go of outside the lock; their bytes. With the mutex held.
    qsizetype TakeFreeLargerThan(qsizetype limit, std::vector<std::unique_ptr<uchar[]>>& unused)
    {
        qsizetype taken = 0;
        for (const auto& slot : buffers) {
            if (slot->keepAlive || slot->bytes <= limit)
                continue;
            Unkeep(*slot);
            taken += slot->bytes;
            unused.push_back(std::move(slot->buffer));
            slot->bytes = 0;
        }
        return taken;
    }

    // The last copy of an image on slot's buffer is gone: the buffer is kept
    // free, unless that would pass the budget.
    static void Release(void* info)
    {
        auto* slot = static_cast<Slot*>(info);
        std::shared_ptr<Shared> keepAlive;
        std::unique_ptr<uchar[]> unused; // let go of outside the lock
        {
            Shared& owner = *slot->owner;
            std::lock_guard lock(owner.mutex);
            if (owner.budget && slot->bytes > 0 && !owner.budget->KeepSpare(slot->bytes)) {
                unused = std::move(slot->buffer);
                slot->bytes = 0;
            }
            keepAlive = std::move(slot->keepAlive);
        }
        unused.reset();
        // keepAlive may be the last reference: the lock is gone with it.
    }
};

ImageRing::ImageRing(int capacity, PictureBudget* budget)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->budget = budget;
    SetCapacity(capacity);
}

ImageRing::~ImageRing() = default;

qsizetype ImageRing::BytesPerLine(int width, QImage::Format format)
{
    // Rows start on 32-bit boundaries, as in an image that allocates its own.
    return ((qsizetype(width) * QImage::toPixelFormat(format).bitsPerPixel() + 31) / 32) * 4;
}

qsizetype ImageRing::BytesFor(const QSize& size, QImage::Format format)
{
    return BytesPerLine(size.width(), format) * size.height();
}

QImage ImageRing::Acquire(const QSize& size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = BytesPerLine(size.width(), format);
    const qsizetype bytes = bytesPerLine * size.height();
    if (size.isEmpty() || (depth != 24 && depth != 32))
        return QImage(size, format);
    Shared& shared = *m_shared;
    Shared::Slot* chosen = nullptr;
    // Let go of outside the lock.
    std::vector<std::unique_ptr<uchar[]>> unused;
    qsizetype unusedBytes = 0;
    {
        std::lock_guard lock(shared.mutex);
        shared.Trim();
        ++shared.acquisitions;
        shared.peak.Note(bytes, ShrinkSpan * shared.capacity);
        // A free buffer larger than every picture of late goes: a burst of
        // large pictures leaves nothing behind once pictures are normal again.
        unusedBytes = shared.TakeFreeLargerThan(shared.peak.Peak(), unused);
        // A free buffer that is big enough first, else any free one, made bigger.
        for (const auto& slot : shared.buffers) {
            if (slot->keepAlive)
                continue;
            if (slot->bytes >= bytes) {
                chosen = slot.get();
                break;
            }
            if (!chosen)
                chosen = slot.get();
        }
        if (!chosen || chosen->bytes < bytes)
            ++shared.allocations;
        if (chosen) {
            shared.Unkeep(*chosen);
            chosen->keepAlive = m_shared;
        }
    }
    unused.clear();
    HeapTrim::AfterFreeing(unusedBytes);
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

void ImageRing::SetCapacity(int capacity)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->capacity = std::max(capacity, 1);
    m_shared->Trim();
}

int ImageRing::Capacity() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->capacity;
}

int ImageRing::InUse() const
{
    std::lock_guard lock(m_shared->mutex);
    return int(std::count_if(m_shared->buffers.cbegin(), m_shared->buffers.cend(),
        [](const auto& slot) { return bool(slot->keepAlive); }));
}

quint64 ImageRing::Allocations() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->allocations;
}

qsizetype ImageRing::BufferBytes() const
{
    std::lock_guard lock(m_shared->mutex);
    return std::accumulate(m_shared->buffers.cbegin(), m_shared->buffers.cend(), qsizetype(0),
        [](qsizetype sum, const auto& slot) { return sum + slot->bytes; });
}

quint64 ImageRing::Acquisitions() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->acquisitions;
}

void ImageRing::LetGoOfFree()
{
    std::vector<std::unique_ptr<uchar[]>> unused;
    qsizetype unusedBytes = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        unusedBytes = m_shared->TakeFreeLargerThan(0, unused);
    }
    unused.clear();
    HeapTrim::AfterFreeing(unusedBytes);
}
