/*
 * Takes the GSENSE4040 gains, sorts and renumbers them at compile time, and registers the result
 * for both channels. Merge settings come from one curve per channel.
 */
#include "algo/CGainTablesGSENSE6060.h"

#include "algo/CGainTablesGSENSE4040.h"

#include <algorithm>

namespace {

// The GSENSE4040 gain values in ascending order, device index = position.
constexpr std::array<gain_value_t, CGainTablesGSENSE4040::s_uiEntries> MakeGainTable()
{
    std::array<gain_value_t, CGainTablesGSENSE4040::s_uiEntries> a = CGainTablesGSENSE4040::MakeGainTable();
    // No two values are equal, so the unstable sort still gives one fixed order.
    std::sort(a.begin(), a.end(), [](const gain_value_t& x, const gain_value_t& y) { return x.uiValue < y.uiValue; });
    // Must follow the sort: gain 1000 had device index 0 and gets 3, behind 400, 600 and 800.
    for (unsigned int i = 0; i < a.size(); ++i)
        a[i].uiDeviceIndex = i;
    return a;
}

constexpr std::array<gain_value_t, CGainTablesGSENSE4040::s_uiEntries> s_aGains = MakeGainTable();

// The curves differ in their last entry alone, 35.714 here against 2.494 for the high channel.
constexpr electrons_per_count_t s_aLowCurve[] = {{3, 12.5}, {21, 3.226}, {33, 2.174}, {37, 35.714}};
constexpr electrons_per_count_t s_aHighCurve[] = {{3, 12.5}, {21, 3.226}, {33, 2.174}, {37, 2.494}};

}  // namespace

CGainTablesGSENSE6060::CGainTablesGSENSE6060()
{
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains.data(), s_aGains.size());
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains.data(), s_aGains.size());
    MapDNEFromGainTables();
}

int32_t CGainTablesGSENSE6060::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                           unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense, eTable, puiReg, puiShift, puiMask);
}

int32_t CGainTablesGSENSE6060::InitializeMergeSettings(CCameraNVMergeSettings* pSettings)
{
    return DoInitializeMergeSettings(pSettings, s_aLowCurve, std::size(s_aLowCurve), s_aHighCurve,
                                     std::size(s_aHighCurve), 12.5, 2.494);
}
