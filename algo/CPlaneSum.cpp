#include "algo/CPlaneSum.h"

#include "algo/LargeBuffers.h"

#include <algorithm>

namespace {

// One block at a time: it is read from memory for its maximum and added from
// the first-level cache.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) uint16_t
BlockMaximum(const uint16_t* __restrict pPlane, uint32_t n)
{
    uint16_t usMax = 0;
    for (uint32_t i = 0; i < n; ++i)
        usMax = std::max(usMax, pPlane[i]);
    return usMax;
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
AddNarrow(uint16_t* __restrict pNarrow, const uint16_t* __restrict pPlane, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        pNarrow[i] = uint16_t(pNarrow[i] + pPlane[i]);
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void
MoveNarrow(uint32_t* __restrict pWide, uint16_t* __restrict pNarrow, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        pWide[i] += pNarrow[i];
        pNarrow[i] = 0;
    }
}

}  // namespace

bool CPlaneSum::Allocate(uint64_t ullPixels)
{
    Free();
    m_pNarrow = ZeroedArray<uint16_t>(ullPixels);
    m_pWide = ZeroedArray<uint32_t>(ullPixels);
    m_pNarrowBound = ZeroedArray<uint32_t>((ullPixels + s_uiBlock - 1) / s_uiBlock);
    if (!m_pNarrow || !m_pWide || !m_pNarrowBound) {
        Free();
        return false;
    }
    m_ullPixels = ullPixels;
    return true;
}

void CPlaneSum::Free()
{
    m_pNarrow.reset();
    m_pWide.reset();
    m_pNarrowBound.reset();
    m_ullPixels = 0;
}

void CPlaneSum::Clear()
{
    if (!IsAllocated())
        return;
    std::fill(m_pNarrow.get(), m_pNarrow.get() + m_ullPixels, uint16_t(0));
    std::fill(m_pWide.get(), m_pWide.get() + m_ullPixels, 0u);
    std::fill(m_pNarrowBound.get(), m_pNarrowBound.get() + (m_ullPixels + s_uiBlock - 1) / s_uiBlock, 0u);
}

void CPlaneSum::Add(const uint16_t* pPlane, uint64_t ullCount)
{
    BeginPlane();
    AddRange(pPlane, 0, ullCount);
}

void CPlaneSum::BeginPlane()
{
    m_ullOpenBlock = UINT64_MAX;
    m_uiOpenMax = 0;
}

void CPlaneSum::AddRange(const uint16_t* pValues, uint64_t ullFirst, uint64_t ullCount)
{
    const uint64_t ullEnd = std::min(ullFirst + ullCount, m_ullPixels);
    for (uint64_t i = ullFirst; i < ullEnd;) {
        const uint64_t b = i / s_uiBlock;
        const uint64_t ullBlockFirst = b * s_uiBlock;
        const uint32_t n = uint32_t(std::min(ullEnd, ullBlockFirst + s_uiBlock) - i);
        const uint32_t uiMax = BlockMaximum(pValues + (i - ullFirst), n);
        // The bound holds this plane's largest value so far in the block;
        // it grows by what this range adds to that.
        uint32_t uiPlaneMax = b == m_ullOpenBlock ? m_uiOpenMax : 0;
        uint32_t& uiBound = m_pNarrowBound[b];
        uint32_t uiOthers = uiBound - uiPlaneMax;
        if (uiOthers + std::max(uiPlaneMax, uiMax) > UINT16_MAX) {
            // A short last block moves the sums the plane does not reach too.
            MoveNarrow(m_pWide.get() + ullBlockFirst, m_pNarrow.get() + ullBlockFirst,
                       uint32_t(std::min<uint64_t>(s_uiBlock, m_ullPixels - ullBlockFirst)));
            uiOthers = 0;
            uiPlaneMax = 0;
        }
        // Ranges come faster than the memory streams the sums unasked: the
        // sums of a range as long as this one after it are fetched now
        // (only a hint, never a fault, hence an integer address).
        const uintptr_t uiAhead = uintptr_t(m_pNarrow.get() + i + ullCount);
        for (uint64_t ullByte = 0; ullByte < 2 * uint64_t(n); ullByte += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(uiAhead + ullByte), 1);
        AddNarrow(m_pNarrow.get() + i, pValues + (i - ullFirst), n);
        uiPlaneMax = std::max(uiPlaneMax, uiMax);
        uiBound = uiOthers + uiPlaneMax;
        m_ullOpenBlock = b;
        m_uiOpenMax = uiPlaneMax;
        i += n;
    }
}
