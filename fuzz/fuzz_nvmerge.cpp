// Camera merge settings parser on arbitrary bytes, then the gain tables of every
// calibrated sensor initialised from the result.
#include "algo/CCameraNVMergeSettings.h"
#include "algo/CDeviceGainTablesFactory.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    CCameraNVMergeSettings settings;
    settings.Initialize(pData, static_cast<unsigned int>(uiSize));
    if (settings.m_uiNumMergeEntries != settings.m_aMergeEntries.size())
        __builtin_trap();

    double dbl = 0;
    for (unsigned int i = 0; i < 64; ++i) {
        settings.GetNVElectronsPerCount(i, true, dbl);
        settings.GetNVElectronsPerCount(i, false, dbl);
    }
    for (uint32_t uiType : {0x1002020u, 0x1004040u, 0x1006060u}) {
        gain_type_info_t info{uiType, uiSize % 2 == 0};
        std::unique_ptr<IDeviceGainTables> pTables(CDeviceGainTablesFactory::IDeviceGainTables_Create(info, &settings));
        if (pTables)
            pTables->GetDNETableGainRatio(25, 62);
    }
    return 0;
}
