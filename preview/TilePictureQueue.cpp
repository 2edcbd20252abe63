/*
 * Keeps a tile's pictures in arrival order. Push appends, and past capacity it discards from the
 * front and counts each discard. TakeForPaint moves the front picture into m_last, which later
 * paints reuse until ClearAll empties it.
 */
#include "preview/TilePictureQueue.h"

// A capacity of zero or less becomes one, so Push always keeps the newest picture.
TilePictureQueue::TilePictureQueue(int capacity)
    : m_capacity(std::max(capacity, 1))
{
}

void TilePictureQueue::Push(const QImage& picture)
{
    m_pictures.append(picture);
    while (m_pictures.size() > m_capacity) {
        m_pictures.removeFirst();
        ++m_dropped;
    }
}

QImage TilePictureQueue::TakeForPaint()
{
    if (!m_pictures.isEmpty())
        m_last = m_pictures.takeFirst();
    return m_last;
}

void TilePictureQueue::Clear()
{
    m_pictures.clear();
}

void TilePictureQueue::ClearAll()
{
    m_pictures.clear();
    m_last = QImage();
}

int TilePictureQueue::Count() const
{
    return int(m_pictures.size());
}

int TilePictureQueue::Capacity() const
{
    return m_capacity;
}

int TilePictureQueue::Dropped() const
{
    return m_dropped;
}

const QImage& TilePictureQueue::LastPicture() const
{
    return m_last;
}
