// The libusb-1.0 functions the SDK uses, with libusb's ABI, codes and transfer
// semantics, served by the emulated bus. Exceptions never leave these functions.
#include "emu/usb/CEmuBus.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

using ostxemu::CEmuBus;
using ostxemu::CEmuUsbDevice;
using ostxemu::EEmuFault;

// A device object counts its holders. It starts with one reference, held by the vecKnown that
// first listed it; every list returned to the host and every open handle adds another, and the
// last Unref deletes it. Object identity is the pair of pDevice and uGeneration, so two objects
// can share one pDevice when that device has enumerated twice.
struct libusb_device {
    std::atomic<int> iRefs{1};
    std::shared_ptr<CEmuUsbDevice> pDevice;
    uint32_t uGeneration = 0;  // the appearance on the bus it was listed in
};

// As libusb's: a device keeps its object in every list of the context while it stays on
// the bus; one that appears again (replug, new enumeration) gets a new one.
struct libusb_context {
    // Held by libusb_get_device_list while it matches devices against vecKnown and replaces it, so
    // that two concurrent listings can't create two objects for the same appearance.
    std::mutex mutex;
    std::vector<libusb_device*> vecKnown;  // one reference each
};

// Holds a reference on pDev from open to close, so the device object outlives the list it came
// from. The device keeps its claim as a pointer to a Handle, so state must stay at one address
// while the handle is open; that is why this lives on the heap and is never copied.
struct libusb_device_handle {
    libusb_device* pDev = nullptr;
    CEmuUsbDevice::Handle state;
};

namespace {

void Unref(libusb_device* pDev)
{
    // fetch_sub returns the count before the subtraction, so 1 means this call dropped the last
    // reference. From 2 it returns 2 and the object stays.
    if (pDev != nullptr && pDev->iRefs.fetch_sub(1) == 1) {
        delete pDev;
    }
}

// Runs the body of a C entry point and turns exceptions into codes, since none may cross the C
// ABI. The bodies cast their results to int because a lambda with several returns needs the same
// type in each.
template <typename Fn>
int Guarded(Fn fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return LIBUSB_ERROR_NO_MEM;
    } catch (...) {
        return LIBUSB_ERROR_OTHER;
    }
}

struct ErrorText {
    int iCode;
    const char* szName;
    const char* szText;
};
const ErrorText ERROR_TEXTS[] = {
    {LIBUSB_SUCCESS, "LIBUSB_SUCCESS", "Success"},
    {LIBUSB_ERROR_IO, "LIBUSB_ERROR_IO", "Input/Output Error"},
    {LIBUSB_ERROR_INVALID_PARAM, "LIBUSB_ERROR_INVALID_PARAM", "Invalid parameter"},
    {LIBUSB_ERROR_ACCESS, "LIBUSB_ERROR_ACCESS", "Access denied (insufficient permissions)"},
    {LIBUSB_ERROR_NO_DEVICE, "LIBUSB_ERROR_NO_DEVICE", "No such device (it may have been disconnected)"},
    {LIBUSB_ERROR_NOT_FOUND, "LIBUSB_ERROR_NOT_FOUND", "Entity not found"},
    {LIBUSB_ERROR_BUSY, "LIBUSB_ERROR_BUSY", "Resource busy"},
    {LIBUSB_ERROR_TIMEOUT, "LIBUSB_ERROR_TIMEOUT", "Operation timed out"},
    {LIBUSB_ERROR_OVERFLOW, "LIBUSB_ERROR_OVERFLOW", "Overflow"},
    {LIBUSB_ERROR_PIPE, "LIBUSB_ERROR_PIPE", "Pipe error"},
    {LIBUSB_ERROR_INTERRUPTED, "LIBUSB_ERROR_INTERRUPTED", "System call interrupted (perhaps due to signal)"},
    {LIBUSB_ERROR_NO_MEM, "LIBUSB_ERROR_NO_MEM", "Insufficient memory"},
    {LIBUSB_ERROR_NOT_SUPPORTED, "LIBUSB_ERROR_NOT_SUPPORTED",
     "Operation not supported or unimplemented on this platform"},
    {LIBUSB_ERROR_OTHER, "LIBUSB_ERROR_OTHER", "Other error"},
};

// Gives null for a code outside the table, and the callers put in their own fallback: 3, say a
// device count passed by mistake, yields "**UNKNOWN**" and "Unknown error".
const ErrorText* FindError(int iCode)
{
    for (const ErrorText& entry : ERROR_TEXTS) {
        if (entry.iCode == iCode) {
            return &entry;
        }
    }
    return nullptr;
}

