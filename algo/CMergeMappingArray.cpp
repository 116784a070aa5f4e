#include "CMergeMappingArray.h"

#include <algorithm>
#include <new>

int CMergeMappingArray::Create(uint32_t uiWidth, uint32_t uiHeight)
{
    if (m_pRowValue && uiWidth == m_uiWidth && uiHeight == m_uiHeight)
        return 0;
    FreeAll();
    if (uiWidth == 0 || uiHeight == 0)
        return -1;
    m_pRowValue.reset(new (std::nothrow) uint16_t[uiHeight]());
    m_pSharedRow.reset(new (std::nothrow) uint16_t[uiWidth]());
    m_pRowLookup.reset(new (std::nothrow) uint32_t[uint64_t(uiHeight) + 1]);
    m_pSharedLookup.reset(new (std::nothrow) uint32_t[uint64_t(uiWidth) + 1]);
    if (!m_pRowValue || !m_pSharedRow || !m_pRowLookup || !m_pSharedLookup) {
        FreeAll();
        return -1;
    }
    m_uiWidth = uiWidth;
    m_uiHeight = uiHeight;
    m_uiFirstSharedRow = uiHeight;
    m_bLookupValid = false;
    return 0;
}

void CMergeMappingArray::FreeAll()
{
    m_pRowValue.reset();
    m_pSharedRow.reset();
    m_pRowLookup.reset();
    m_pSharedLookup.reset();
    m_bLookupValid = false;
    m_uiWidth = m_uiHeight = m_uiFirstSharedRow = 0;
}

void CMergeMappingArray::SetFirstSharedRow(uint32_t uiRow)
{
    m_bLookupValid = false;
    m_uiFirstSharedRow = std::min(uiRow, m_uiHeight);
}

void CMergeMappingArray::SetRowValue(uint32_t uiRow, uint16_t usValue)
{
    m_bLookupValid = false;
    if (m_pRowValue && uiRow < m_uiHeight)
        m_pRowValue[uiRow] = usValue;
}

void CMergeMappingArray::BuildLookup() const
{
    std::fill(m_pRowLookup.get(), m_pRowLookup.get() + uint64_t(m_uiHeight) + 1, 0u);
    std::fill(m_pSharedLookup.get(), m_pSharedLookup.get() + uint64_t(m_uiWidth) + 1, 0u);
    for (uint32_t r = 0; r < m_uiFirstSharedRow; ++r)
        m_pRowLookup[r] = m_pRowValue[r];
    for (uint32_t c = 0; c < m_uiWidth; ++c)
        m_pSharedLookup[c] = m_pSharedRow[c];
    m_bLookupValid = true;
}

namespace {

// Branch-free: both lookups are made for every pixel and the result chosen,
// so the loop vectorises with gathers.
__attribute__((target_clones("avx2", "default"))) void MapRun(
    const uint16_t* __restrict pLow, const uint16_t* __restrict pHigh, uint16_t* __restrict pOut,
    uint64_t n, const uint32_t* __restrict pRow, const uint32_t* __restrict pShared, uint32_t uiW,
    uint32_t uiH, uint32_t uiK)
{
    for (uint64_t k = 0; k < n; ++k) {
        const uint32_t h = std::min<uint32_t>(pHigh[k], uiH);
        const uint32_t l = std::min<uint32_t>(pLow[k], uiW);
        const uint32_t r = pRow[h];
        const uint32_t s = pShared[l];
        const bool bShared = h >= uiK && h < uiH;
        const uint32_t v = bShared ? s : (l < uiW ? r : 0);
        pOut[k] = uint16_t(v);
    }
}

} // namespace

void CMergeMappingArray::Map(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                             uint64_t n) const
{
    if (!m_pRowValue) {
        std::fill(pOut, pOut + n, uint16_t(0));
        return;
    }
    if (!m_bLookupValid)
        BuildLookup();
    MapRun(pLow, pHigh, pOut, n, m_pRowLookup.get(), m_pSharedLookup.get(), m_uiWidth, m_uiHeight,
           m_uiFirstSharedRow);
}
