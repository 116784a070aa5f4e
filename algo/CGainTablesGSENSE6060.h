// Gain tables of the GSENSE6060 sensor: the GSENSE4040 gains in ascending order.
#pragma once

#include "algo/IDeviceGainTables.h"

class CGainTablesGSENSE6060 : public IDeviceGainTables {
public:
    CGainTablesGSENSE6060();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
    int32_t InitializeMergeSettings(CCameraNVMergeSettings* pSettings) override;
};
