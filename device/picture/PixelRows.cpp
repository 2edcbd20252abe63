/*
 * Converts rows of 3-byte blue-green-red pixels to opaque 32-bit pixels. On x86, an SSSE3 path
 * does sixteen pixels at a time, then four, then hands the rest to the scalar loop, and never
 * loads past the row. The processor check runs once and is cached.
 */
#include "device/picture/PixelRows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTREL_PIXELROWS_SSSE3 1
#endif

namespace {

void Bgr24Scalar(const uchar* src, QRgb* dst, int width)
{
    // Red comes from the third byte, and alpha is always set to 0xFF.
    for (int x = 0; x < width; ++x, src += 3)
        dst[x] = 0xFF000000u | (quint32(src[2]) << 16) | (quint32(src[1]) << 8) | src[0];
}

#ifdef VANTREL_PIXELROWS_SSSE3
// Four 24-bit pixels per shuffle; 48 source bytes make sixteen pixels, so the
// loads never reach past the pixels of the row.
__attribute__((target("ssse3"))) void Bgr24Ssse3(const uchar* src, QRgb* dst, int width)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    auto* out = reinterpret_cast<__m128i*>(dst);
    int x = 0;
    for (; x + 16 <= width; x += 16, src += 48, out += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
        // The two-register align restarts each group at a 12-byte boundary: bytes 12 to 27 hold
        // pixels 4 to 7, and bytes 24 to 39 hold pixels 8 to 11.
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), opaque));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), opaque));
        _mm_storeu_si128(out + 3, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), opaque));
    }
    // Four at a time while a 16-byte load stays inside the row's pixels.
    for (; 3 * (x + 4) + 4 <= 3 * width; x += 4, src += 12, ++out) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
    }
    Bgr24Scalar(src, dst + x, width - x);
}
#endif

} // namespace

bool PixelRows::VectorAvailable()
{
#ifdef VANTREL_PIXELROWS_SSSE3
    // A function-local static, so the processor is queried once.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

void PixelRows::Bgr24ToRgb32(const uchar* src, QRgb* dst, int width, bool vector)
{
#ifdef VANTREL_PIXELROWS_SSSE3
    if (vector && VectorAvailable()) {
        Bgr24Ssse3(src, dst, width);
        return;
    }
#else
    Q_UNUSED(vector);
#endif
    Bgr24Scalar(src, dst, width);
}
