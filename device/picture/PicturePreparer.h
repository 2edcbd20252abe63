#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

#include "device/picture/BmpDecoder.h"
#include "device/picture/ImageRing.h"

class PictureMemory;

// One device's step from a complete picture's bytes to what its tile shows:
// decodes into the ring of full-size pictures its thread's devices share
// (PictureMemory) and scales each, once, to the tile's size into a ring of
// reused tile-sized images of its own. Owned by the device's picture receiver;
// its thread only.
class PicturePreparer final
{
public:
    // The tile's last painted and next queued image and the one being scaled.
    static constexpr int FittedRing = 3;

    struct Prepared
    {
        BmpDecoder::Status status = BmpDecoder::Status::NeedMore;
        QString error;
        QImage picture; // set only when Complete
        // picture scaled to fit the tile; null when it fits as it is, or no tile size is known.
        QImage fitted;
    };

    PicturePreparer();
    ~PicturePreparer();
    PicturePreparer(const PicturePreparer&) = delete;
    PicturePreparer& operator=(const PicturePreparer&) = delete;

    Prepared Prepare(QByteArrayView bytes, const QSize& tile);
    // As Prepare, for a picture whose pixels are already in place (read
    // straight into an image from PictureFor).
    Prepared PrepareDecoded(QImage picture, const QSize& tile);

    // A full-size picture from the thread's shared ring to read pixels into.
    QImage PictureFor(const QSize& size, QImage::Format format);

    // A buffer to read the next picture's bytes (bytes of them) into, shared
    // with the thread's other devices while no picture is being read; hand it
    // back once the picture is done with.
    QByteArray TakeBuffer(qsizetype bytes);
    void GiveBuffer(QByteArray buffer);

    // The thread's picture memory in use so far (PictureMemory::Uses).
    quint64 MemoryUses();
    // Frees what nobody holds of the thread's picture memory and of this
    // device's tile-sized images: the thread has been receiving nothing.
    void LetGoOfFreeMemory();

    const ImageRing& Pictures();
    const ImageRing& Fitted() const;

private:
    // The thread's shared memory, joined on first use on the picture thread.
    PictureMemory& Memory();

    std::shared_ptr<PictureMemory> m_memory;
    ImageRing m_fitted;
};
