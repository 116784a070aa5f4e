#include "algo/CMergeMappingArray.h"

#include <immintrin.h>

#include "algo/CFrameStatistics.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// CMergeMappingArray::Index for eight pairs, built with compares and blends;
// unsigned compares as signed ones, the values being below 2^16.
__attribute__((target("avx2"))) inline __m256i Indices8(const CMergeMappingArray& t, const uint16_t* pHigh,
                                                        const uint16_t* pLow)
{
    const __m256i vHeight = _mm256_set1_epi32(int(t.GetHeight()));
    const __m256i h = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pHigh)));
    const __m256i l = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pLow)));
    const __m256i vRow = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(t.GetFirstSharedRow())), h);
    const __m256i vInside =
        _mm256_and_si256(_mm256_cmpgt_epi32(vHeight, h), _mm256_cmpgt_epi32(_mm256_set1_epi32(int(t.GetWidth())), l));
    const __m256i vIndex = _mm256_blendv_epi8(_mm256_add_epi32(vHeight, l), h, vRow);
    return _mm256_blendv_epi8(_mm256_set1_epi32(int(t.GetHeight() + t.GetWidth())), vIndex, vInside);
}

// Eight pairs per gather. A 32-bit gather at a 16-bit index reads the entry
// and the one after it (the table ends in a padding word); the low half is
// the value. Returns the pairs done, a multiple of 16.
__attribute__((target("avx2"))) uint64_t MapAvx2(const CMergeMappingArray& t, const uint16_t* pTable16,
                                                 const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                                                 uint64_t n)
{
    const __m256i vMask = _mm256_set1_epi32(0xFFFF);
    const int* pTable = reinterpret_cast<const int*>(pTable16);
    uint64_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i v0 = _mm256_i32gather_epi32(pTable, Indices8(t, pHigh + k, pLow + k), 2);
        const __m256i v1 = _mm256_i32gather_epi32(pTable, Indices8(t, pHigh + k + 8, pLow + k + 8), 2);
        const __m256i vPacked = _mm256_packus_epi32(_mm256_and_si256(v0, vMask), _mm256_and_si256(v1, vMask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + k), _mm256_permute4x64_epi64(vPacked, 0xD8));
    }
    return k;
}

// Tables of up to 2^16 entries (12-bit ones have 8,193): the indices of a
// block are built sixteen at a time in 16-bit lanes (unsigned compares as
// signed ones on values moved by 2^15), then looked up four at a time with
// plain loads, which this processor family does faster than gathers. Returns
// the pairs done, a multiple of the block. With pCounts each value looked
// up is counted too.
__attribute__((target("avx2"))) uint64_t MapSmallAvx2(const CMergeMappingArray& t, const uint16_t* pTable,
                                                      const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                                                      uint64_t n, uint32_t* pCounts)
{
    constexpr uint64_t kBlock = 256;
    const __m256i vBias = _mm256_set1_epi16(-32768);
    const __m256i vHeight = _mm256_set1_epi16(int16_t(t.GetHeight()));
    const __m256i vHeightBiased = _mm256_xor_si256(vHeight, vBias);
    const __m256i vWidthBiased = _mm256_xor_si256(_mm256_set1_epi16(int16_t(t.GetWidth())), vBias);
    const __m256i vSharedBiased = _mm256_xor_si256(_mm256_set1_epi16(int16_t(t.GetFirstSharedRow())), vBias);
    const __m256i vOutside = _mm256_set1_epi16(int16_t(t.GetHeight() + t.GetWidth()));
    alignas(32) uint16_t ausIndex[kBlock];
    uint64_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        for (uint64_t j = 0; j < kBlock; j += 16) {
            const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pHigh + k + j));
            const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pLow + k + j));
            const __m256i hb = _mm256_xor_si256(h, vBias);
            const __m256i vRow = _mm256_cmpgt_epi16(vSharedBiased, hb);
            const __m256i vInside = _mm256_and_si256(_mm256_cmpgt_epi16(vHeightBiased, hb),
                                                     _mm256_cmpgt_epi16(vWidthBiased, _mm256_xor_si256(l, vBias)));
            const __m256i vIndex = _mm256_blendv_epi8(_mm256_add_epi16(vHeight, l), h, vRow);
            _mm256_store_si256(reinterpret_cast<__m256i*>(ausIndex + j), _mm256_blendv_epi8(vOutside, vIndex, vInside));
        }
        for (uint64_t j = 0; j < kBlock; j += 4) {
            uint64_t q;
            std::memcpy(&q, ausIndex + j, sizeof(q));
            const uint16_t a = pTable[q & 0xFFFF], b = pTable[(q >> 16) & 0xFFFF], c = pTable[(q >> 32) & 0xFFFF],
                           d = pTable[q >> 48];
            const uint64_t r = uint64_t(a) | uint64_t(b) << 16 | uint64_t(c) << 32 | uint64_t(d) << 48;
            std::memcpy(pOut + k + j, &r, sizeof(r));
            if (pCounts) {
                ++pCounts[a];
                ++pCounts[b];
                ++pCounts[c];
                ++pCounts[d];
            }
        }
    }
    return k;
}

}  // namespace

