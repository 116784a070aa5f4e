// Gain tables of the GSENSE400 sensor: eight gains, fixed electrons per count.
#pragma once

#include "algo/IDeviceGainTables.h"

class CGainTablesGSENSE400 : public IDeviceGainTables {
public:
    CGainTablesGSENSE400();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
};
