#include "algo/CPackedPixels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

void Unpack12Scalar(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    const uint64_t uiPairs = uiPixels / 2;
    for (uint64_t i = 0; i < uiPairs; ++i) {
        const uint8_t* p = pSource + 3 * i;
        pOut[2 * i] = uint16_t((p[0] << 4) | (p[1] >> 4));
        pOut[2 * i + 1] = uint16_t(((p[1] & 0x0F) << 8) | p[2]);
    }
    if (uiPixels & 1) {
        // The last pair of an odd run carries one pixel; its second half is
        // padding and must not be stored.
        const uint8_t* p = pSource + 3 * uiPairs;
        pOut[uiPixels - 1] = uint16_t((p[0] << 4) | (p[1] >> 4));
    }
}

// Four pairs (12 bytes) per 128-bit lane: each pixel gets its two source
// bytes in big-endian order, then even pixels shift right by 4 and odd
// pixels keep their low 12 bits.
__attribute__((target("sse4.1"))) inline __m128i Decode12Lane(__m128i vBytes)
{
    const __m128i vShuffle = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m128i vWords = _mm_shuffle_epi8(vBytes, vShuffle);
    return _mm_blend_epi16(_mm_srli_epi16(vWords, 4), _mm_and_si128(vWords, _mm_set1_epi16(0x0FFF)), 0xAA);
}

__attribute__((target("sse4.1"))) void Unpack12Sse41(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    // A 16-byte load consumes 12 bytes; stay inside the run's own bytes.
    const uint64_t uiBytes = CPackedPixels::Bytes12(uiPixels);
    uint64_t uiDone = 0;
    while (uiDone + 8 <= uiPixels && (uiDone / 2) * 3 + 16 <= uiBytes) {
        const __m128i vIn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + uiDone / 2 * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + uiDone), Decode12Lane(vIn));
        uiDone += 8;
    }
    Unpack12Scalar(pSource + uiDone / 2 * 3, pOut + uiDone, uiPixels - uiDone);
}

// The whole rounds of 32 pixels; returns the pixels done. With extremes,
// the decoded vectors are folded into them on the way out.
template <bool bExtremes>
__attribute__((target("avx2"))) uint64_t Unpack12Avx2Rounds(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels,
                                                            CPackedPixels::SExtremes* pExtremes)
{
    const uint64_t uiBytes = CPackedPixels::Bytes12(uiPixels);
    __m256i vMin = _mm256_set1_epi16(-1), vMax = _mm256_setzero_si256();
    const __m256i vShuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                              7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i vMask = _mm256_set1_epi16(0x0FFF);
    uint64_t uiDone = 0;
    // 32 pixels (48 bytes) per round; the last 16-byte load ends 4 bytes
    // after the consumed ones.
    while (uiDone + 32 <= uiPixels && (uiDone / 2) * 3 + 52 <= uiBytes) {
        const uint8_t* p = pSource + uiDone / 2 * 3;
        const __m256i vIn0 =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
        const __m256i vIn1 =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 36), reinterpret_cast<const __m128i*>(p + 24));
        const __m256i vW0 = _mm256_shuffle_epi8(vIn0, vShuffle);
        const __m256i vW1 = _mm256_shuffle_epi8(vIn1, vShuffle);
        const __m256i vOut0 = _mm256_blend_epi16(_mm256_srli_epi16(vW0, 4), _mm256_and_si256(vW0, vMask), 0xAA);
        const __m256i vOut1 = _mm256_blend_epi16(_mm256_srli_epi16(vW1, 4), _mm256_and_si256(vW1, vMask), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + uiDone), vOut0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + uiDone + 16), vOut1);
        if constexpr (bExtremes) {
            vMin = _mm256_min_epu16(vMin, _mm256_min_epu16(vOut0, vOut1));
            vMax = _mm256_max_epu16(vMax, _mm256_max_epu16(vOut0, vOut1));
        }
        uiDone += 32;
    }
    if constexpr (bExtremes) {
        if (uiDone) {
            // The least of eight words, and the greatest as the least of their complements.
            const __m128i vMin8 = _mm_min_epu16(_mm256_castsi256_si128(vMin), _mm256_extracti128_si256(vMin, 1));
            const __m128i vMax8 = _mm_max_epu16(_mm256_castsi256_si128(vMax), _mm256_extracti128_si256(vMax, 1));
            const uint16_t usMin = uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(vMin8)));
            const uint16_t usMax =
                uint16_t(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(vMax8, _mm_set1_epi16(-1)))));
            pExtremes->usMin = std::min(pExtremes->usMin, usMin);
            pExtremes->usMax = std::max(pExtremes->usMax, usMax);
        }
    }
    return uiDone;
}

