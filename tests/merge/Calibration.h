#pragma once

// Camera calibration records for the merge settings tests.

#include "algo/CCameraNVMergeSettings.h"
#include "algo/CMergeSettings.h"
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include <vector>

inline constexpr gain_type_info_t kG2020Fsi{0x01002020, false};
inline constexpr gain_type_info_t kG2020Bsi{0x01002020, true};

// Camera calibration for GSENSE2020 BSI: pair (3, 5) with ratio 20 and line
// offsets o0, o1, o2 at -10, 5 and 20 degrees; high-gain index 5 converts at
// 1 electron per count, so the table's ADU factor e is 1.
inline std::vector<uint8_t> Calibration(int o0, int o1, int o2, double ratio = 20.0)
{
    CNVMergeSettingsEncoder enc;
    enc.m_uiVersion = 4;
    enc.m_aHigh = {{5, 1.0}};
    CNVMergeSettingsEncoder::SMergeEntry entry;
    entry.uiLowIndex = 3;
    entry.uiHighIndex = 5;
    entry.dblGainRatio = ratio;
    entry.aiLineOffset[0] = o0;
    entry.aiLineOffset[1] = o1;
    entry.aiLineOffset[2] = o2;
    enc.m_aGainPairs = {entry};
    return enc.Encode();
}

struct CalibratedSettings {
    CCameraNVMergeSettings nv;
    CMergeSettings settings;
    CalibratedSettings(int o0, int o1, int o2)
    {
        std::vector<uint8_t> rec = Calibration(o0, o1, o2);
        nv.Initialize(rec.data(), unsigned(rec.size()));
        gain_type_info_t type = kG2020Bsi;
        settings.Initialize(type, &nv);
    }
};
