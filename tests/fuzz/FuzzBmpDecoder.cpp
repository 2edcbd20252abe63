// The picture decoder on arbitrary bytes: Examine and Decode agree, every
// prefix of a complete picture needs more, and no header gets past the size
// limits.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/picture/BmpDecoder.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Status = BmpDecoder::Status;

// Headers, the largest palette, the largest gap before the pixels, and 32-bit
// rows of the largest picture with their padding.
constexpr qint64 MaxTotalBytes = BmpDecoder::MaxHeaderBytes + 256 * 4 + 1024 * 1024
    + BmpDecoder::MaxPixels * 4 + qint64(BmpDecoder::MaxDimension) * 4;

// Prefixes this short are checked from a copy with nothing behind it, so that a
// header read past the end shows under the sanitizers.
constexpr qsizetype ExactCopyBytes = 2 * BmpDecoder::MaxHeaderBytes;

QString Describe(const char* what, qsizetype at, Status status, const QString& error)
{
    return QStringLiteral("%1 at %2 bytes: status %3 (%4)")
        .arg(QLatin1String(what))
        .arg(at)
        .arg(int(status))
        .arg(error);
}

void CheckPrefix(QByteArrayView prefix, qsizetype total)
{
    const BmpDecoder::Probe probe = BmpDecoder::Examine(prefix);
    FUZZ_CHECK(probe.status == Status::NeedMore,
        Describe("prefix examined", prefix.size(), probe.status, probe.error));
    FUZZ_CHECK(probe.totalBytes == 0 || probe.totalBytes == total,
        Describe("prefix total", probe.totalBytes, probe.status, {}));
    const BmpDecoder::Result result = BmpDecoder::Decode(prefix);
    FUZZ_CHECK(result.status == Status::NeedMore && result.image.isNull(),
        Describe("prefix decoded", prefix.size(), result.status, result.error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const BmpDecoder::Probe probe = BmpDecoder::Examine(input);
    const BmpDecoder::Result result = BmpDecoder::Decode(input);

    FUZZ_CHECK(probe.totalBytes >= 0 && probe.totalBytes <= MaxTotalBytes,
        Describe("total beyond the limits", probe.totalBytes, probe.status, probe.error));
    const bool outOfMemory
        = probe.status == Status::Complete && result.status == Status::Invalid && result.image.isNull();
    FUZZ_CHECK(result.status == probe.status || outOfMemory,
        Describe("decode disagrees with examine", input.size(), result.status, result.error));

    switch (probe.status) {
    case Status::Invalid:
        FUZZ_CHECK(
            !probe.error.isEmpty() && result.image.isNull(), QStringLiteral("invalid without a reason"));
        return 0;
    case Status::NeedMore:
        FUZZ_CHECK(probe.totalBytes == 0 || probe.totalBytes > input.size(),
            Describe("needs more with every byte there", probe.totalBytes, probe.status, {}));
        FUZZ_CHECK(result.image.isNull(), QStringLiteral("a picture while more is needed"));
        return 0;
    case Status::Complete:
        break;
    }
    if (outOfMemory)
        return 0;

    const qsizetype total = probe.totalBytes;
    FUZZ_CHECK(total > 0 && total <= input.size(), Describe("complete total", total, probe.status, {}));
    FUZZ_CHECK(result.bytesUsed == total, Describe("bytes used", result.bytesUsed, result.status, {}));
    const QImage& image = result.image;
    FUZZ_CHECK(!image.isNull() && image.width() <= BmpDecoder::MaxDimension
            && image.height() <= BmpDecoder::MaxDimension
            && qint64(image.width()) * image.height() <= BmpDecoder::MaxPixels,
        QStringLiteral("picture of %1 x %2").arg(image.width()).arg(image.height()));

    // Bytes behind the picture are not part of it. The copy ends with the
    // picture, so that the sanitizers see any read behind it.
    if (total < input.size()) {
        const auto alone = std::make_unique<char[]>(size_t(total));
        std::memcpy(alone.get(), input.data(), size_t(total));
        const BmpDecoder::Result decoded = BmpDecoder::Decode(QByteArrayView(alone.get(), total));
        FUZZ_CHECK(decoded.status == Status::Complete && decoded.image == image,
            Describe("picture alone decodes otherwise", total, decoded.status, decoded.error));
    }

    // The scalar rows give the same picture as the vector rows.
    if (BmpDecoder::VectorRows()) {
        BmpDecoder::SetVectorRowsAllowed(false);
        const BmpDecoder::Result scalar = BmpDecoder::Decode(input);
        BmpDecoder::SetVectorRowsAllowed(true);
        FUZZ_CHECK(scalar.status == Status::Complete && scalar.image == image,
            Describe("scalar rows decode otherwise", total, scalar.status, scalar.error));
    }

    for (qsizetype cut = 0; cut < total; ++cut) {
        if (cut <= ExactCopyBytes) {
            const auto copy = std::make_unique<char[]>(size_t(cut));
            std::memcpy(copy.get(), input.data(), size_t(cut));
            CheckPrefix(QByteArrayView(copy.get(), cut), total);
        } else {
            CheckPrefix(input.first(cut), total);
        }
    }
    return 0;
}
