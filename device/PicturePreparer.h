#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include "device/BmpDecoder.h"
#include "device/ImageRing.h"

// One device's step from a complete picture's bytes to what its tile shows:
// decodes into a ring of reused pictures and scales each, once, to the tile's
// size into a ring of reused tile-sized images. Owned by the device's picture
// receiver; its thread only.
class PicturePreparer final
{
public:
    // The picture a tile and its picture server hold and the one being
    // decoded: one full-size picture per device more would cost more memory
    // than the rare fresh picture while the GUI thread lags.
    static constexpr int PictureRing = 2;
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

    Prepared Prepare(QByteArrayView bytes, const QSize& tile);

    const ImageRing& Pictures() const;
    const ImageRing& Fitted() const;

private:
    ImageRing m_pictures;
    ImageRing m_fitted;
};
