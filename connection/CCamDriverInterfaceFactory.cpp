#include "connection/CCamDriverInterfaceFactory.h"

#include <memory>
#include <new>

#include "common/CLinuxOSWaitObject.h"
#include "connection/pcie/CLinFibreInterface.h"
#include "connection/usb/CLibUSBInterface.h"

ICamDriverInterface* CCamDriverInterfaceFactory::ICamDriverInterface_Create(OSTXCONNECTION eType)
{
    try {
        std::unique_ptr<ICamDriverInterface> pConnection;
        switch (eType) {
        case OSTX_CONNECTION_USB: pConnection = std::make_unique<CLibUSBInterface>(); break;
        case OSTX_CONNECTION_FIBRE: pConnection = std::make_unique<CLinFibreInterface>(); break;
        default: return nullptr;
        }
        // Created here so that the wake-up object belongs to the calling thread.
        pConnection->SetWaitObject(std::make_shared<CLinuxOSWaitObject>());
        return pConnection.release();
    } catch (...) {
        return nullptr;
    }
}
