// Creates the gain tables of a sensor variant.
#pragma once

#include "algo/IDeviceGainTables.h"

class CDeviceGainTablesFactory {
public:
    // The caller owns the result; null only when memory runs out. Settings may be null.
    static IDeviceGainTables* IDeviceGainTables_Create(const gain_type_info_t& info, CCameraNVMergeSettings* pSettings);
};
