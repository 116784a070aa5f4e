/*
 * Turns a list of measured gains into one table per channel at compile time, pairing each gain
 * with its position as device index. The constructor registers both tables; register lookup and
 * merge settings go through the same base class helpers as other GSENSE parts.
 */
#include "algo/CGainTablesGSENSE2020_FSI.h"

#include <array>

namespace {

// Measured gains in device index order; indices 9 (127) and 16 (1818) are out of
// the rising order of their neighbours.
constexpr uint32_t s_auiLowGains[64] = {
    316,  458,   501,   684,   862,   985,   990,   1083,  1228,  127,   1364,  1777,  1943,  2126,  2454,  2676,
    1818, 2990,  3352,  3548,  3806,  3878,  4068,  4320,  4442,  4446,  4724,  4802,  4842,  4976,  5292,  5334,
    6408, 6536,  6892,  6924,  7002,  7060,  7174,  7418,  7564,  7564,  7686,  7836,  8394,  8662,  9208,  9404,
    9910, 10154, 10260, 10300, 10658, 10816, 11082, 11630, 13558, 14620, 15132, 16180, 19674, 20680, 21180, 22180,
};

// The high-gain table differs from the low-gain one in entry 41 only.
constexpr std::array<gain_value_t, 64> MakeGainTable(bool bHigh)
{
    // The position in s_auiLowGains becomes the index, so sorting or inserting values there would
    // pair gains with the wrong device index.
    std::array<gain_value_t, 64> a{};
    for (unsigned int i = 0; i < a.size(); ++i)
        a[i] = {s_auiLowGains[i], i};
    // Entries 40 and 41 are both 7564 in the low table; here 41 becomes 7565, so the two gains
    // differ in the high table.
    if (bHigh)
        a[41].uiValue = 7565;
    return a;
}

constexpr std::array<gain_value_t, 64> s_aLowGains = MakeGainTable(false);
constexpr std::array<gain_value_t, 64> s_aHighGains = MakeGainTable(true);

}  // namespace

CGainTablesGSENSE2020_FSI::CGainTablesGSENSE2020_FSI()
{
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aLowGains.data(), s_aLowGains.size());
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aHighGains.data(), s_aHighGains.size());
    MapDNEFromGainTables();
}

int32_t CGainTablesGSENSE2020_FSI::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                               unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense, eTable, puiReg, puiShift, puiMask);
}

int32_t CGainTablesGSENSE2020_FSI::InitializeMergeSettings(CCameraNVMergeSettings* pSettings)
{
    return DoInitializeGSenseCurve(pSettings);
}
