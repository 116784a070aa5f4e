// Holder and parser of the camera's capabilities record and binning table.
// Every length in them comes from the camera and is checked against what the
// record and this holder can take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ostrix.h"

class IDeviceGainTables;

class CCamCapabilities {
public:
    static constexpr uint32_t kMaxRecordBytes = 4096;
    static constexpr uint32_t kMaxBinningTableBytes = 4096;
    static constexpr int32_t kParsedVersion1 = 58;
    static constexpr int32_t kParsedVersion2 = 74;
    static constexpr uint32_t kOldMetaDataSize = 156;
    static constexpr uint32_t kAnyBinning = 0xFFFFFFFF;

    CCamCapabilities();

    // Capacity of the raw buffer after the call; smaller than uiLength when
    // the length is refused.
    uint32_t SetCapBufferSize(uint32_t uiLength);
    int32_t ParseBuffer(camera_capabilities_t* pOut, uint32_t uiReceived);
    uint32_t SetBinningTableBufferSize();
    bool CapValidateBinning(uint32_t uiH, uint32_t uiV) const;
    void CapAdjustGainTableSize(IDeviceGainTables* pTables);
    int32_t CopyTo(camera_capabilities_t* pOut, uint32_t* puiLength) const;

    uint8_t* GetRawBuffer() { return m_vRaw.data(); }
    uint8_t* GetBinningTable() { return m_vBinningTable.empty() ? nullptr : m_vBinningTable.data(); }
    // The table as held: empty when the camera has none or its size was refused.
    std::span<const uint8_t> GetBinningTableBytes() const { return m_vBinningTable; }
    const camera_capabilities_t& GetRecord() const { return m_record; }
    uint32_t GetDeviceType() const { return m_record.uiDeviceType; }

private:
    std::vector<uint8_t> m_vRaw;
    uint32_t m_uiValidLength = 0;
    std::vector<uint8_t> m_vBinningTable;
    camera_capabilities_t m_record{};
};
