/*
 * Registers one gain table shared by both channels, but a separate DNE table for each, given as
 * constants. Register lookup uses the GSENSE400 register table.
 */
#include "algo/CGainTablesGSENSE400.h"

namespace {

// The second number is the device index, and gains don't rise with it: index 4 (1290) lies between
// index 0 (660) and index 1 (1850).
constexpr gain_value_t s_aGains[] = {
    {660, 0}, {1850, 1}, {2490, 2}, {3680, 3}, {1290, 4}, {3700, 5}, {4950, 6}, {7250, 7},
};

constexpr IDeviceGainTables::SDNEEntry s_aLowDNE[] = {
    {47.8469, 0}, {17.3611, 1}, {12.6904, 2}, {8.6059, 3}, {24.9377, 4}, {8.8652, 5}, {6.5789, 6}, {4.8544, 7},
};

constexpr IDeviceGainTables::SDNEEntry s_aHighDNE[] = {
    {7.5988, 0}, {2.5661, 1}, {1.7492, 2}, {1.0896, 3}, {3.7979, 4}, {1.1004, 5}, {0.8109, 6}, {0.5549, 7},
};

}  // namespace

CGainTablesGSENSE400::CGainTablesGSENSE400()
{
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains, std::size(s_aGains));
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains, std::size(s_aGains));
    MapDNEGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aLowDNE, std::size(s_aLowDNE));
    MapDNEGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aHighDNE, std::size(s_aHighDNE));
}

int32_t CGainTablesGSENSE400::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                          unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense400, eTable, puiReg, puiShift, puiMask);
}
