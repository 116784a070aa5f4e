/*
 * Registers one compile-time table of 58 gains for both channels and leaves the register lookup
 * and the merge settings to helpers inherited from the base class.
 */
#include "algo/CGainTablesGSENSE4040.h"

namespace {

constexpr std::array<gain_value_t, CGainTablesGSENSE4040::s_uiEntries> s_aGains =
    CGainTablesGSENSE4040::MakeGainTable();

}  // namespace

CGainTablesGSENSE4040::CGainTablesGSENSE4040()
{
    // Both channels share s_aGains, whose static storage keeps the registered pointers valid.
    MapGainTable(OSTX_GAIN_TABLE_LOW_CHANNEL, s_aGains.data(), s_aGains.size());
    MapGainTable(OSTX_GAIN_TABLE_HIGH_CHANNEL, s_aGains.data(), s_aGains.size());
    MapDNEFromGainTables();
}

int32_t CGainTablesGSENSE4040::GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                                           unsigned int* puiMask)
{
    return DoGetGainRegs(s_aRegsGSense, eTable, puiReg, puiShift, puiMask);
}

int32_t CGainTablesGSENSE4040::InitializeMergeSettings(CCameraNVMergeSettings* pSettings)
{
    return DoInitializeGSenseCurve(pSettings);
}
