/*
 * Parses BMP headers into a Layout and turns the pixel rows into a QImage. ReadLayout is the one
 * header path: Examine returns its Probe as it is, and Decode runs it again and reads pixels only
 * when it reports Complete. By then every offset used for the palette and the rows has been
 * checked against the data's length. Rows are converted by bit depth: indexed rows through a
 * 256-entry palette, 24-bit rows copied, and 16-bit and 32-bit rows through per-channel masks.
 * When the build has it, the switch allows it and PixelRows reports it available, 32-bit rows with
 * whole-byte channels go through an SSSE3 byte shuffle instead.
 */
#include "device/picture/BmpDecoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86, where the SSSE3 intrinsics can be built; elsewhere that code is left out
// and UseVectorRows returns false.
#define VANTREL_BMP_SSSE3 1
#endif

#include "device/picture/PixelRows.h"

namespace {

constexpr quint32 CompressionRgb = 0;
constexpr quint32 CompressionBitfields = 3;
constexpr quint32 CompressionAlphaBitfields = 6;
// The info header's own size field lies right behind these 14 bytes, at 14..17, so 18 bytes must
// arrive before the header size is known.
constexpr qsizetype FileHeaderBytes = 14;
// A writer may leave a gap between the headers and the pixels; more than this is
// not a picture we will wait for.
constexpr qsizetype MaxPixelGap = 1024 * 1024;

// BMP fields are little-endian; the caller makes sure every byte read exists.
quint16 U16(const uchar* p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 U32(const uchar* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// One colour channel described by a bit mask.
struct Channel
{
    quint32 mask = 0;
    int shift = 0;
    quint32 max = 0; // mask >> shift

    // Accepts only masks whose set bits are contiguous. 0x0F0 gives shift 4 and max 0xF, and 0xF &
    // 0x10 is 0; 0x0B0 gives max 0xB, and 0xB & 0xC is 8, so it is refused. A zero mask is
    // accepted and leaves the channel absent, with max 0.
    bool Set(quint32 m)
    {
        mask = m;
        if (m == 0)
            return true;
        shift = std::countr_zero(m);
        max = m >> shift;
        return (max & (max + 1)) == 0; // contiguous bits only
    }

    int Value(quint32 pixel) const
    {
        if (max == 0)
            return 0;
        const quint32 v = (pixel & mask) >> shift;
        // Scales the field to 0..255 with rounding. A 5-bit field (max 31) holding 16 gives
        // (16*255 + 15) / 31 = 132, and 31 gives 255; 8-bit fields pass unchanged.
        return max == 255 ? int(v) : int((quint64(v) * 255 + max / 2) / max);
    }
};

struct Layout
{
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    bool hasAlpha = false;
    std::array<Channel, 4> channels; // r, g, b, a
    qsizetype paletteOffset = 0;
    int paletteCount = 0;
    int paletteEntryBytes = 4;
    qsizetype pixelOffset = 0;
    qsizetype stride = 0;
    qsizetype totalBytes = 0;
};

// 32-bit pixels whose colour bytes already lie as QImage's 32-bit rows hold
// them: B, G, R and the fourth byte, on a little-endian machine.
bool PlainColour32(const Layout& layout)
{
    const auto& ch = layout.channels;
    // The alpha mask is not looked at here; each caller adds its own alpha condition.
    return std::endian::native == std::endian::little && layout.bitsPerPixel == 32 && ch[0].mask == 0x00FF0000
        && ch[1].mask == 0x0000FF00 && ch[2].mask == 0x000000FF;
}

BmpDecoder::Probe Fail(const char* message)
{
    BmpDecoder::Probe probe;
    probe.status = BmpDecoder::Status::Invalid;
    probe.error = QString::fromLatin1(message);
    return probe;
}

BmpDecoder::Probe NeedMore()
{
    return BmpDecoder::Probe();
}

// Reads the headers; fills layout once they are complete and valid.
BmpDecoder::Probe ReadLayout(QByteArrayView data, Layout& layout)
{
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    if (n < 1)
        return NeedMore();
    // The signature is checked as bytes arrive, so a wrong first byte is refused with only one
    // byte in hand.
    if (p[0] != 'B' || (n >= 2 && p[1] != 'M'))
        return Fail("not a BMP file");
    if (n < FileHeaderBytes + 4)
        return NeedMore();

    const quint32 dibSize = U32(p + 14);
    // Only these six sizes are read; any other would leave the fields below at unknown offsets.
    if (dibSize != 12 && dibSize != 40 && dibSize != 52 && dibSize != 56 && dibSize != 108 && dibSize != 124)
        return Fail("unknown BMP header size");
    const qsizetype headerEnd = FileHeaderBytes + dibSize;
    if (n < headerEnd)
        return NeedMore();

    const quint32 pixelOffset = U32(p + 10);
    qint64 width = 0;
    qint64 height = 0;
    int planes = 0;
    int bpp = 0;
    quint32 compression = CompressionRgb;
    quint32 colorsUsed = 0;
    const uchar* dib = p + 14;
    // The 12-byte header has unsigned 16-bit sizes and 3-byte palette entries, with no compression
    // or colour count, so such a picture is always bottom-up.
    if (dibSize == 12) {
        width = U16(dib + 4);
        height = U16(dib + 6);
        planes = U16(dib + 8);
        bpp = U16(dib + 10);
        layout.paletteEntryBytes = 3;
    } else {
        width = qint32(U32(dib + 4));
        height = qint32(U32(dib + 8));
        planes = U16(dib + 12);
        bpp = U16(dib + 14);
        compression = U32(dib + 16);
        colorsUsed = U32(dib + 32);
        layout.paletteEntryBytes = 4;
    }

    if (planes != 1)
        return Fail("plane count is not 1");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return Fail("unsupported bits per pixel");
    if (dibSize == 12 && (bpp == 16 || bpp == 32))
        return Fail("unsupported bits per pixel");
    // A negative height marks the first row in the file as the top one.
    layout.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width < 1 || height < 1)
        return Fail("empty picture");
    // The checks run on 64-bit values before anything is allocated; once they pass, each side fits
    // an int.
    if (width > BmpDecoder::MaxDimension || height > BmpDecoder::MaxDimension
        || width * height > BmpDecoder::MaxPixels) {
        BmpDecoder::Probe probe = Fail("");
        probe.error = QStringLiteral("picture of %1 x %2 pixels is larger than an extender sends "
                                     "(at most %3 a side and %4 x %5 in all)")
                          .arg(width)
                          .arg(height)
                          .arg(BmpDecoder::MaxDimension)
                          .arg(BmpDecoder::MaxDimension)
                          .arg(BmpDecoder::MaxPixels / BmpDecoder::MaxDimension);
        return probe;
    }

    const bool bitfields = compression == CompressionBitfields || compression == CompressionAlphaBitfields;
    if (compression != CompressionRgb && !bitfields)
        return Fail("compressed BMP is not supported");
    if (bitfields && bpp != 16 && bpp != 32)
        return Fail("bit fields need 16 or 32 bits per pixel");

    qsizetype afterHeaders = headerEnd;
    std::array<quint32, 4> masks {};
    if (bitfields) {
        const int maskCount = compression == CompressionAlphaBitfields ? 4 : 3;
        // The masks follow the 40-byte part of the header; what a shorter header
        // does not hold comes right behind it.
        const uchar* maskStart = dib + 40;
        // With a 40-byte header and four masks the data must reach 14 + 40 + 16 = 70 bytes. With a
        // 108-byte header the masks lie inside it, and afterHeaders stays at 122.
        afterHeaders = std::max(headerEnd, FileHeaderBytes + 40 + 4 * maskCount);
        if (n < afterHeaders)
            return NeedMore();
        for (int i = 0; i < 3; ++i)
            masks[i] = U32(maskStart + 4 * i);
        // A header of 56 bytes or more holds an alpha mask even when the compression names only
        // three.
        if (maskCount == 4 || dibSize >= 56)
            masks[3] = U32(maskStart + 12);
    } else if (bpp == 16) {
        // With no masks given, 16-bit pixels take five bits each for red, green and blue, and
        // 32-bit pixels take one byte each, with the top byte unused.
        masks = { 0x7C00, 0x03E0, 0x001F, 0 };
    } else if (bpp == 32) {
        masks = { 0x00FF0000, 0x0000FF00, 0x000000FF, 0 };
    }
    if (bpp == 16) {
        // A 16-bit pixel is read with U16, so a mask above its low 16 bits would select bits that
        // are never there.
        for (quint32 m : masks)
            if (m > 0xFFFF)
                return Fail("bit mask wider than the pixel");
    }
    for (int i = 0; i < 4; ++i)
        if (!layout.channels[i].Set(masks[i]))
            return Fail("bit mask is not contiguous");
    layout.hasAlpha = masks[3] != 0;

    if (bpp <= 8) {
        const quint32 maxColors = 1u << bpp;
        if (colorsUsed > maxColors)
            return Fail("palette larger than the bit depth allows");
        // A colorsUsed of 0 means the full 2^bpp entries, for example 256 at 8 bits. Depths above
        // 8 keep paletteCount 0, so any colour table they carry falls into the gap before the
        // pixels.
        layout.paletteCount = int(colorsUsed == 0 ? maxColors : colorsUsed);
    }
    layout.paletteOffset = afterHeaders;
    const qsizetype paletteEnd = afterHeaders + qsizetype(layout.paletteCount) * layout.paletteEntryBytes;
    // The pixels must start after the palette and at most MaxPixelGap past it; with totalBytes
    // built on pixelOffset, every palette and row read then lies inside totalBytes.
    if (qsizetype(pixelOffset) < paletteEnd)
        return Fail("pixel data overlaps the headers");
    if (qsizetype(pixelOffset) > paletteEnd + MaxPixelGap)
        return Fail("pixel data offset too large");

    layout.width = int(width);
    layout.height = int(height);
    layout.bitsPerPixel = bpp;
    layout.pixelOffset = pixelOffset;
    // Each row is padded to a multiple of 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 =
    // 12 bytes, and width 10 at 1 bit gives 4.
    layout.stride = qsizetype(((width * bpp + 31) / 32) * 4);
    layout.totalBytes = layout.pixelOffset + layout.stride * layout.height;

    BmpDecoder::Probe probe;
    probe.totalBytes = layout.totalBytes;
    probe.size = QSize(layout.width, layout.height);
    // 24-bit rows keep their bytes: the picture is a third smaller than in 32
    // bits and a row is a plain copy.
    probe.pixelOffset = layout.pixelOffset;
    probe.rowBytes = layout.stride;
    probe.topDown = layout.topDown;
    // Indexed and 16-bit pictures also become RGB32, or ARGB32 when a 16-bit alpha mask is set.
    probe.format = layout.bitsPerPixel == 24 ? QImage::Format_BGR888
        : layout.hasAlpha                    ? QImage::Format_ARGB32
                                             : QImage::Format_RGB32;
    // With alpha, the row bytes stand as they are only when alpha is the top byte, where ARGB32
    // keeps it.
    const bool plain32 = PlainColour32(layout) && (!layout.hasAlpha || layout.channels[3].mask == 0xFF000000);
    probe.rowsAsImage = layout.bitsPerPixel == 24 || plain32;
    probe.setOpaque = plain32 && !layout.hasAlpha;
    // Complete needs only totalBytes; bytes beyond them are not part of this picture.
    probe.status = n >= layout.totalBytes ? BmpDecoder::Status::Complete : BmpDecoder::Status::NeedMore;
    return probe;
}

// Pixels are packed from the high bits down: at 4 bits the high nibble is the even pixel, and at 1
// bit, bit 7 is pixel 0.
void DecodeIndexedRow(const uchar* src, QRgb* dst, int width, int bpp, const std::array<QRgb, 256>& palette)
{
    if (bpp == 8) {
        for (int x = 0; x < width; ++x)
            dst[x] = palette[src[x]];
    } else if (bpp == 4) {
        for (int x = 0; x < width; ++x) {
            const uchar byte = src[x >> 1];
            dst[x] = palette[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
        }
    } else {
        for (int x = 0; x < width; ++x)
            dst[x] = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
    }
}

// Read relaxed because it only picks a row path once per Decode and orders no other memory.
std::atomic<bool> g_vectorRowsAllowed { true };

#ifdef VANTREL_BMP_SSSE3
// Byte positions of blue, green, red and alpha in a 32-bit pixel whose channels
// each fill one whole byte; alpha -1 when the picture has none.
struct ByteOrder
{
    std::array<int, 4> bytes {};
};

// Fits only 32-bit pixels whose used channels are each exactly 8 bits on a byte boundary; the
// default masks give blue 0, green 1 and red 2.
std::optional<ByteOrder> WholeBytes(const Layout& layout)
{
    if (std::endian::native != std::endian::little || layout.bitsPerPixel != 32)
        return std::nullopt;
    ByteOrder order;
    // Output positions follow the little-endian QRgb bytes b, g, r, a, while Layout stores
    // channels as r, g, b, a.
    const int channelOf[4] = { 2, 1, 0, 3 }; // b, g, r, a
    for (int i = 0; i < 4; ++i) {
        const Channel& c = layout.channels[channelOf[i]];
        if (i == 3 && !layout.hasAlpha) {
            order.bytes[i] = -1;
            continue;
        }
        if (c.max != 255 || c.shift % 8 != 0)
            return std::nullopt;
        order.bytes[i] = c.shift / 8;
    }
    return order;
}

__attribute__((target("ssse3"))) void Convert32Ssse3(
    const uchar* src, QRgb* dst, int width, const ByteOrder& order)
{
    // For each of the four pixels, byte order.bytes[i] of that pixel goes to output byte i. An
    // entry of -1 has its high bit set, so the shuffle writes zero there.
    alignas(16) std::array<char, 16> pattern {};
    for (int pixel = 0; pixel < 4; ++pixel)
        for (int i = 0; i < 4; ++i)
            pattern[4 * pixel + i] = order.bytes[i] < 0 ? char(-1) : char(4 * pixel + order.bytes[i]);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.data()));
    // Without alpha the zeroed top byte is then set to 0xFF, so every pixel is opaque.
    const __m128i fill = _mm_set1_epi32(order.bytes[3] < 0 ? int(0xFF000000u) : 0);
    int x = 0;
    for (; x + 4 <= width; x += 4, src += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(_mm_shuffle_epi8(a, shuffle), fill));
    }
    // The last width % 4 pixels take the same mapping one byte at a time.
    for (; x < width; ++x, src += 4) {
        QRgb v = 0;
        for (int i = 0; i < 4; ++i)
            v |= quint32(order.bytes[i] < 0 ? 0xFF : src[order.bytes[i]]) << (8 * i);
        dst[x] = v;
    }
}
#endif

