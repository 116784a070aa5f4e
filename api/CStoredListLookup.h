// CStoredListLookup: the way of the entry points that use the interface's
// stored device list without obtaining it: no list stored, no camera.
#pragma once

#include "api/IDeviceLookup.h"

class CKROCamDevice;

class CStoredListLookup : public IDeviceLookup<CKROCamDevice> {
public:
    static CStoredListLookup& Instance();

    CKROCamDevice* Reserve(int32_t iHandle) override;
    void Release(CKROCamDevice* pDevice) override;

private:
    CStoredListLookup() = default;
};
