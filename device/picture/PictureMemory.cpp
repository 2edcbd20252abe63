/*
 * Pools the full-size memory of the devices on one picture thread. It holds an ImageRing whose
 * capacity follows the number of joined devices, and at most one spare read buffer per device.
 * Join and Leave resize the ring, and Leave also trims the spares. TakeBuffer and GiveBuffer lend
 * buffers out and take them back, and every kept spare is registered with the budget through
 * KeepSpare and released through UnkeepSpare. Each request notes its size in a recent peak, and
 * spares more than twice that peak are let go. Buffers are freed outside the mutex, where the heap
 * may then be trimmed.
 */
#include "device/picture/PictureMemory.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "device/picture/HeapTrim.h"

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
    // For 4 devices: 8 + 2 + 2 = 12 pictures; for 0 devices only the 2 spares.
    return 2 * devices + devices / 2 + SparePictures;
}

PictureMemory::PictureMemory(PictureBudget& budget)
    : m_budget(budget)
    , m_pictures(PicturesFor(0), &budget)
{
}

PictureMemory::~PictureMemory()
{
    // Spares were counted in the budget as kept, so each is released from it before being freed.
    for (const QByteArray& buffer : m_buffers)
        m_budget.UnkeepSpare(buffer.capacity());
    LetGo(m_buffers);
}

void PictureMemory::Join()
{
    std::lock_guard lock(m_mutex);
    ++m_devices;
    m_pictures.SetCapacity(PicturesFor(m_devices));
}

void PictureMemory::Leave()
{
    std::unique_lock lock(m_mutex);
    // Clamped at zero, so a Leave without a matching Join cannot make the count negative.
    m_devices = std::max(m_devices - 1, 0);
    m_pictures.SetCapacity(PicturesFor(m_devices));
    // Each device reads one picture at a time: more buffers are never needed.
    std::vector<QByteArray> unused;
    while (int(m_buffers.size()) > m_devices) {
        m_budget.UnkeepSpare(m_buffers.back().capacity());
        unused.push_back(std::move(m_buffers.back()));
        m_buffers.pop_back();
    }
    // Unlocked before freeing, so other devices are not held up by the freeing or the heap trim.
    lock.unlock();
    LetGo(unused);
}

ImageRing& PictureMemory::Pictures()
{
    return m_pictures;
}

void PictureMemory::NoteBufferNeed(qsizetype bytes, std::vector<QByteArray>& unused)
{
    // The span passed to the peak grows with the device count, taken as at least one.
    m_bufferPeak.Note(bytes, ImageRing::ShrinkSpan * std::max(m_devices, 1));
    // Spares that still fit stay in front in their order; the oversized ones move to the tail,
    // leave the budget and pass to unused before being erased.
    const auto oversized = std::stable_partition(
        m_buffers.begin(), m_buffers.end(), [this](const QByteArray& spare) { return !Oversized(spare); });
    for (auto it = oversized; it != m_buffers.end(); ++it)
        m_budget.UnkeepSpare(it->capacity());
    std::move(oversized, m_buffers.end(), std::back_inserter(unused));
    m_buffers.erase(oversized, m_buffers.end());
}

QImage PictureMemory::TakePicture(const QSize& size, QImage::Format format)
{
    std::vector<QByteArray> unused; // let go of outside the lock
    {
        std::lock_guard lock(m_mutex);
        // A picture decoded from a buffer noted its size at TakeBuffer; this
        // only moves the span on.
        NoteBufferNeed(0, unused);
    }
    // The ring is asked outside this mutex.
    LetGo(unused);
    return m_pictures.Acquire(size, format);
}

QByteArray PictureMemory::TakeBuffer(qsizetype bytes)
{
    std::vector<QByteArray> unused; // let go of outside the lock
    QByteArray buffer;
    {
        std::lock_guard lock(m_mutex);
        // Counted so that Uses changes while devices receive.
        ++m_bufferTakes;
        NoteBufferNeed(bytes, unused);
        // The newest spare is reused and leaves the budget's count while in use. With no spare the
        // buffer is empty, and the caller resizes it.
        if (!m_buffers.empty()) {
            buffer = std::move(m_buffers.back());
            m_buffers.pop_back();
            m_budget.UnkeepSpare(buffer.capacity());
        }
    }
    LetGo(unused);
    return buffer;
}

void PictureMemory::GiveBuffer(QByteArray buffer)
{
    // Nothing worth keeping; it is freed as it goes out of scope.
    if (buffer.isEmpty())
        return;
    std::vector<QByteArray> unused;
    bool kept = false;
    bool overBudget = false;
    {
        std::lock_guard lock(m_mutex);
        // Kept only while there are fewer spares than devices, it is not oversized, and the budget
        // accepts it; otherwise it is freed.
        if (int(m_buffers.size()) < m_devices && !Oversized(buffer)) {
            kept = m_budget.KeepSpare(buffer.capacity());
            overBudget = !kept;
        }
        if (kept)
            m_buffers.push_back(std::move(buffer));
        else
            unused.push_back(std::move(buffer));
    }
    // Over the budget, buffers of this size come and go with every picture:
    // trimming the heap each time would cost more than it gives back.
    LetGo(unused, !overBudget);
}

// With a recent peak of 6 MB, a spare whose capacity is over 12 MB counts as oversized.
bool PictureMemory::Oversized(const QByteArray& buffer) const
{
    // Twice: a buffer grows by more than it is asked for.
    return buffer.capacity() > 2 * m_bufferPeak.Peak();
}

void PictureMemory::LetGo(std::vector<QByteArray>& buffers, bool trim)
{
    qsizetype bytes = 0;
    for (QByteArray& buffer : buffers) {
        bytes += buffer.capacity();
        // The capacity is summed first, since assigning an empty array frees it.
        buffer = QByteArray();
    }
    if (trim)
        HeapTrim::AfterFreeing(bytes);
}

int PictureMemory::SpareBuffers() const
{
    std::lock_guard lock(m_mutex);
    return int(m_buffers.size());
}

qsizetype PictureMemory::SpareBufferBytes() const
{
    std::lock_guard lock(m_mutex);
    qsizetype bytes = 0;
    for (const QByteArray& buffer : m_buffers)
        bytes += buffer.capacity();
    return bytes;
}

quint64 PictureMemory::Uses() const
{
    std::lock_guard lock(m_mutex);
    return m_bufferTakes + m_pictures.Acquisitions();
}

void PictureMemory::LetGoOfFree()
{
    std::vector<QByteArray> unused;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the pool under the lock; the freeing and the ring's release follow
        // outside it.
        unused.swap(m_buffers);
        for (const QByteArray& buffer : unused)
            m_budget.UnkeepSpare(buffer.capacity());
    }
    LetGo(unused);
    m_pictures.LetGoOfFree();
}
