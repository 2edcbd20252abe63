#pragma once

#include <QImage>
#include <QSize>

#include <memory>

class PictureBudget;

// A few pixel buffers used over and over for one or more streams of pictures.
// Acquire() hands out an image on a buffer nobody holds; the buffer comes back
// when the last copy of that image is gone, on whatever thread lets go of it,
// so a holder never sees its pixels overwritten. When every buffer is held,
// the image gets memory of its own. A free buffer larger than every picture
// asked for over the last ShrinkSpan to 2 x ShrinkSpan pictures per buffer is
// let go, so a burst of large pictures does not keep its memory. With a
// budget, the free buffers it keeps count against the budget's spare memory,
// and a buffer that would pass it is let go as it comes back.
class ImageRing final
{
public:
    static constexpr int ShrinkSpan = 8;

    explicit ImageRing(int capacity, PictureBudget* budget = nullptr);
    ~ImageRing();
    ImageRing(const ImageRing&) = delete;
    ImageRing& operator=(const ImageRing&) = delete;

    // An image to write into; its previous content is undefined. Any thread.
    QImage Acquire(const QSize& size, QImage::Format format);
    // The memory of such an image's rows.
    static qsizetype BytesPerLine(int width, QImage::Format format);
    static qsizetype BytesFor(const QSize& size, QImage::Format format);

    // More buffers are made as they are needed; fewer frees those nobody
    // holds now and the others once they come back. Any thread.
    void SetCapacity(int capacity);
    int Capacity() const;
    // Buffers held by images now. Any thread.
    int InUse() const;
    // Images that got memory of their own: every buffer was held, or a buffer
    // was too small. Any thread.
    quint64 Allocations() const;
    // Bytes of the buffers it keeps, held or free. Any thread.
    qsizetype BufferBytes() const;
    // Images asked for so far. Any thread.
    quint64 Acquisitions() const;
    // Frees every buffer nobody holds now. Any thread.
    void LetGoOfFree();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
