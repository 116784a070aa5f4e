/*
 * Chooses the gain table class by device type, and for the GSENSE2020 also by the illuminated
 * side, then hands the object over as a raw pointer. The GSENSE2020, GSENSE4040 and GSENSE6060
 * tables also receive the camera's stored merge settings before they are returned.
 */
#include "algo/CDeviceGainTablesFactory.h"

#include "algo/CGainTablesGSENSE2020_BSI.h"
#include "algo/CGainTablesGSENSE2020_FSI.h"
#include "algo/CGainTablesGSENSE400.h"
#include "algo/CGainTablesGSENSE4040.h"
#include "algo/CGainTablesGSENSE6060.h"
#include "algo/CGainTablesGeneric.h"
#include "algo/CGainTablesIMX183.h"

#include <memory>
#include <new>

IDeviceGainTables* CDeviceGainTablesFactory::IDeviceGainTables_Create(const gain_type_info_t& info,
                                                                      CCameraNVMergeSettings* pSettings)
{
    try {
        std::unique_ptr<IDeviceGainTables> p;
        bool bCalibrated = true;
        switch (info.uiDeviceType) {
        case OSTXDEV_GSENSE400:
            p = std::make_unique<CGainTablesGSENSE400>();
            bCalibrated = false;
            break;
        case OSTXDEV_GSENSE2020:
            if (info.bBackSideIlluminated)
                p = std::make_unique<CGainTablesGSENSE2020_BSI>();
            else
                p = std::make_unique<CGainTablesGSENSE2020_FSI>();
            break;
        case OSTXDEV_GSENSE4040: p = std::make_unique<CGainTablesGSENSE4040>(); break;
        case OSTXDEV_GSENSE6060: p = std::make_unique<CGainTablesGSENSE6060>(); break;
        case OSTXDEV_IMX183:
            p = std::make_unique<CGainTablesIMX183>();
            bCalibrated = false;
            break;
        // An unknown device type still gets tables, so a null result does not mean an unsupported
        // sensor.
        default:
            p = std::make_unique<CGainTablesGeneric>();
            bCalibrated = false;
            break;
        }
        if (bCalibrated)
            p->InitializeMergeSettings(pSettings);
        // Until here the unique_ptr owns the tables, so an exception from InitializeMergeSettings
        // frees them.
        return p.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
