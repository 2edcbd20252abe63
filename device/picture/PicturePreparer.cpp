/*
 * Turns a received picture into what a device's tile shows. Prepare probes BMP bytes, decodes them
 * into a picture taken from the thread's shared PictureMemory, and passes the result to
 * PrepareDecoded. PrepareDecoded scales it once into an image from the preparer's own ring of
 * tile-sized images. The shared memory is fetched and joined on first use, and the destructor
 * leaves it only if it was joined.
 */
#include "device/picture/PicturePreparer.h"

#include <utility>

#include "device/picture/PictureMemory.h"
#include "device/picture/SmoothScaler.h"

PicturePreparer::PicturePreparer()
    : m_fitted(FittedRing)
{
}

PicturePreparer::~PicturePreparer()
{
    // Left only if some call joined it.
    if (m_memory)
        m_memory->Leave();
}

PictureMemory& PicturePreparer::Memory()
{
    // Fetched on first use, so the memory is the one of the thread that first calls, and is joined
    // once.
    if (!m_memory) {
        m_memory = PictureMemory::ForThisThread();
        m_memory->Join();
    }
    return *m_memory;
}

QByteArray PicturePreparer::TakeBuffer(qsizetype bytes)
{
    return Memory().TakeBuffer(bytes);
}

void PicturePreparer::GiveBuffer(QByteArray buffer)
{
    Memory().GiveBuffer(std::move(buffer));
}

PicturePreparer::Prepared PicturePreparer::Prepare(QByteArrayView bytes, const QSize& tile)
{
    Prepared prepared;
    const BmpDecoder::Probe probe = BmpDecoder::Examine(bytes);
    prepared.status = probe.status;
    prepared.error = probe.error;
    // An incomplete or invalid probe returns its status and error with no picture, and no memory
    // is taken.
    if (probe.status != BmpDecoder::Status::Complete)
        return prepared;
    BmpDecoder::Result decoded = BmpDecoder::Decode(bytes, PictureFor(probe.size, probe.format));
    prepared.status = decoded.status;
    prepared.error = decoded.error;
    if (decoded.status != BmpDecoder::Status::Complete)
        return prepared;
    return PrepareDecoded(std::move(decoded.image), tile);
}

PicturePreparer::Prepared PicturePreparer::PrepareDecoded(QImage picture, const QSize& tile)
{
    Prepared prepared;
    prepared.status = BmpDecoder::Status::Complete;
    prepared.picture = std::move(picture);
    if (tile.isEmpty())
        return prepared;
    const QSize fitted = SmoothScaler::AspectFit(prepared.picture.size(), tile).size();
    // When the fit is empty or already the picture's size, fitted stays null and the tile shows
    // the picture itself.
    if (fitted.isEmpty() || fitted == prepared.picture.size())
        return prepared;
    prepared.fitted = m_fitted.Acquire(fitted, SmoothScaler::ScaledFormat(prepared.picture));
    SmoothScaler::ScaleInto(prepared.picture, prepared.fitted);
    return prepared;
}

QImage PicturePreparer::PictureFor(const QSize& size, QImage::Format format)
{
    return Memory().TakePicture(size, format);
}

quint64 PicturePreparer::MemoryUses()
{
    return Memory().Uses();
}

void PicturePreparer::LetGoOfFreeMemory()
{
    Memory().LetGoOfFree();
    // The device's own tile-sized images are freed along with the thread's shared memory.
    m_fitted.LetGoOfFree();
}

const ImageRing& PicturePreparer::Pictures()
{
    return Memory().Pictures();
}

const ImageRing& PicturePreparer::Fitted() const
{
    return m_fitted;
}
