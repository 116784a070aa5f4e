// HDR calibration a camera keeps in its non-volatile storage: electrons per count
// of the gain indices of both channels and merge parameters per pair of gain
// indices. The record is untrusted: every count is checked against the bytes that
// hold it before anything is allocated or read.
#pragma once

#include "algo/kroalgo_types.h"

#include <cstdint>
#include <vector>

class CLog;

class CCameraNVMergeSettings {
public:
    static constexpr uint32_t s_uiMagic = 0x4D657461;
    static constexpr uint32_t s_uiMaxLength = 1024;

    CCameraNVMergeSettings();
    virtual ~CCameraNVMergeSettings();

    // Resets to defaults, then parses; always 0: missing or bad settings are logged.
    int32_t Initialize(const unsigned char* pData, unsigned int uiSize);
    void DoInitialize();
    bool GetNVElectronsPerCount(unsigned int uiDeviceIndex, bool bHigh, double& dblValue) const;

    void DoParseSettings(const unsigned char* pData, unsigned int uiSize);
    int32_t ParseSettings1(const unsigned char* pBody, unsigned int uiLength);
    int32_t ParseSettings2(const unsigned char* pBody, unsigned int uiLength);
    int32_t ParseSettings3(const unsigned char* pBody, unsigned int uiLength);
    int32_t ParseSettings4(const unsigned char* pBody, unsigned int uiLength);

    uint32_t m_uiMagic;
    uint32_t m_uiLength;
    uint32_t m_uiVersion;
    double m_dblScaleFactor1;
    double m_dblScaleFactor2;
    double m_dblDefaultGainRatio;    // fallback ratio of the merge settings
    double m_dblFallbackGainRatio;   // for pairs without any merge entry
    uint32_t m_uiNumHighEPC;         // count A
    uint32_t m_uiNumLowEPC;          // count B
    uint32_t m_uiNumMergeEntries;    // count C, always the size of m_aMergeEntries
    uint32_t m_uiNumDefaultEntries;  // count D
    std::vector<merge_line_offsets_t> m_aMergeEntries;
    std::vector<merge_line_offsets_t> m_aDefaultEntries;
    std::vector<electrons_per_count_t> m_aHighEPC;
    std::vector<electrons_per_count_t> m_aLowEPC;
    uint32_t m_uiMergeEntrySize;
    uint32_t m_uiDefaultEntrySize;

private:
    int32_t DoParseVersion(uint32_t uiVersion, const unsigned char* pBody, unsigned int uiLength);

    CLog* m_pLog;
};
