// Gain tables of sensors without selectable gains (the CCD family and unknown types).
#pragma once

#include "algo/IDeviceGainTables.h"

class CGainTablesGeneric : public IDeviceGainTables {
public:
    CGainTablesGeneric();
    int32_t GetGainRegs(OSTXGAINTABLE eTable, unsigned int* puiReg, unsigned int* puiShift,
                        unsigned int* puiMask) override;
};
