// Gain tables of the IMX183 sensor: four gains and no electrons-per-count tables.
#pragma once

#include "algo/IDeviceGainTables.h"

class CGainTablesIMX183 : public IDeviceGainTables {
public:
    CGainTablesIMX183();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
};
