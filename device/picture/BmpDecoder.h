#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

// Decodes BMP file data as it arrives on a picture connection. Pure functions,
// usable from any thread.
//
// Examine() looks only at the headers and tells whether the data already holds
// every pixel row (Complete), is a valid start that needs more bytes (NeedMore)
// or can never become a picture (Invalid). Sizes are checked before anything is
// allocated, so a hostile header cannot make the caller reserve gigabytes.
class BmpDecoder final
{
public:
    enum class Status
    {
        Complete,
        NeedMore,
        Invalid,
    };

    struct Probe
    {
        Status status = Status::NeedMore;
        // Bytes the whole picture occupies (headers, palette, every pixel row);
        // 0 while the headers are not complete yet.
        qsizetype totalBytes = 0;
        QString error;
        // Size and format of the decoded picture, once the headers are complete.
        QSize size;
        QImage::Format format = QImage::Format_Invalid;
        // Where the pixel rows start, the bytes of one row in the file (with
        // its padding to 4 bytes) and whether the first row is the top one.
        qsizetype pixelOffset = 0;
        qsizetype rowBytes = 0;
        bool topDown = false;
        // Whether each row's bytes are the decoded image's row as they are
        // (24-bit, and 32-bit with its channels in the image's byte order),
        // and whether after that every pixel's alpha byte is to be set to
        // opaque (32-bit without alpha).
        bool rowsAsImage = false;
        bool setOpaque = false;
    };

    struct Result
    {
        Status status = Status::NeedMore;
        QImage image; // set only when Complete
        qsizetype bytesUsed = 0; // bytes of the picture; anything behind them is not part of it
        QString error;
    };

    // An extender grabs at most its source's width, and its sources go up to
    // 4096 x 2160 (DCI 4K). With a margin for taller modes (3840 x 2400) and
    // sources on their side, a picture is refused beyond 4096 pixels a side or
    // 4096 x 2400 pixels in all: at most 37.5 MiB decoded (32-bit) or 28.1 MiB
    // (24-bit), where a hostile sender could otherwise make each picture
    // cost hundreds of MB.
    static constexpr int MaxDimension = 4096;
    static constexpr qint64 MaxPixels = qint64(4096) * 2400;
    // Bytes a picture's headers can need at most before the total is known.
    static constexpr qsizetype MaxHeaderBytes = 14 + 124 + 16;

    static Probe Examine(QByteArrayView data);
    static Result Decode(QByteArrayView data);
    // As above, but writes the pixels into recycled when it is a picture of the
    // same size and format that nobody else holds, so a steady stream of
    // pictures does not allocate one image each. Hand back the previous result.
    static Result Decode(QByteArrayView data, QImage recycled);

    // Whether 32-bit rows are converted with vector instructions (24-bit rows
    // are copied as they are, into a Format_BGR888 picture). They are used
    // when the processor has them, unless turned off here (tests and the
    // benchmark compare both paths).
    static bool VectorRows();
    static void SetVectorRowsAllowed(bool allowed);
};
