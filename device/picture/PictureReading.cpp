#include "device/picture/PictureReading.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include <QByteArrayView>
#include <QRgb>

#include "device/picture/ImageRing.h"
#include "device/picture/PictureMailbox.h"

namespace {

// A 32-bit picture without alpha read as it came: its unused byte made opaque,
// as the decoder makes it.
void SetOpaque(QImage& image)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] |= 0xFF000000u;
    }
}

} // namespace

PictureReading::PictureReading(PicturePreparer& preparer)
    : m_preparer(preparer)
{
}

PictureReading::~PictureReading() = default;

const BmpDecoder::Probe& PictureReading::Layout() const
{
    return m_layout;
}

qsizetype PictureReading::Have() const
{
    return m_have;
}

const QString& PictureReading::Error() const
{
    return m_error;
}

PictureReading::Step PictureReading::ReadHeaders(int fd, PictureMailbox& mailbox)
{
    if (m_header.isEmpty())
        m_header.resize(BmpDecoder::MaxHeaderBytes);
    for (;;) {
        const BmpDecoder::Probe probe = BmpDecoder::Examine(QByteArrayView(m_header.constData(), m_have));
        if (probe.status == BmpDecoder::Status::Complete)
            return Step::Whole; // a picture small enough to come whole with its headers
        if (probe.status == BmpDecoder::Status::Invalid) {
            m_error = probe.error;
            return Step::Invalid;
        }
        if (probe.totalBytes > 0) {
            m_layout = probe;
            return Step::Layout;
        }
        if (m_have >= m_header.size()) {
            m_error = QStringLiteral("BMP headers too long");
            return Step::Invalid;
        }
        const ssize_t got = ::read(fd, m_header.data() + m_have, size_t(m_header.size() - m_have));
        if (const std::optional<Step> step = AfterRead(got, mailbox))
            return *step;
    }
}

void PictureReading::StartPixels()
{
    // Rows whose bytes are the picture's own (24-bit, and 32-bit in the
    // image's byte order) go straight into its image when its rows are laid
    // out as the file's, padding and all: no second copy of the picture.
    if (m_layout.rowsAsImage) {
        QImage rows = m_preparer.PictureFor(m_layout.size, m_layout.format);
        if (!rows.isNull() && rows.bytesPerLine() == m_layout.rowBytes) {
            m_rows = std::move(rows);
            m_into = Into::Rows;
            // What came in with the headers and belongs to the rows.
            for (qsizetype at = m_layout.pixelOffset; at < m_have;) {
                qsizetype length = 0;
                uchar* row = RowBytesAt(at, length);
                length = std::min(length, m_have - at);
                std::memcpy(row, m_header.constData() + at, size_t(length));
                at += length;
            }
            return;
        }
    }
    const qsizetype bytes = std::max(m_layout.totalBytes, m_have);
    m_buffer = m_preparer.TakeBuffer(bytes);
    m_buffer.resize(bytes);
    std::memcpy(m_buffer.data(), m_header.constData(), size_t(m_have));
    m_into = Into::Buffer;
}

qsizetype PictureReading::Holding() const
{
    qsizetype bytes = ImageRing::BytesFor(m_layout.size, m_layout.format);
    if (m_into == Into::Buffer)
        bytes += m_buffer.size();
    return bytes;
}

PictureReading::Step PictureReading::ReadPixels(int fd, PictureMailbox& mailbox)
{
    return m_into == Into::Rows ? ReadRows(fd, mailbox) : ReadBuffer(fd, mailbox);
}

PictureReading::Step PictureReading::ReadBuffer(int fd, PictureMailbox& mailbox)
{
    // Read no further than the picture reaches.
    while (m_have < m_layout.totalBytes) {
        const ssize_t got = ::read(fd, m_buffer.data() + m_have, size_t(m_layout.totalBytes - m_have));
        if (const std::optional<Step> step = AfterRead(got, mailbox))
            return *step;
    }
    return Step::Whole;
}

std::optional<PictureReading::Step> PictureReading::AfterRead(ssize_t got, PictureMailbox& mailbox)
{
    if (got > 0) {
        m_have += got;
        mailbox.bytesRead.fetch_add(got, std::memory_order_relaxed);
        mailbox.readingBytes.store(m_have, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (got < 0 && errno == EINTR)
        return std::nullopt;
    // Zero: the extender closed; an error other than "nothing yet": reset or gone.
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? Step::Ended : Step::Wait;
}

uchar* PictureReading::RowBytesAt(qsizetype at, qsizetype& length)
{
    Q_ASSERT(at >= m_layout.pixelOffset && at < m_layout.totalBytes);
    const qsizetype fromPixels = at - m_layout.pixelOffset;
    const int fileRow = int(fromPixels / m_layout.rowBytes);
    const qsizetype inRow = fromPixels % m_layout.rowBytes;
    const int imageRow = m_layout.topDown ? fileRow : m_rows.height() - 1 - fileRow;
    length = m_layout.rowBytes - inRow;
    return m_rows.scanLine(imageRow) + inRow;
}

PictureReading::Step PictureReading::ReadRows(int fd, PictureMailbox& mailbox)
{
    // Rows per read: enough to empty a socket's buffer of a large picture in one call.
    constexpr int MaxSlices = 64;
    const qsizetype total = m_layout.totalBytes;
    while (m_have < total) {
        std::array<iovec, MaxSlices> slices {};
        int count = 0;
        qsizetype at = m_have;
        // A gap between the headers and the rows (up to a MiB): read into the
        // header buffer, over and over, and let go. The rows start only where
        // the gap ends.
        while (count < MaxSlices && at < m_layout.pixelOffset) {
            const qsizetype gap = std::min(m_layout.pixelOffset - at, m_header.size());
            slices[count++] = { m_header.data(), size_t(gap) };
            at += gap;
        }
        while (count < MaxSlices && at < total) {
            qsizetype length = 0;
            uchar* row = RowBytesAt(at, length);
            slices[count++] = { row, size_t(length) };
            at += length;
        }
        const ssize_t got = ::readv(fd, slices.data(), count);
        if (const std::optional<Step> step = AfterRead(got, mailbox))
            return *step;
    }
    return Step::Whole;
}

PicturePreparer::Prepared PictureReading::Prepare(const QSize& tile)
{
    switch (m_into) {
    case Into::Header:
        return m_preparer.Prepare(QByteArrayView(m_header.constData(), m_have), tile);
    case Into::Buffer:
        return m_preparer.Prepare(QByteArrayView(m_buffer.constData(), m_have), tile);
    case Into::Rows:
        break;
    }
    if (m_layout.setOpaque)
        SetOpaque(m_rows);
    return m_preparer.PrepareDecoded(std::exchange(m_rows, QImage()), tile);
}

void PictureReading::Reset()
{
    m_have = 0;
    m_into = Into::Header;
    m_layout = BmpDecoder::Probe();
    m_error.clear();
    // The ring takes the image back once nobody holds it.
    m_rows = QImage();
    if (!m_buffer.isEmpty())
        m_preparer.GiveBuffer(std::exchange(m_buffer, QByteArray()));
}
