#pragma once

#include <QImage>
#include <QList>

// A tile's pictures waiting to be painted, first in, first out. Bounded: when
// paints stop while pictures keep coming (a minimised window) the oldest are
// dropped. GUI thread only.
class TilePictureQueue final
{
public:
    static constexpr int DefaultCapacity = 8;

    explicit TilePictureQueue(int capacity = DefaultCapacity);

    void Push(const QImage& picture);
    // The picture for the next paint: the oldest queued one (which becomes the
    // last painted), or the last painted one again when none is queued.
    QImage TakeForPaint();
    // Drops the queued pictures; the last painted one stays.
    void Clear();
    // Drops the last painted picture too.
    void ClearAll();

    int Count() const;
    int Capacity() const;
    int Dropped() const;
    const QImage& LastPicture() const;

private:
    QList<QImage> m_pictures; // oldest first
    QImage m_last;
    int m_capacity;
    int m_dropped = 0;
};