bool UseVectorRows()
{
#ifdef VANTREL_BMP_SSSE3
    // Convert32Ssse3 carries only a function-level ssse3 target, so it is reached only when both
    // the switch and PixelRows::VectorAvailable() say yes.
    return g_vectorRowsAllowed.load(std::memory_order_relaxed) && PixelRows::VectorAvailable();
#else
    return false;
#endif
}

} // namespace

bool BmpDecoder::VectorRows()
{
    return UseVectorRows();
}

void BmpDecoder::SetVectorRowsAllowed(bool allowed)
{
    g_vectorRowsAllowed.store(allowed, std::memory_order_relaxed);
}

BmpDecoder::Probe BmpDecoder::Examine(QByteArrayView data)
{
    Layout layout;
    return ReadLayout(data, layout);
}

BmpDecoder::Result BmpDecoder::Decode(QByteArrayView data)
{
    return Decode(data, QImage());
}

// Repeats Examine's header check, so no pixel is read unless every row is already in data.
BmpDecoder::Result BmpDecoder::Decode(QByteArrayView data, QImage recycled)
{
    Layout layout;
    const Probe probe = ReadLayout(data, layout);
    Result result;
    result.status = probe.status;
    result.error = probe.error;
    if (probe.status != Status::Complete)
        return result;

    const QImage::Format format = probe.format;
    // A recycled picture held elsewhere too must stay as it is.
    QImage image;
    // isDetached keeps a picture that another QImage still shares from being written over; any
    // mismatch just allocates a new image.
    if (!recycled.isNull() && recycled.isDetached() && recycled.format() == format
        && recycled.size() == QSize(layout.width, layout.height))
        image = std::move(recycled);
    else
        image = QImage(layout.width, layout.height, format);
    // Drops the parameter's own reference when it was not taken.
    recycled = QImage();
    // A null image means the allocation failed.
    if (image.isNull()) {
        result.status = Status::Invalid;
        result.error = QStringLiteral("out of memory");
        return result;
    }

    const auto* bytes = reinterpret_cast<const uchar*>(data.data());
    std::array<QRgb, 256> palette {};
    // All 256 entries exist and the unused ones are black, so an index above paletteCount reads
    // black instead of running past the table.
    palette.fill(qRgb(0, 0, 0));
    for (int i = 0; i < layout.paletteCount; ++i) {
        const uchar* e = bytes + layout.paletteOffset + qsizetype(i) * layout.paletteEntryBytes;
        // Entries are stored blue, green, red, with one more unused byte when they are 4 bytes
        // wide.
        palette[i] = qRgb(e[2], e[1], e[0]);
    }

    const int width = layout.width;
    const auto& ch = layout.channels;
    const bool plain32 = PlainColour32(layout) && !layout.hasAlpha;
    const bool vector = UseVectorRows();
#ifdef VANTREL_BMP_SSSE3
    const std::optional<ByteOrder> wholeBytes = vector ? WholeBytes(layout) : std::nullopt;
#else
    Q_UNUSED(vector);
#endif
    for (int row = 0; row < layout.height; ++row) {
        const uchar* src = bytes + layout.pixelOffset + qsizetype(row) * layout.stride;
        // A bottom-up file stores the bottom row first: with height 3, file row 0 goes to y 2.
        const int y = layout.topDown ? row : layout.height - 1 - row;
        uchar* line = image.scanLine(y);
        auto* dst = reinterpret_cast<QRgb*>(line);
        switch (layout.bitsPerPixel) {
        case 1:
        case 4:
        case 8:
            DecodeIndexedRow(src, dst, width, layout.bitsPerPixel, palette);
            break;
        case 24:
            // BGR888 rows hold B, G, R in the file's own byte order; the row padding is not
            // copied.
            std::memcpy(line, src, size_t(width) * 3);
            break;
        case 16:
            for (int x = 0; x < width; ++x, src += 2) {
                const quint32 v = U16(src);
                dst[x] = qRgba(
                    ch[0].Value(v), ch[1].Value(v), ch[2].Value(v), layout.hasAlpha ? ch[3].Value(v) : 255);
            }
            break;
        case 32:
#ifdef VANTREL_BMP_SSSE3
            if (wholeBytes) {
                Convert32Ssse3(src, dst, width, *wholeBytes);
                break;
            }
#endif
            if (plain32) {
                // The file bytes already are QRgb values, so only the unused top byte is forced to
                // 0xFF.
                std::memcpy(dst, src, size_t(width) * 4);
                for (int x = 0; x < width; ++x)
                    dst[x] |= 0xFF000000u;
            } else {
                for (int x = 0; x < width; ++x, src += 4) {
                    const quint32 v = U32(src);
                    dst[x] = qRgba(ch[0].Value(v), ch[1].Value(v), ch[2].Value(v),
                        layout.hasAlpha ? ch[3].Value(v) : 255);
                }
            }
            break;
        default:
            break;
        }
    }
    result.image = std::move(image);
    // Bytes past totalBytes are never read.
    result.bytesUsed = layout.totalBytes;
    return result;
}