std::once_flag s_onceEnvironment;

// Null selects the default context, as in libusb. It is created on first use, and
// libusb_exit(nullptr) leaves it alone, so its device objects persist across init and exit pairs.
libusb_context& ContextOf(libusb_context* pCtx)
{
    static libusb_context* s_pDefault = new libusb_context;  // never destroyed, as the bus
    return pCtx != nullptr ? *pCtx : *s_pDefault;
}

}  // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** ppCtx)
{
    return Guarded([&] {
        // Runs once per process, whatever the number of contexts, and leaves a bus that already
        // has devices as it is. If the configuration throws, call_once doesn't count the run:
        // Guarded returns an error and the next libusb_init tries again.
        std::call_once(s_onceEnvironment, [] {
            if (CEmuBus::Instance().Empty()) {
                ostxemu::ConfigureFromEnvironment();
            }
        });
        if (ppCtx != nullptr) {
            *ppCtx = new libusb_context;
        }
        return int(LIBUSB_SUCCESS);
    });
}

void LIBUSB_CALL libusb_exit(libusb_context* pCtx)
{
    if (pCtx == nullptr) {
        return;
    }
    // Gives back only the context's own references; a device still held by a list or an open
    // handle lives on until that is released.
    for (libusb_device* pDev : pCtx->vecKnown) {
        Unref(pDev);
    }
    delete pCtx;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* pCtx, libusb_device*** pppList)
{
    if (pppList == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return Guarded([&] {
        CEmuBus& bus = CEmuBus::Instance();
        // Comes before any allocation or change to vecKnown, so an injected failure leaves the
        // caller's pointer and the known devices untouched.
        if (const auto fault = bus.Faults().Fire(EEmuFault::ListError, -1)) {
            return int(fault->iError);
        }
        const auto vecDevices = bus.Devices();
        // One extra slot for the null that ends the list, where libusb_free_device_list stops.
        auto ppList = std::make_unique<libusb_device*[]>(vecDevices.size() + 1);
        libusb_context& ctx = ContextOf(pCtx);
        std::lock_guard lock(ctx.mutex);
        std::vector<libusb_device*> vecKnown;
        // Reserved up front so that push_back below can't throw and lose a device object just
        // created.
        vecKnown.reserve(vecDevices.size());
        for (size_t i = 0; i < vecDevices.size(); ++i) {
            // Read once, so that the lookup and a new object use the same number even if the
            // device enumerates again meanwhile.
            const uint32_t uGeneration = vecDevices[i]->Generation();
            const auto it = std::find_if(ctx.vecKnown.begin(), ctx.vecKnown.end(), [&](const libusb_device* p) {
                return p->pDevice == vecDevices[i] && p->uGeneration == uGeneration;
            });
            // The 1 is the context's reference. With the list's added below, a new object leaves
            // here with a count of 2.
            libusb_device* pDev = it != ctx.vecKnown.end() ? *it : new libusb_device{1, vecDevices[i], uGeneration};
            if (it != ctx.vecKnown.end()) {
                // The context's reference moves to the new vector with the pointer, so what
                // remains in ctx.vecKnown after the loop is exactly what wasn't found again.
                ctx.vecKnown.erase(it);
            }
            vecKnown.push_back(pDev);
            pDev->iRefs.fetch_add(1);  // the list's reference
            ppList[i] = pDev;
        }
        // If A and B were known at generation 1 and B was replugged, A is reused, B gets a new
        // object for generation 2, and the old B loses its context reference here.
        for (libusb_device* pGone : ctx.vecKnown) {
            Unref(pGone);  // left the bus
        }
        ctx.vecKnown.swap(vecKnown);
        ppList[vecDevices.size()] = nullptr;
        *pppList = ppList.release();
        return int(vecDevices.size());
    });
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** ppList, int iUnref)
{
    if (ppList == nullptr) {
        return;
    }
    // With iUnref 0 only the array is freed and the devices keep the list's references. A handle
    // opened from the list has its own reference either way.
    if (iUnref) {
        for (libusb_device** pp = ppList; *pp != nullptr; ++pp) {
            Unref(*pp);
        }
    }
    delete[] ppList;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* pDev, struct libusb_device_descriptor* pDesc)
{
    if (pDev == nullptr || pDesc == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return Guarded([&] {
        if (const auto fault = CEmuBus::Instance().Faults().Fire(EEmuFault::DescriptorError, pDev->pDevice->Id())) {
            return int(fault->iError);
        }
        pDev->pDevice->DeviceDescriptor(pDesc);
        return int(LIBUSB_SUCCESS);
    });
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* pDev)
{
    return pDev == nullptr ? int(LIBUSB_SPEED_UNKNOWN) : pDev->pDevice->Speed();
}

int LIBUSB_CALL libusb_open(libusb_device* pDev, libusb_device_handle** ppHandle)
{
    if (pDev == nullptr || ppHandle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return Guarded([&] {
        auto pHandle = std::make_unique<libusb_device_handle>();
        // The listed generation goes along so that the device can tell an object from an earlier
        // appearance. On failure the unique_ptr frees the handle and *ppHandle stays unwritten.
        const int iResult = pDev->pDevice->Open(pHandle->state, pDev->uGeneration);
        if (iResult != LIBUSB_SUCCESS) {
            return iResult;
        }
        // Taken only after Open succeeded, so the failure path has no reference to give back.
        pDev->iRefs.fetch_add(1);
        pHandle->pDev = pDev;
        *ppHandle = pHandle.release();
        return int(LIBUSB_SUCCESS);
    });
}

void LIBUSB_CALL libusb_close(libusb_device_handle* pHandle)
{
    if (pHandle == nullptr) {
        return;
    }
    // Close needs both the device and state, so it comes first; Unref may delete pDev, and the
    // handle that points to it goes last.
    pHandle->pDev->pDevice->Close(pHandle->state);
    Unref(pHandle->pDev);
    delete pHandle;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* pHandle, int iInterface)
{
    return pHandle == nullptr ? int(LIBUSB_ERROR_INVALID_PARAM)
                              : Guarded([&] { return pHandle->pDev->pDevice->Claim(pHandle->state, iInterface); });
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* pHandle, int iInterface)
{
    return pHandle == nullptr ? int(LIBUSB_ERROR_INVALID_PARAM)
                              : Guarded([&] { return pHandle->pDev->pDevice->Release(pHandle->state, iInterface); });
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* pHandle)
{
    if (pHandle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // libusb tells apart a device that enumerates again (NOT_FOUND) and one that is gone;
    // any other failure of the request it reports as OTHER.
    const int iResult = Guarded([&] { return pHandle->pDev->pDevice->Reset(pHandle->state); });
    // Codes from Guarded pass through this too: NO_MEM becomes OTHER. After NOT_FOUND the handle
    // belongs to a past enumeration, and the host has to close it and list the devices again.
    const bool bKept =
        iResult == LIBUSB_SUCCESS || iResult == LIBUSB_ERROR_NOT_FOUND || iResult == LIBUSB_ERROR_NO_DEVICE;
    return bKept ? iResult : LIBUSB_ERROR_OTHER;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* pHandle, unsigned char uEndpoint)
{
    return pHandle == nullptr ? int(LIBUSB_ERROR_INVALID_PARAM)
                              : Guarded([&] { return pHandle->pDev->pDevice->ClearHalt(pHandle->state, uEndpoint); });
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* pHandle, uint8_t uRequestType, uint8_t uRequest,
                                        uint16_t uValue, uint16_t uIndex, unsigned char* pData, uint16_t uLength,
                                        unsigned int uTimeout)
{
    return pHandle == nullptr ? int(LIBUSB_ERROR_INVALID_PARAM) : Guarded([&] {
        return pHandle->pDev->pDevice->Control(pHandle->state, uRequestType, uRequest, uValue, uIndex, pData, uLength,
                                               uTimeout);
    });
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* pHandle, unsigned char uEndpoint, unsigned char* pData,
                                     int iLength, int* pTransferred, unsigned int uTimeout)
{
    // Cleared before anything can fail, so a null handle or an exception leaves 0 and not a stale
    // count.
    if (pTransferred != nullptr) {
        *pTransferred = 0;
    }
    return pHandle == nullptr ? int(LIBUSB_ERROR_INVALID_PARAM) : Guarded([&] {
        // The unsigned time-out selects the Bulk overload with a deadline, not the one that waits
        // on a cancel flag.
        return pHandle->pDev->pDevice->Bulk(pHandle->state, uEndpoint, pData, iLength, pTransferred, uTimeout);
    });
}

const char* LIBUSB_CALL libusb_error_name(int iCode)
{
    const ErrorText* pEntry = FindError(iCode);
    return pEntry != nullptr ? pEntry->szName : "**UNKNOWN**";
}

// The text is a string literal, as in libusb_error_name: valid for the whole run and not the
// caller's to free.
const char* LIBUSB_CALL libusb_strerror(int iCode)
{
    const ErrorText* pEntry = FindError(iCode);
    return pEntry != nullptr ? pEntry->szText : "Unknown error";
}

}  // extern "C"
