// Gain tables of the back-side-illuminated GSENSE2020: gains 1.0 to 13.5 in steps of 0.5.
#pragma once

#include "algo/IDeviceGainTables.h"

class CGainTablesGSENSE2020_BSI : public IDeviceGainTables {
public:
    CGainTablesGSENSE2020_BSI();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
    int32_t InitializeMergeSettings(CCameraNVMergeSettings* pSettings) override;
};
