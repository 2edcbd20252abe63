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
    // The picture a tile and its picture server hold, the one in the mailbox
    // and the one being decoded.
    static constexpr int PictureRing = 3;
    // The tile's last painted and next queued image, the one in the mailbox and
    // the one being scaled.
    static constexpr int FittedRing = 4;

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
