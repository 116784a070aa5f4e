// Gain tables of one sensor: the selectable gains of the low-gain and high-gain
// channels, where their index goes in the gain registers, and the electrons per
// count of every gain index (the DNE tables). The DNE tables belong to the instance,
// so one camera's calibration never leaks into another's tables.
#pragma once

#include "algo/kroalgo_types.h"
#include "ostrix.h"

#include <cstdint>
#include <iterator>
#include <vector>

class CCameraNVMergeSettings;

class IDeviceGainTables {
public:
    struct SDNEEntry {
        double dblElectronsPerCount;
        uint32_t uiDeviceIndex;
    };

    virtual ~IDeviceGainTables();
    virtual int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                unsigned int* puiMask) = 0;
    virtual int32_t GetNumEntries(OSTXGAINTABLE eTable);
    virtual int32_t GetTable(OSTXGAINTABLE eTable, gain_value_t* pOut, unsigned int uiCapacity, bool bSorted);
    virtual unsigned int GetTableIndexFromDeviceIndex(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex);
    virtual double GetDNETableGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex);
    virtual double GetDNETableValue(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex);
    virtual unsigned int GetDNETableDeviceIndex(OSTXGAINTABLE eTable, unsigned int uiPosition);
    virtual int32_t GetDNETableNumEntries(OSTXGAINTABLE eTable);
    virtual int32_t InitializeMergeSettings(CCameraNVMergeSettings* pSettings);

    double GetDefaultGainRatio() const { return m_dblDefaultGainRatio; }

protected:
    struct SGainRegField {
        unsigned int uiReg;
        unsigned int uiShift;
        unsigned int uiMask;
    };

    // Register fields of the gain index, low-gain channel first.
    static constexpr SGainRegField s_aRegsGSense[2] = {{3, 14, 0xFC000}, {163, 19, 0x1F80000}};
    static constexpr SGainRegField s_aRegsGSense400[2] = {{7, 18, 0x1C0000}, {7, 15, 0x38000}};
    static constexpr SGainRegField s_aRegsIMX183[2] = {{17, 24, 0x3000000}, {17, 24, 0x3000000}};

    // Built-in calibration curve of GSENSE2020 and GSENSE4040, for both channels.
    static constexpr electrons_per_count_t s_aGSenseCurve[] = {
        {25, 18.6916}, {49, 10.0}, {63, 8.0}, {50, 1.0}, {52, 4.0}, {62, 0.8194},
    };

    IDeviceGainTables() = default;

    static bool IsValidTable(OSTXGAINTABLE eTable) { return static_cast<unsigned int>(eTable) < 2; }
    static int32_t DoGetGainRegs(const SGainRegField (&aRegs)[2], OSTXGAINTABLE eTable, unsigned int* puiReg,
                                 unsigned int* puiShift, unsigned int* puiMask);
    static bool CurveEVPerCount(unsigned int uiIndex, const electrons_per_count_t* pCurve, unsigned int uiCount,
                                double& dblValue);

    int32_t MapGainTable(OSTXGAINTABLE eTable, const gain_value_t* pTable, unsigned int uiCount);
    int32_t MapDNEGainTable(OSTXGAINTABLE eTable, const SDNEEntry* pEntries, unsigned int uiCount);
    // DNE tables that start as gain value / 1000 for every gain entry.
    void MapDNEFromGainTables();
    // Fills both DNE tables from the camera settings, then the curves, then the defaults.
    int32_t DoInitializeMergeSettings(CCameraNVMergeSettings* pSettings, const electrons_per_count_t* pLowCurve,
                                      unsigned int uiLowCount, const electrons_per_count_t* pHighCurve,
                                      unsigned int uiHighCount, double dblLowDefault, double dblHighDefault);
    // The same with the GSENSE2020 / GSENSE4040 curve and defaults.
    int32_t DoInitializeGSenseCurve(CCameraNVMergeSettings* pSettings)
    {
        return DoInitializeMergeSettings(pSettings, s_aGSenseCurve, std::size(s_aGSenseCurve), s_aGSenseCurve,
                                         std::size(s_aGSenseCurve), 18.6916, 0.8194);
    }
    static void CopyTable(gain_value_t* pOut, const gain_value_t* pIn, unsigned int uiCount);
    void FreeTables();

    double m_dblDefaultGainRatio = 40.0;
    const gain_value_t* m_apGainTable[2] = {nullptr, nullptr};
    std::vector<gain_value_t> m_aSortedTable[2];
    unsigned int m_auiEntries[2] = {0, 0};
    std::vector<SDNEEntry> m_aDNETable[2];
};