__attribute__((target("avx2"))) void Unpack12Avx2(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    const uint64_t uiDone = Unpack12Avx2Rounds<false>(pSource, pOut, uiPixels, nullptr);
    Unpack12Sse41(pSource + uiDone / 2 * 3, pOut + uiDone, uiPixels - uiDone);
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t uiValue;
    std::memcpy(&uiValue, p, sizeof(uiValue));
    return __builtin_bswap64(uiValue);
}

// One full group: pixels 0..3 lie in bits 0..51 (bytes 0..7), pixels 4..7
// in bits 52..103, read as bytes 5..12 (bits 40..103).
inline void Decode13Group(const uint8_t* p, uint16_t* pOut)
{
    const uint64_t uiHead = LoadBigEndian64(p);
    const uint64_t uiTail = LoadBigEndian64(p + 5);
    for (int k = 0; k < 4; ++k)
        pOut[k] = uint16_t((uiHead >> (51 - 13 * k)) & 0x1FFF);
    for (int k = 4; k < 8; ++k)
        pOut[k] = uint16_t((uiTail >> (51 - (13 * k - 40))) & 0x1FFF);
}

void Unpack13Scalar(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    const uint64_t uiGroups = uiPixels / 8;
    for (uint64_t g = 0; g < uiGroups; ++g)
        Decode13Group(pSource + 13 * g, pOut + 8 * g);
    const uint64_t uiRest = uiPixels % 8;
    if (uiRest) {
        // A short last group is decoded from a zero-padded copy of its bytes.
        uint8_t auiGroup[13] = {};
        std::memcpy(auiGroup, pSource + 13 * uiGroups, CPackedPixels::Bytes13(uiRest));
        uint16_t ausPixels[8];
        Decode13Group(auiGroup, ausPixels);
        std::memcpy(pOut + 8 * uiGroups, ausPixels, uiRest * sizeof(uint16_t));
    }
}

// One group per 256-bit register: the low lane holds bytes 0..15, the high
// lane bytes 6..21 of the group. Pixel k takes the three bytes from
// floor(13k / 8) into a 32-bit lane, most significant first, and shifts its
// 13 bits down.
__attribute__((target("avx2"))) inline __m256i Decode13Avx2(const uint8_t* p)
{
    const __m256i vIn =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 6), reinterpret_cast<const __m128i*>(p));
    const __m256i vShuffle =
        _mm256_setr_epi8(-1, 2, 1, 0, -1, 3, 2, 1, -1, 5, 4, 3, -1, 6, 5, 4,   // pixels 0..3: bytes 0, 1, 3, 4
                         -1, 2, 1, 0, -1, 4, 3, 2, -1, 5, 4, 3, -1, 7, 6, 5);  // pixels 4..7: bytes 6, 8, 9, 11
    const __m256i vShift = _mm256_setr_epi32(19, 14, 17, 12, 15, 18, 13, 16);
    const __m256i vWords = _mm256_srlv_epi32(_mm256_shuffle_epi8(vIn, vShuffle), vShift);
    return _mm256_and_si256(vWords, _mm256_set1_epi32(0x1FFF));
}

__attribute__((target("avx2"))) void Unpack13Avx2(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    const uint64_t uiBytes = CPackedPixels::Bytes13(uiPixels);
    uint64_t uiGroup = 0;
    // Two groups per round; the second group's high-lane load ends 9 bytes
    // after the 26 consumed, so stay that far inside the data.
    while (8 * uiGroup + 16 <= uiPixels && 13 * uiGroup + 35 <= uiBytes) {
        const uint8_t* p = pSource + 13 * uiGroup;
        const __m256i vPacked = _mm256_packus_epi32(Decode13Avx2(p), Decode13Avx2(p + 13));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + 8 * uiGroup), _mm256_permute4x64_epi64(vPacked, 0xD8));
        uiGroup += 2;
    }
    Unpack13Scalar(pSource + 13 * uiGroup, pOut + 8 * uiGroup, uiPixels - 8 * uiGroup);
}

}  // namespace

