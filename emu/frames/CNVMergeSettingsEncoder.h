// Builds the merge settings record a camera keeps at the start of its non-volatile
// storage, in the entry layouts of versions 1 to 4. A version outside 1..4 is
// written with the version 4 layout, so broken records can be produced on purpose.
#pragma once

#include <cstdint>
#include <vector>

class CNVMergeSettingsEncoder {
public:
    struct SElectronsPerCount {
        uint32_t uiDeviceIndex;
        double dblElectronsPerCount;  // stored times 10000
    };

    struct SMergeEntry {
        uint32_t uiMergeThreshold = 3800;  // version 4
        uint32_t uiValueX = 15752;         // versions 3, 4
        uint32_t uiValueY = 15670;         // versions 3, 4
        uint32_t uiHighIndex = 0;
        uint32_t uiLowIndex = 0;
        double dblGainRatio = 40.0;                     // versions 3, 4; version 2 default entries
        int32_t aiTemperature[3] = {-1000, 500, 2000};  // hundredths of a degree
        int32_t aiLineOffset[3] = {4800, 5000, 5200};
    };

    static constexpr uint32_t s_uiMagic = 0x4D657461;

    // Entry sizes of a version: gain-pair entries and default entries.
    static uint32_t GainPairEntrySize(uint32_t uiVersion);
    static uint32_t DefaultEntrySize(uint32_t uiVersion);

    // The record; m_uiBlockSize > 0 pads it with m_ucFill to a storage block.
    std::vector<uint8_t> Encode() const;

    uint32_t m_uiMagic = s_uiMagic;
    uint32_t m_uiVersion = 4;
    uint32_t m_uiLength = 0;  // 0: the size of the encoded record
    double m_dblScaleFactor1 = 1.1;
    double m_dblScaleFactor2 = 1.1;
    double m_dblDefaultGainRatio = 40.0;
    double m_dblFallbackGainRatio = 40.0;
    std::vector<SElectronsPerCount> m_aHigh;
    std::vector<SElectronsPerCount> m_aLow;
    std::vector<SMergeEntry> m_aGainPairs;
    std::vector<SMergeEntry> m_aDefaults;
    int32_t m_aiCountOverride[4] = {-1, -1, -1, -1};  // >= 0 replaces count A, B, C or D
    uint32_t m_uiBlockSize = 0;
    uint8_t m_ucFill = 0xFF;
};
