#pragma once

#include <cstdint>
#include <memory>

// Two-dimensional lookup table of the legacy HDR merge: row = high-gain value,
// column = low-gain value. The tables this library builds have a fixed shape
// (rows below the threshold are constant, every row above it repeats one row),
// so the table keeps one value per row plus that one shared row. A 16-bit
// table therefore costs 256 KiB instead of 8 GiB, and a lookup touches two
// small arrays that stay in cache.
class CMergeMappingArray
{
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
    uint16_t* GetSharedRow() { return m_pSharedRow.get(); }

    uint32_t GetWidth() const { return m_uiWidth; }
    uint32_t GetHeight() const { return m_uiHeight; }

    // Value at [high][low]; 0 outside the table or without storage.
    uint16_t Get(uint32_t uiHigh, uint32_t uiLow) const
    {
        if (uiHigh >= m_uiHeight || uiLow >= m_uiWidth || !m_pRowValue)
            return 0;
        return uiHigh < m_uiFirstSharedRow ? m_pRowValue[uiHigh] : m_pSharedRow[uiLow];
    }

    // Maps n pixel pairs in one pass; both tables stay in L1/L2 (on the
    // processors measured, this scalar loop beats vector gathers).
    void Map(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t n) const;

private:
    uint32_t m_uiWidth = 0;
    uint32_t m_uiHeight = 0;
    uint32_t m_uiFirstSharedRow = 0;
    std::unique_ptr<uint16_t[]> m_pRowValue;  // one value per row
    std::unique_ptr<uint16_t[]> m_pSharedRow; // m_uiWidth values
};
