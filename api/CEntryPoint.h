// CEntryPoint: the one body every exported function runs in.
//
//   int32_t OSTXFamily_Verb(int32_t iHandle, T* pOut)
//   {
//       return CEntryPoint::Run(__func__, [&] {
//           if (pOut == nullptr)
//               return -1;                       // checks: no log line
//           return CEntryPoint::OnCamera(__func__, iHandle, Lookup(),
//                                        [&](CKROCamDevice& dev) { return dev.Get(pOut); });
//       });
//   }
//
// Run catches everything, so no exception leaves the library. OnCamera writes
// the ENTERED line, reserves the camera, calls the operation, releases the
// reservation whatever happens, and writes the LEAVING line.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>

#include "api/IDeviceLookup.h"
#include "ostrix.h"

class CEntryPoint {
public:
    // Runs the body; any exception gives -1 (or nothing for a void body)
    // and an error line naming the entry point.
    template <class TBody>
    static auto Run(const char* pName, TBody&& body) noexcept -> decltype(body())
    {
        try {
            return body();
        } catch (...) {
            ReportException(pName, std::current_exception());
        }
        if constexpr (!std::is_void_v<decltype(body())>)
            return -1;
    }

    // The camera step with the usual trace lines.
    template <class TDevice, class TCall>
    static int32_t OnCamera(const char* pName, int32_t iHandle, IDeviceLookup<TDevice>& lookup, TCall&& call)
    {
        return OnCamera(
            lookup, iHandle, [&] { OSTXDebug_Write(OSTX_LOG_TRACE, L"%s: ENTERED: iHandle= 0x%x\n", pName, iHandle); },
            static_cast<TCall&&>(call),
            [&](int32_t iResult) { OSTXDebug_Write(OSTX_LOG_TRACE, L"%s: LEAVING: iResult= %d\n", pName, iResult); });
    }

    // The camera step with trace lines of the entry point's own: enter() writes
    // the ENTERED line, leave(iResult) the LEAVING line.
    template <class TDevice, class TEnter, class TCall, class TLeave>
    static int32_t OnCamera(IDeviceLookup<TDevice>& lookup, int32_t iHandle, TEnter&& enter, TCall&& call,
                            TLeave&& leave)
    {
        enter();
        int32_t iResult = -1;
        {
            Reservation<TDevice> reserved(lookup, lookup.Reserve(iHandle));
            if (reserved.pDevice != nullptr)
                iResult = static_cast<int32_t>(call(*reserved.pDevice));
        }
        leave(iResult);
        return iResult;
    }

private:
    template <class TDevice>
    struct Reservation {
        Reservation(IDeviceLookup<TDevice>& l, TDevice* p) : lookup(l), pDevice(p) {}
        ~Reservation()
        {
            if (pDevice != nullptr)
                lookup.Release(pDevice);
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        IDeviceLookup<TDevice>& lookup;
        TDevice* pDevice;
    };

    // Reporting must not fail in turn: memory may be what ran out.
    static void ReportException(const char* pName, std::exception_ptr pError) noexcept
    {
        try {
            try {
                std::rethrow_exception(pError);
            } catch (const std::exception& e) {
                OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: Program Exception occurred: %s\n", pName, e.what());
            } catch (...) {
                OSTXDebug_Write(OSTX_LOG_ERROR, L"%s: Program Exception occurred.\n", pName);
            }
        } catch (...) {
        }
    }
};
