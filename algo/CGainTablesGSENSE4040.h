// Gain tables of the GSENSE4040 sensor: 58 gains over device indices 0 to 63.
#pragma once

#include "algo/IDeviceGainTables.h"

#include <array>

class CGainTablesGSENSE4040 : public IDeviceGainTables {
public:
    CGainTablesGSENSE4040();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
    int32_t InitializeMergeSettings(CCameraNVMergeSettings* pSettings) override;

    static constexpr unsigned int s_uiEntries = 58;

    // Device indices 0..63 without 7, 17, 27, 37, 47 and 57; even indices d hold
    // 1000 + 250 d, odd ones 300 + 100 d.
    static constexpr std::array<gain_value_t, s_uiEntries> MakeGainTable()
    {
        std::array<gain_value_t, s_uiEntries> a{};
        unsigned int n = 0;
        for (unsigned int d = 0; d < 64; ++d) {
            if (d % 10 == 7)
                continue;
            a[n++] = {d % 2 == 0 ? 1000 + 250 * d : 300 + 100 * d, d};
        }
        return a;
    }
};