int CMergeMappingArray::Create(uint32_t uiWidth, uint32_t uiHeight)
{
    if (m_pTable && uiWidth == m_uiWidth && uiHeight == m_uiHeight)
        return 0;
    FreeAll();
    if (uiWidth == 0 || uiHeight == 0)
        return -1;
    m_pTable.reset(new (std::nothrow) uint16_t[uint64_t(uiHeight) + uiWidth + 2]());
    if (!m_pTable)
        return -1;
    m_uiWidth = uiWidth;
    m_uiHeight = uiHeight;
    m_uiFirstSharedRow = uiHeight;
    return 0;
}

void CMergeMappingArray::FreeAll()
{
    m_pTable.reset();
    m_uiWidth = m_uiHeight = m_uiFirstSharedRow = 0;
}

void CMergeMappingArray::SetFirstSharedRow(uint32_t uiRow)
{
    m_uiFirstSharedRow = std::min(uiRow, m_uiHeight);
}

void CMergeMappingArray::SetRowValue(uint32_t uiRow, uint16_t usValue)
{
    if (m_pTable && uiRow < m_uiHeight)
        m_pTable[uiRow] = usValue;
}

void CMergeMappingArray::Map(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t n) const
{
    Map(CPackedPixels::BestIsa(), pLow, pHigh, pOut, n);
}

void CMergeMappingArray::Map(CPackedPixels::EIsa eIsa, const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                             uint64_t n) const
{
    MapAndCount(eIsa, pLow, pHigh, pOut, n, nullptr);
}

void CMergeMappingArray::MapAndCount(CPackedPixels::EIsa eIsa, const uint16_t* pLow, const uint16_t* pHigh,
                                     uint16_t* pOut, uint64_t n, uint32_t* pCounts) const
{
    if (!m_pTable) {
        std::fill(pOut, pOut + n, uint16_t(0));
        if (pCounts)
            pCounts[0] += uint32_t(n);
        return;
    }
    const uint16_t* pTable = m_pTable.get();
    uint64_t k = 0;
    // 16-bit pixels reach at most 2^16 rows and columns; the vector path
    // keeps its indices in 32-bit lanes and leaves counting to the end.
    if (eIsa == CPackedPixels::EIsa::Avx2 && uint64_t(m_uiWidth) + m_uiHeight < 65536) {
        k = MapSmallAvx2(*this, pTable, pLow, pHigh, pOut, n, pCounts);
    } else if (eIsa == CPackedPixels::EIsa::Avx2 && m_uiWidth <= 65536 && m_uiHeight <= 65536) {
        k = MapAvx2(*this, pTable, pLow, pHigh, pOut, n);
        if (pCounts)
            CFrameStatistics::CountValues(pOut, k, pCounts);
    }
    for (; k < n; ++k) {
        pOut[k] = pTable[Index(pHigh[k], pLow[k])];
        if (pCounts)
            ++pCounts[pOut[k]];
    }
}
