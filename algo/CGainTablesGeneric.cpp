/*
 * Registers a single gain entry, value 1000 at device index 0, for both channels with a default
 * ratio of 1.0, and answers register queries from the GSENSE400 register table.
 */
#include "algo/CGainTablesGeneric.h"

namespace {

constexpr gain_value_t s_aGains[] = {{1000, 0}};

}  // namespace

CGainTablesGeneric::CGainTablesGeneric()
{
    m_dblDefaultGainRatio = 1.0;
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains, std::size(s_aGains));
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains, std::size(s_aGains));
}

int32_t CGainTablesGeneric::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                        unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense400, eTable, puiReg, puiShift, puiMask);
}
