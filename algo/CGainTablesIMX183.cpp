/*
 * Registers four gains, 0 to 18000 in steps of 6000, for both channels with a default ratio of
 * 1.0, and answers register queries from the IMX183 register table.
 */
#include "algo/CGainTablesIMX183.h"

namespace {

constexpr gain_value_t s_aGains[] = {{0, 0}, {6000, 1}, {12000, 2}, {18000, 3}};

}  // namespace

CGainTablesIMX183::CGainTablesIMX183()
{
    m_dblDefaultGainRatio = 1.0;
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains, std::size(s_aGains));
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains, std::size(s_aGains));
}

int32_t CGainTablesIMX183::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                       unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsIMX183, eTable, puiReg, puiShift, puiMask);
}
