// CEntryPoint: the one body every exported function runs in, and the steps an
// entry point is made of. An entry point writes them down in the order of the
// calling path: its checks, the ENTERED line, the camera step, the LEAVING
// line. A check goes before or after the ENTERED line as its family asks; a
// failed check writes no LEAVING line.
//
//   int32_t OSTXFamily_GetFlag(int32_t iHandle, bool* pbOn)
//   {
//       const char* const pName = __func__;
//       return CEntryPoint::Run(pName, [&]() -> int32_t {
//           if (!CEntryPoint::Given(pbOn))
//               return -1;                              // before ENTERED: no line
//           CEntryPoint::Clear(pbOn);
//           CEntryPoint::Entered(pName, iHandle);
//           const int32_t iResult = CEntryPoint::WithCamera(CDeviceListLookup::Instance(), iHandle,
//               [&](CKROCamDevice& device) { return CEntryPoint::GetField(device, s_flagField, pbOn); });
//           CEntryPoint::Trace(pName, CEntryPoint::s_szLeavingHandleOn, iHandle, CEntryPoint::TrueFalse(*pbOn),
//                              iResult);
//           return iResult;
//       });
//   }
//
// OnCamera is the usual case in one call: the ENTERED line with the handle,
// the camera step, the LEAVING line with the result.
//
// Run catches everything, so no exception leaves the library. WithCamera
// reserves the camera of the handle, calls the operation and releases the
// reservation whatever happens; a handle that reaches no camera gives -1.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <type_traits>

#include "api/IDeviceLookup.h"
#include "device/KROCamRegisters.h"
#include "ostrix.h"

class CEntryPoint {
public:
    // Trace formats several families share; the first %s is the entry point's
    // name, flags are printed with TrueFalse or TrueFalseUpper.
    static constexpr const wchar_t* s_szEntered = L"%s: ENTERED\n";
    static constexpr const wchar_t* s_szEnteredHandle = L"%s: ENTERED: iHandle= 0x%x\n";
    static constexpr const wchar_t* s_szEnteredHandleEnable = L"%s: ENTERED: iHandle= 0x%x, bEnable= %s\n";
    static constexpr const wchar_t* s_szEnteredOn = L"%s: ENTERED: bOn= %s\n";
    static constexpr const wchar_t* s_szLeaving = L"%s: LEAVING\n";
    static constexpr const wchar_t* s_szLeavingResult = L"%s: LEAVING: iResult= %d\n";
    static constexpr const wchar_t* s_szLeavingHandleResult = L"%s: LEAVING: iHandle= 0x%x, iResult= %d\n";
    static constexpr const wchar_t* s_szLeavingHandleOn = L"%s: LEAVING: iHandle= 0x%x, *pOn= %s, iResult= %d\n";
    static constexpr const wchar_t* s_szLeavingHandleEnable =
        L"%s: LEAVING: iHandle= 0x%x, *pEnable= %s, iResult= %d\n";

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

    // ---- Checks and outputs ------------------------------------------------

    // Whether every pointer is given.
    template <class... T>
    static bool Given(const T*... pArgs)
    {
        return ((pArgs != nullptr) && ...);
    }

    // Clears each given output, so that a call that fails leaves no stale value.
    template <class... T>
    static void Clear(T*... pOutputs)
    {
        static_assert((std::is_trivially_copyable_v<T> && ...));
        ((pOutputs != nullptr ? void(std::memset(pOutputs, 0, sizeof *pOutputs)) : void()), ...);
    }

    // ---- Trace lines (level 6) ---------------------------------------------

    template <class... TArgs>
    static void Trace(const char* pName, const wchar_t* pFormat, TArgs... args)
    {
        OSTXDebug_Write(OSTX_LOG_TRACE, pFormat, pName, args...);
    }
    static void Entered(const char* pName, int32_t iHandle) { Trace(pName, s_szEnteredHandle, iHandle); }
    static void Leaving(const char* pName, int32_t iResult) { Trace(pName, s_szLeavingResult, iResult); }

    // Flag words for %s.
    static const char* TrueFalse(bool b) { return b ? "true" : "false"; }
    static const char* TrueFalseUpper(bool b) { return b ? "TRUE" : "FALSE"; }

    // ---- The camera step ---------------------------------------------------

    // Reserves the camera of the handle, calls the operation on it and releases
    // it; -1 when the handle reaches no camera.
    template <class TDevice, class TCall>
    static int32_t WithCamera(IDeviceLookup<TDevice>& lookup, int32_t iHandle, TCall&& call)
    {
        Reservation<TDevice> reserved(lookup, lookup.Reserve(iHandle));
        return reserved.pDevice != nullptr ? static_cast<int32_t>(call(*reserved.pDevice)) : -1;
    }

    // The camera step with the usual trace lines.
    template <class TDevice, class TCall>
    static int32_t OnCamera(const char* pName, int32_t iHandle, IDeviceLookup<TDevice>& lookup, TCall&& call)
    {
        Entered(pName, iHandle);
        const int32_t iResult = WithCamera(lookup, iHandle, static_cast<TCall&&>(call));
        Leaving(pName, iResult);
        return iResult;
    }

    // ---- Register fields ---------------------------------------------------
    //
    // Fields come from the register map. The steps use the device's FPGA
    // registers unless another of its read or write operations is named (the
    // controller's, say).

    // Whether a value fits the field; a negative one never does.
    template <class TValue>
    static constexpr bool Fits(const SRegField& field, TValue value)
    {
        static_assert(sizeof(TValue) <= sizeof(uint32_t), "field values are 32-bit at most");
        const auto iValue = static_cast<int64_t>(value);
        return iValue >= 0 && field.Fits(static_cast<uint64_t>(iValue));
    }

    // Reads the register and, when that succeeded, stores the field decoded
    // into *pOut (the output keeps its value otherwise); the read's result.
    template <class TDevice, class TOut, class TDecode = std::identity>
    static int32_t GetField(TDevice& device, const SRegField& field, TOut* pOut, TDecode decode = {},
                            int32_t (TDevice::*pRead)(uint32_t, uint32_t*) = &TDevice::ReadFpgaReg)
    {
        uint32_t uiRegister = 0;
        const int32_t iResult = (device.*pRead)(field.uiReg, &uiRegister);
        if (iResult >= 0)
            *pOut = static_cast<TOut>(decode(field.Get(uiRegister)));
        return iResult;
    }

    // Writes the value into the field, the register's other bits unchanged
    // (read-modify-write); -1 and no write when the value does not fit.
    template <class TDevice, class TValue>
    static int32_t SetField(TDevice& device, const SRegField& field, TValue value,
                            int32_t (TDevice::*pModify)(uint32_t, uint32_t, uint32_t) = &TDevice::RMWFpgaReg)
    {
        if (!Fits(field, value))
            return -1;
        return (device.*pModify)(field.uiReg, field.Place(static_cast<uint32_t>(value)), field.Mask());
    }

    // The same through a write of the whole register, for fields that are all
    // of their register's meaning (a command register, a count, a byte of the
    // controller).
    template <class TDevice, class TValue>
    static int32_t SetField(TDevice& device, const SRegField& field, TValue value,
                            int32_t (TDevice::*pWrite)(uint32_t, uint32_t))
    {
        if (!Fits(field, value))
            return -1;
        return (device.*pWrite)(field.uiReg, field.Place(static_cast<uint32_t>(value)));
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
