#pragma once

#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

#include "device/picture/ImageRing.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/RecentPeak.h"

// The full-size memory every device on one picture thread shares: the ring its
// pictures are read and decoded into and the buffers the bytes of those that
// need decoding are read into. Per
// device only the picture its tile holds stays; the rest is reused by whichever
// device's picture comes next. What it keeps free counts against the program's
// PictureBudget. Thread-safe.
class PictureMemory final
{
public:
    // Per device the picture its tile holds and the one its rows are read
    // into; beyond those, pictures decoded and not yet taken by their tiles: a
    // few per thread and one for every two devices. While the GUI thread lags,
    // more wait; fewer spares would send them to fresh memory.
    static constexpr int SparePictures = 2;
    static int PicturesFor(int devices);

    // The calling thread's; made on first use, gone with its last holder.
    static std::shared_ptr<PictureMemory> ForThisThread();

    explicit PictureMemory(PictureBudget& budget = PictureBudget::Program());
    ~PictureMemory();
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    // A device starts or stops using this memory.
    void Join();
    void Leave();

    ImageRing& Pictures();
    // A picture from the ring to read or decode into. Pictures that need no
    // buffer count as pictures of late too: spare buffers left from a burst
    // of pictures that did are let go while the pictures that come need none.
    QImage TakePicture(const QSize& size, QImage::Format format);
    // A buffer for one picture's bytes (bytes of them), empty or left from an
    // earlier one; hand it back once the picture is done with. A spare buffer
    // far larger than every picture of late is let go instead of kept.
    QByteArray TakeBuffer(qsizetype bytes);
    void GiveBuffer(QByteArray buffer);
    // Buffers waiting to be taken, and their memory.
    int SpareBuffers() const;
    qsizetype SpareBufferBytes() const;
    // Pictures and buffers asked for so far: unchanged while the thread's
    // devices receive nothing.
    quint64 Uses() const;
    // Frees every picture buffer and spare buffer nobody holds now.
    void LetGoOfFree();

private:
    // With the mutex held: notes a picture that needs bytes of buffer (0:
    // none) and moves the spare buffers now too large into unused.
    void NoteBufferNeed(qsizetype bytes, std::vector<QByteArray>& unused);
    bool Oversized(const QByteArray& buffer) const;
    // Frees buffers no longer kept (outside the mutex), handing large amounts
    // back to the system unless trim is false.
    static void LetGo(std::vector<QByteArray>& buffers, bool trim = true);

    PictureBudget& m_budget;
    ImageRing m_pictures;
    mutable std::mutex m_mutex;
    int m_devices = 0;
    std::vector<QByteArray> m_buffers;
    RecentPeak m_bufferPeak; // of the sizes asked for
    quint64 m_bufferTakes = 0;
};
