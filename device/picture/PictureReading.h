#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/types.h>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PicturePreparer.h"

class PictureMailbox;

// One picture read off its connection with plain non-blocking reads: its
// headers into a buffer of its own until its layout is known, then its
// pixels, the rows of a 24-bit or plain 32-bit picture straight into its
// image (a gap before them read and let go), any other kind whole into a
// reused buffer to decode. The bytes it reads are counted in the mailbox
// it is given. Owned by its receiver, used on the receiver's picture thread;
// the memory it reads into comes from preparer.
class PictureReading final
{
public:
    // What a read came to.
    enum class Step
    {
        Wait, // nothing more to read yet
        Ended, // the connection ended before the picture was whole
        Layout, // its headers are read: its pixels follow
        Whole, // all of it is read
        Invalid, // no picture to read: Error() says why
    };

    explicit PictureReading(PicturePreparer& preparer);
    ~PictureReading();
    PictureReading(const PictureReading&) = delete;
    PictureReading& operator=(const PictureReading&) = delete;

    // Its headers, until its layout is known; a small picture may come whole
    // with them.
    Step ReadHeaders(int fd, PictureMailbox& mailbox);
    // After Layout, once its pixels are there to read: takes the memory they go into.
    void StartPixels();
    // The memory the picture holds from StartPixels on: its image, and for
    // one decoded from a buffer its bytes beside it.
    qsizetype Holding() const;
    // Wait, Ended or Whole.
    Step ReadPixels(int fd, PictureMailbox& mailbox);
    // A whole picture, decoded if need be, and its copy fitted to tile.
    PicturePreparer::Prepared Prepare(const QSize& tile);
    // Forgets the picture, handing its memory back.
    void Reset();

    const BmpDecoder::Probe& Layout() const;
    // Bytes read of the connection.
    qsizetype Have() const;
    const QString& Error() const;

private:
    enum class Into
    {
        Header,
        Buffer, // the whole file, to decode
        Rows, // pixel rows straight into m_rows
    };

    Step ReadBuffer(int fd, PictureMailbox& mailbox);
    Step ReadRows(int fd, PictureMailbox& mailbox);
    // Counts what a read took; the step to stop at when it took nothing,
    // nullopt to read on.
    std::optional<Step> AfterRead(ssize_t got, PictureMailbox& mailbox);
    // Where the picture's byte at file offset at (one of its rows' bytes) goes,
    // and how many bytes of its row follow it there.
    uchar* RowBytesAt(qsizetype at, qsizetype& length);

    PicturePreparer& m_preparer;
    Into m_into = Into::Header;
    QByteArray m_header; // this reading's, for the headers of every picture
    QByteArray m_buffer; // from the preparer while a picture is read into it
    QImage m_rows; // from the preparer while a picture's rows are read into it
    BmpDecoder::Probe m_layout; // once its headers are read
    qsizetype m_have = 0;
    QString m_error;
};
