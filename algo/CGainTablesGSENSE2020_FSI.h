// Gain tables of the front-side-illuminated GSENSE2020: 64 measured gains.
#pragma once

#include "algo/IDeviceGainTables.h"

// Adds no state of its own: the constructor registers the tables with the base class, and both
// overrides delegate to its helpers.
class CGainTablesGSENSE2020_FSI : public IDeviceGainTables {
public:
    CGainTablesGSENSE2020_FSI();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
    int32_t InitializeMergeSettings(CCameraNVMergeSettings* pSettings) override;
};
