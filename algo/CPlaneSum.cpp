#include "algo/CPlaneSum.h"

#include <algorithm>
#include <new>

namespace {

template <class T>
std::unique_ptr<T[]> Zeroed(uint64_t n)
{
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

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
    m_pNarrow = Zeroed<uint16_t>(ullPixels);
    m_pWide = Zeroed<uint32_t>(ullPixels);
    m_pNarrowBound = Zeroed<uint32_t>((ullPixels + s_uiBlock - 1) / s_uiBlock);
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
    ullCount = std::min(ullCount, m_ullPixels);
    for (uint64_t ullFirst = 0, b = 0; ullFirst < ullCount; ullFirst += s_uiBlock, ++b) {
        const uint32_t n = uint32_t(std::min<uint64_t>(s_uiBlock, ullCount - ullFirst));
        const uint32_t uiMax = BlockMaximum(pPlane + ullFirst, n);
        uint32_t& uiBound = m_pNarrowBound[b];
        if (uiBound + uiMax > UINT16_MAX) {
            // A short last block moves the sums the plane does not reach too.
            MoveNarrow(m_pWide.get() + ullFirst, m_pNarrow.get() + ullFirst,
                       uint32_t(std::min<uint64_t>(s_uiBlock, m_ullPixels - ullFirst)));
            uiBound = 0;
        }
        AddNarrow(m_pNarrow.get() + ullFirst, pPlane + ullFirst, n);
        uiBound += uiMax;
    }
}
