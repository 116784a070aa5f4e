/*
 * Builds an evenly spaced gain table at compile time and registers it for both channels. Register
 * lookup and merge settings are passed on to base class helpers with the GSENSE register table.
 */
#include "algo/CGainTablesGSENSE2020_BSI.h"

#include <array>

namespace {

constexpr std::array<gain_value_t, 26> MakeGainTable()
{
    std::array<gain_value_t, 26> a{};
    // Index 0 gives 1000 and index 25 gives 13500, so gains are in thousandths.
    for (unsigned int i = 0; i < a.size(); ++i)
        a[i] = {1000 + 500 * i, i};
    return a;
}

constexpr std::array<gain_value_t, 26> s_aGains = MakeGainTable();

}  // namespace

CGainTablesGSENSE2020_BSI::CGainTablesGSENSE2020_BSI()
{
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains.data(), s_aGains.size());
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains.data(), s_aGains.size());
    MapDNEFromGainTables();
}

int32_t CGainTablesGSENSE2020_BSI::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                               unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense, eTable, puiReg, puiShift, puiMask);
}

int32_t CGainTablesGSENSE2020_BSI::InitializeMergeSettings(CCameraNVMergeSettings* pSettings)
{
    return DoInitializeGSenseCurve(pSettings);
}