CPackedPixels::EIsa CPackedPixels::BestIsa()
{
    static const EIsa s_eIsa = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            return EIsa::Avx2;
        if (__builtin_cpu_supports("sse4.1"))
            return EIsa::Sse41;
        return EIsa::Scalar;
    }();
    return s_eIsa;
}

void CPackedPixels::Unpack12(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    switch (eIsa) {
    case EIsa::Avx2: Unpack12Avx2(pSource, pOut, uiPixels); break;
    case EIsa::Sse41: Unpack12Sse41(pSource, pOut, uiPixels); break;
    case EIsa::Scalar: Unpack12Scalar(pSource, pOut, uiPixels); break;
    }
}

void CPackedPixels::Unpack12(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels, SExtremes& extremes)
{
    // The vector rounds bring their extremes along; what is left is short
    // and searched in the plane.
    uint64_t uiDone = 0;
    if (eIsa == EIsa::Avx2)
        uiDone = Unpack12Avx2Rounds<true>(pSource, pOut, uiPixels, &extremes);
    Unpack12(eIsa == EIsa::Avx2 ? EIsa::Sse41 : eIsa, pSource + uiDone / 2 * 3, pOut + uiDone, uiPixels - uiDone);
    for (uint64_t i = uiDone; i < uiPixels; ++i) {
        extremes.usMin = std::min(extremes.usMin, pOut[i]);
        extremes.usMax = std::max(extremes.usMax, pOut[i]);
    }
}

void CPackedPixels::Unpack12(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    Unpack12(BestIsa(), pSource, pOut, uiPixels);
}

void CPackedPixels::Unpack13(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    // The SSE4.1 level has no 13-bit path of its own.
    if (eIsa == EIsa::Avx2)
        Unpack13Avx2(pSource, pOut, uiPixels);
    else
        Unpack13Scalar(pSource, pOut, uiPixels);
}

void CPackedPixels::Unpack13(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels)
{
    Unpack13(BestIsa(), pSource, pOut, uiPixels);
}

namespace {

inline uint16_t LoadBigEndian16(const uint8_t* p)
{
    uint16_t usValue;
    std::memcpy(&usValue, p, sizeof(usValue));
    return __builtin_bswap16(usValue);
}

// Plain loops the compiler vectorises, the extremes folded in on the way;
// the reversed store needs a byte shuffle and unsigned 16-bit extremes need
// SSE4.1, so clones for newer processors are picked at load time.
__attribute__((target_clones("avx2", "sse4.1", "default"))) void
SwapWords(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels, CPackedPixels::SExtremes& extremes)
{
    uint16_t usMin = extremes.usMin, usMax = extremes.usMax;
    for (uint64_t i = 0; i < uiPixels; ++i) {
        const uint16_t v = LoadBigEndian16(pSource + 2 * i);
        pOut[i] = v;
        usMin = std::min(usMin, v);
        usMax = std::max(usMax, v);
    }
    extremes = {usMin, usMax};
}

__attribute__((target_clones("avx2", "sse4.1", "default"))) void
SwapWordsReversed(const uint8_t* pSource, uint16_t* pFirst, uint64_t uiPixels, CPackedPixels::SExtremes& extremes)
{
    uint16_t usMin = extremes.usMin, usMax = extremes.usMax;
    for (uint64_t i = 0; i < uiPixels; ++i) {
        const uint16_t v = LoadBigEndian16(pSource + 2 * i);
        pFirst[uiPixels - 1 - i] = v;
        usMin = std::min(usMin, v);
        usMax = std::max(usMax, v);
    }
    extremes = {usMin, usMax};
}

}  // namespace

void CPackedPixels::CopyBigEndian16(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels, SExtremes& extremes)
{
    SwapWords(pSource, pOut, uiPixels, extremes);
}

void CPackedPixels::CopyBigEndian16Reversed(const uint8_t* pSource, uint16_t* pLast, uint64_t uiPixels,
                                            SExtremes& extremes)
{
    if (uiPixels == 0)
        return;
    SwapWordsReversed(pSource, pLast - (uiPixels - 1), uiPixels, extremes);
}
