#pragma once

#include "algo/CCameraNVMergeSettings.h"
#include "algo/CMergeMappingArray.h"
#include "algo/IDeviceGainTables.h"
#include "algo/kroalgo_types.h"

#include <cstdint>
#include <memory>
#include <vector>

// Parameters of the legacy HDR merge for every pair of low-gain and
// high-gain settings of one camera, taken from its stored calibration or
// derived from its gain tables, and the mapping table built from them.
class CMergeSettings {
public:
    static constexpr double s_dblDefaultGainRatio = 40.0;
    static constexpr uint32_t s_uiMaxMappingBits = 16;

    CMergeSettings();
    virtual ~CMergeSettings();

    CMergeSettings(const CMergeSettings&) = delete;
    CMergeSettings& operator=(const CMergeSettings&) = delete;

    // -1 when memory runs out (the settings then fall back as without tables).
    int Initialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pSettings);
    void DoInitialize();

    double GetGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex) const;
    // Entry of the per-pair table; null when there is no table. The entry
    // stays valid until the next call or Initialize.
    const merge_line_offsets_t* GetGainOffsetPair(unsigned int uiLowIndex, unsigned int uiHighIndex) const;
    double GetGainOffsetPairGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex) const;
    // -1 when there is no per-pair table.
    int CalculateMergeParams(unsigned int uiLowIndex, unsigned int uiHighIndex, double dblTemperature, double& dblRatio,
                             int& iOffset, unsigned int& uiThreshold) const;
    double GetADUValue(unsigned int uiHighIndex) const;
    // The mapping table for these inputs, or null when it cannot be built
    // (bit depth outside 1..16, no per-pair table, no memory).
    CMergeMappingArray* GenerateMergeMappingArrays(unsigned int uiBits, unsigned int uiLowIndex,
                                                   unsigned int uiHighIndex, double dblTemperature);

    static int FindCameraMergeLineOffsetIndex(const merge_line_offsets_t* pEntries, unsigned int uiCount,
                                              unsigned int uiLowIndex, unsigned int uiHighIndex);

    // Sizes the per-pair table (its entries are made when asked for).
    int AllocateGainOffsetPairs(unsigned int uiLowCount, unsigned int uiHighCount);
    void FreeGainOffsetPairs();
    void FreeAll();

    bool HasGainOffsetPairs() const { return m_uiLowCount != 0; }

private:
    // The entry of the pair at these table positions.
    merge_line_offsets_t MakeGainOffsetPair(unsigned int uiLow, unsigned int uiHigh) const;

    double m_dblADUScale;
    double m_dblDefaultGainRatio;
    // The table is not stored: it has an entry for every two gain settings
    // and a frame uses one, so an entry is made when asked for, from the
    // gain tables and a copy of the camera's calibration taken at Initialize.
    uint32_t m_uiLowCount;
    uint32_t m_uiHighCount;
    bool m_bCalibration;
    std::vector<merge_line_offsets_t> m_aCalibratedPairs;
    std::vector<merge_line_offsets_t> m_aDefaultPair;  // none or the camera's first default entry
    double m_dblFallbackGainRatio;
    mutable merge_line_offsets_t m_Pair;
    CMergeMappingArray m_MappingArray;
    std::unique_ptr<IDeviceGainTables> m_pGainTables;

    // Inputs of the table in m_MappingArray, so an unchanged frame setting
    // reuses it.
    bool m_bMappingValid;
    uint32_t m_uiMappingBits;
    double m_dblMappingRatio;
    int m_iMappingOffset;
    uint32_t m_uiMappingThreshold;
    double m_dblMappingADU;
};
