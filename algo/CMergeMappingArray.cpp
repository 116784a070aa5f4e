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
    if (!m_pRowValue || !m_pSharedRow) {
        FreeAll();
        return -1;
    }
    m_uiWidth = uiWidth;
    m_uiHeight = uiHeight;
    m_uiFirstSharedRow = uiHeight;
    return 0;
}

void CMergeMappingArray::FreeAll()
{
    m_pRowValue.reset();
    m_pSharedRow.reset();
    m_uiWidth = m_uiHeight = m_uiFirstSharedRow = 0;
}

void CMergeMappingArray::SetFirstSharedRow(uint32_t uiRow)
{
    m_uiFirstSharedRow = std::min(uiRow, m_uiHeight);
}

void CMergeMappingArray::SetRowValue(uint32_t uiRow, uint16_t usValue)
{
    if (m_pRowValue && uiRow < m_uiHeight)
        m_pRowValue[uiRow] = usValue;
}

void CMergeMappingArray::Map(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                             uint64_t n) const
{
    if (!m_pRowValue) {
        std::fill(pOut, pOut + n, uint16_t(0));
        return;
    }
    const uint16_t* pRow = m_pRowValue.get();
    const uint16_t* pShared = m_pSharedRow.get();
    const uint32_t uiW = m_uiWidth, uiH = m_uiHeight, uiK = m_uiFirstSharedRow;
    for (uint64_t k = 0; k < n; ++k) {
        const uint32_t h = pHigh[k], l = pLow[k];
        uint16_t v = 0;
        if (h < uiH && l < uiW)
            v = h < uiK ? pRow[h] : pShared[l];
        pOut[k] = v;
    }
}
