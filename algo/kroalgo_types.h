// Calibration records shared by the gain tables, the camera merge settings and the
// merge algorithms.
#pragma once

#include <cstdint>

// Identifies the sensor variant to the gain table factory and the algorithm facade.
struct gain_type_info_t {
    uint32_t uiDeviceType;  // OSTXDEVICETYPE
    bool bBackSideIlluminated;
};

// Conversion factor of one gain index.
struct electrons_per_count_t {
    uint32_t uiDeviceIndex;
    double dblElectronsPerCount;
};

// One set of merge parameters for a pair of gain indices; members an entry format
// does not carry keep these defaults.
struct merge_line_offsets_t {
    double adblTemperature[3] = {-10.0, 5.0, 20.0};  // degrees Celsius
    uint32_t uiMergeThreshold = 3800;
    uint32_t uiValueX = 15752;
    uint32_t uiValueY = 15670;
    uint32_t uiHighGainIndex = 0;
    uint32_t uiLowGainIndex = 0;
    double dblGainRatio = 40.0;
    int32_t aiLineOffset[3] = {4800, 5000, 5200};  // at the three temperatures
};
