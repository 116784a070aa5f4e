#pragma once

#include <cstdint>
#include <memory>

#include "algo/CPackedPixels.h"

// Two-dimensional lookup table of the legacy HDR merge: row = high-gain value,
// column = low-gain value. The tables this library builds have a fixed shape
// (rows below the threshold are constant, every row above it repeats one row),
// so the table keeps one value per row plus that one shared row. A 16-bit
// table therefore costs 256 KiB instead of 8 GiB. Both live in one array,
// row values first, then the shared row, then a 0 for pairs outside the
// table, so that every lookup is a single load at a computed index.
class CMergeMappingArray {
public:
    CMergeMappingArray() = default;
    virtual ~CMergeMappingArray() = default;

    CMergeMappingArray(const CMergeMappingArray&) = delete;
    CMergeMappingArray& operator=(const CMergeMappingArray&) = delete;

    // Keeps the storage when both dimensions are unchanged; -1 when the
    // storage cannot be allocated (the table is then empty).
    int Create(uint32_t uiWidth, uint32_t uiHeight);
    void FreeAll();

    // Rows [0, uiFirstSharedRow) hold one value each; rows from
    // uiFirstSharedRow on repeat the shared row.
    void SetFirstSharedRow(uint32_t uiRow);
    void SetRowValue(uint32_t uiRow, uint16_t usValue);
    uint16_t* GetSharedRow() { return m_pTable ? m_pTable.get() + m_uiHeight : nullptr; }

    uint32_t GetWidth() const { return m_uiWidth; }
    uint32_t GetHeight() const { return m_uiHeight; }
    uint32_t GetFirstSharedRow() const { return m_uiFirstSharedRow; }

    // Value at [high][low]; 0 outside the table or without storage.
    uint16_t Get(uint32_t uiHigh, uint32_t uiLow) const
    {
        if (!m_pTable)
            return 0;
        return m_pTable[Index(uiHigh, uiLow)];
    }

    // Maps n pixel pairs in one pass, without branches on the pixel values.
    void Map(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t n) const;
    // The same with a given instruction set; every one gives the same plane.
    void Map(CPackedPixels::EIsa eIsa, const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t n) const;
    // Map that also adds every value it maps to pCounts (when given) while
    // the value is still in a register.
    void MapAndCount(CPackedPixels::EIsa eIsa, const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t n,
                     uint32_t* pCounts) const;

    // Where the value of [high][low] is kept in the one array.
    uint64_t Index(uint32_t uiHigh, uint32_t uiLow) const
    {
        const uint64_t uiInside = uiHigh < m_uiFirstSharedRow ? uiHigh : uint64_t(m_uiHeight) + uiLow;
        return uiHigh < m_uiHeight && uiLow < m_uiWidth ? uiInside : uint64_t(m_uiHeight) + m_uiWidth;
    }

private:
    uint32_t m_uiWidth = 0;
    uint32_t m_uiHeight = 0;
    uint32_t m_uiFirstSharedRow = 0;
    // m_uiHeight row values, m_uiWidth shared values, the outside 0 and one
    // word of padding for 32-bit vector loads of the last entry.
    std::unique_ptr<uint16_t[]> m_pTable;
};
