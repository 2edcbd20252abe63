/*
 * Decodes a complete picture's bytes into an image taken from the picture ring and, when a tile
 * size is given and the fitted size differs, scales it into an image taken from the fitted ring.
 * Prepare probes before decoding and returns early with the decoder's status and error at each
 * failing stage, so fitted is null unless decoding completed and scaling was needed.
 */
#include "device/PicturePreparer.h"

#include "device/SmoothScaler.h"

PicturePreparer::PicturePreparer()
    : m_pictures(PictureRing)
    , m_fitted(FittedRing)
{
}

PicturePreparer::Prepared PicturePreparer::Prepare(QByteArrayView bytes, const QSize& tile)
{
    Prepared prepared;
    const BmpDecoder::Probe probe = BmpDecoder::Examine(bytes);
    prepared.status = probe.status;
    prepared.error = probe.error;
    if (probe.status != BmpDecoder::Status::Complete)
        return prepared;
    BmpDecoder::Result decoded = BmpDecoder::Decode(bytes, m_pictures.Acquire(probe.size, probe.format));
    prepared.status = decoded.status;
    prepared.error = decoded.error;
    if (decoded.status != BmpDecoder::Status::Complete)
        return prepared;
    prepared.picture = std::move(decoded.image);
    if (tile.isEmpty())
        return prepared;
    const QSize fitted = SmoothScaler::AspectFit(prepared.picture.size(), tile).size();
    // When the fitted size equals the picture's size, scaling is skipped and fitted stays null, so
    // the tile shows the picture itself.
    if (fitted.isEmpty() || fitted == prepared.picture.size())
        return prepared;
    prepared.fitted = m_fitted.Acquire(fitted, SmoothScaler::ScaledFormat(prepared.picture));
    SmoothScaler::ScaleInto(prepared.picture, prepared.fitted);
    return prepared;
}

const ImageRing& PicturePreparer::Pictures() const
{
    return m_pictures;
}

const ImageRing& PicturePreparer::Fitted() const
{
    return m_fitted;
}
