// Exposure and timing, capture control, the image data path, external
// triggering and the image transfer time-out that follows it, and the camera
// buffer bypass of the fibre path.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/CLog.h"
#include "common/IOSWaitObject.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;
using SVersionRule = CKROCamDevice::SVersionRule;

constexpr uint32_t kFpga = FpgaReg::kDeviceId;
constexpr uint32_t kTriggerTimeoutMs = 1000;
constexpr uint32_t kDefaultTimeoutMs = 0;  // the connection's default
constexpr uint64_t kFixedRowScanTimeNs = 10000;
// Lower bound for the value written to the FPGA exposure register, applied after any halving for
// HDR.
constexpr uint64_t kMinExposureCount = 2;
// The FTM camera has its own, higher bound, applied to the count before any halving.
constexpr uint64_t kMinFtmExposureCount = 5;
// This value passes through the LED setter and getter unchanged, even where the register counts in
// 10 us.
constexpr uint32_t kLedUnscaled = 0xFFFFFFFF;
constexpr uint32_t kLedTenUs = 10;
// As the last version of a rule that starts at 0 it means any version, which DoVersionRuleHolds
// answers without reading the camera.
constexpr uint32_t kAll = CKROCamDevice::kLastVersion;

// Where the capabilities' row scan time is the camera's time unit; newer
// FPGAs of the others count in the fixed 10 us.
constexpr SVersionRule kCapabilitiesRowScanTime[] = {
    {OSTXDEV_GSENSE400, 0, 12}, {OSTXDEV_GSENSE4040, 0, 37},   {OSTXDEV_GSENSE2020, 0, kAll},
    {OSTXDEV_IMX183, 0, kAll},  {OSTXDEV_FTM_CAMERA, 0, kAll},
};

// FPGAs that report the exposure and frame interval as applied, in their own
// read-back registers.
constexpr SVersionRule kActualReadBack[] = {
    {OSTXDEV_GSENSE400, 13, kAll},
    {OSTXDEV_GSENSE2020, 0, kAll},
    {OSTXDEV_GSENSE4040, 38, kAll},
    {OSTXDEV_GSENSE6060, 4, kAll},
};

// Older GSENSE400 FPGAs count the exposure register twice in HDR mode.
constexpr SVersionRule kDoubleCountedHdrExposure[] = {{OSTXDEV_GSENSE400, 0, 15}};

// LED duration in units of 10 us rather than microseconds.
constexpr SVersionRule kLedInTenUs[] = {
    {OSTXDEV_GSENSE400, 0, 12},    {OSTXDEV_GSENSE4040, 0, 41},    {OSTXDEV_GSENSE6060, 0, 4, true},
    {OSTXDEV_MIREX_4320, 0, kAll}, {OSTXDEV_MIREX_23042, 0, kAll}, {OSTXDEV_MIREX_23084, 0, kAll},
    {OSTXDEV_IMX183, 0, kAll},     {OSTXDEV_FTM_CAMERA, 0, kAll},
};

// The trigger types and their two bits: register 9 bit 2, register 12 bit 6.
struct STriggerBits {
    OSTXTRIGGERTYPE eType;
    bool bFirst;
    bool bSecond;
};
// Searched in both directions, by type when writing and by bits when reading, so every type and
// every pair of bits may appear only once.
constexpr STriggerBits kTriggerBits[] = {
    {OSTX_TRIGGER_TYPE_0, false, false},
    {OSTX_TRIGGER_TYPE_1, true, false},
    {OSTX_TRIGGER_TYPE_2, false, true},
    {OSTX_TRIGGER_TYPE_3, true, true},
};

// The record comes from C callers, whose type may be any number: it is read
// as its integer, never loaded as an enum it cannot be.
uint32_t TriggerTypeNumber(const ext_trigger_info_t& info)
{
    // The copy below is only valid if the enum occupies exactly four bytes; a different size stops
    // the build here.
    static_assert(sizeof(info.eTriggerType) == sizeof(uint32_t));
    uint32_t uiType = 0;
    std::memcpy(&uiType, &info.eTriggerType, sizeof(uiType));
    return uiType;
}

// Unknown types are programmed like type 0.
const STriggerBits& TriggerBitsOf(uint32_t uiType)
{
    for (const STriggerBits& bits : kTriggerBits)
        if (static_cast<uint32_t>(bits.eType) == uiType)
            return bits;
    return kTriggerBits[0];
}

OSTXTRIGGERTYPE TriggerTypeOf(bool bFirst, bool bSecond)
{
    // The table holds all four combinations of the two bits, so this loop finds a match as long as
    // no row is removed.
    for (const STriggerBits& bits : kTriggerBits)
        if (bits.bFirst == bFirst && bits.bSecond == bSecond)
            return bits.eType;
    return OSTX_TRIGGER_TYPE_0;
}

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

}  // namespace

// The first rule for the connected device type decides alone; a second rule for the same type
// would never be looked at. Types without a rule give false. bFailureIsVersion0 chooses what an
// unreadable version means: false for the whole question, or a camera with version 0.
bool CKROCamDevice::DoVersionRuleHolds(std::span<const SVersionRule> rules, bool bFailureIsVersion0)
{
    const uint32_t uiType = GetDeviceType();
    for (const SVersionRule& rule : rules) {
        if (rule.uiDeviceType != uiType)
            continue;
        if (rule.uiFirstVersion == 0 && rule.uiLastVersion == kLastVersion)
            return true;
        uint32_t uiVersion = 0;
        uint32_t uiVersion2 = 0;
        if (DoGetCameraFPGAVersions(uiVersion, uiVersion2) < 0) {
            if (!bFailureIsVersion0)
                return false;
            // Version 0 lies inside every rule that starts at 0, so a failed read then selects the
            // behaviour for old FPGAs.
            uiVersion = uiVersion2 = 0;
        }
        // Some rules depend on the second version number, as the GSENSE6060 entry for the LED
        // duration does.
        const uint32_t uiDeciding = rule.bSecondVersion ? uiVersion2 : uiVersion;
        return uiDeciding >= rule.uiFirstVersion && uiDeciding <= rule.uiLastVersion;
    }
    return false;
}

// ---- Exposure and timing ---------------------------------------------------

uint64_t CKROCamDevice::DoGetRowScanTime()
{
    // The result is never 0: a missing capability value, an unlisted type and a failed version
    // read all give 10000 ns. Callers can therefore divide by it.
    const uint32_t uiCapabilities = m_capabilities.GetRecord().uiRowScanTimeNs;
    if (uiCapabilities == 0 || !DoVersionRuleHolds(kCapabilitiesRowScanTime, false))
        return kFixedRowScanTimeNs;
    return uiCapabilities;
}

uint32_t CKROCamDevice::DoGetExposureActualRegister()
{
    // When the version cannot be read this falls back to the register that DoSetExposure writes,
    // which DoGetExposure must then double in HDR mode.
    return DoVersionRuleHolds(kActualReadBack, false) ? FpgaReg::kExposureActual : FpgaReg::kExposure;
}

uint32_t CKROCamDevice::DoGetFrameIntervalActualRegister()
{
    return DoVersionRuleHolds(kActualReadBack, false) ? FpgaReg::kFrameIntervalActual : FpgaReg::kFrameInterval.uiReg;
}

// Converts nanoseconds to whole row times, rounding down, then fits the count to the camera. At
// 10000 ns per row, 1 ms is 100 counts; an old GSENSE400 in HDR mode gets 50, because it counts
// the register twice.
int32_t CKROCamDevice::DoSetExposure(uint64_t uiNs, uint64_t uiRowTime)
{
    if (uiRowTime == 0)
        return -1;
    const uint64_t uiCount = uiNs / uiRowTime;
    uint64_t uiRegister = uiCount;
    // A failed version read counts as version 0 here, so a GSENSE400 in HDR mode is halved.
    // DoGetExposure makes the matching choice, since its register selection then falls back to the
    // one it doubles.
    if (DoVersionRuleHolds(kDoubleCountedHdrExposure, true)) {
        uint32_t uiPixelConfig = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kPixelConfig, uiPixelConfig);
        if (iResult < 0)
            return iResult;
        if (FpgaReg::kHdrEnable.IsSet(uiPixelConfig))
            uiRegister /= 2;
    }
    // The bound comes after the halving: 3 counts in HDR mode become 1 and are raised to 2, which
    // the camera counts as 4 row times.
    uiRegister = std::max(uiRegister, kMinExposureCount);
    const bool bFtm = GetDeviceType() == OSTXDEV_FTM_CAMERA;
    // A count the registers cannot hold is refused rather than cut.
    if (uiRegister > std::numeric_limits<uint32_t>::max() || (bFtm && uiCount > std::numeric_limits<uint16_t>::max()))
        return -1;
    int32_t iResult = DoWriteFpga(FpgaReg::kExposure, static_cast<uint32_t>(uiRegister));
    // The FTM camera takes its exposure from a 16-bit register as well. It gets uiCount with its
    // own minimum of 5, which is why uiCount is checked against 65535 above.
    if (bFtm)
        iResult = FTMWriteRegister(FtmReg::kExposure, static_cast<uint16_t>(std::max(uiCount, kMinFtmExposureCount)));
    return iResult;
}

// Reverses DoSetExposure in the same row time. Since the count was rounded down and possibly
// raised to a minimum, the value read can differ from the one requested. *puiNs is left untouched
// on failure.
int32_t CKROCamDevice::DoGetExposure(uint64_t* puiNs, uint64_t uiRowTime)
{
    if (!puiNs)
        return -1;
    const uint32_t uiType = GetDeviceType();
    if (uiType == OSTXDEV_FTM_CAMERA) {
        uint16_t uiValue = 0;
        const int32_t iResult = FTMReadRegister(FtmReg::kExposure, &uiValue);
        if (iResult >= 0)
            *puiNs = uiValue * uiRowTime;
        return iResult;
    }
    const uint32_t uiReg = DoGetExposureActualRegister();
    bool bDoubled = false;
    if (uiType == OSTXDEV_GSENSE400) {
        uint32_t uiPixelConfig = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kPixelConfig, uiPixelConfig);
        if (iResult < 0)
            return iResult;
        // Doubling applies only to the written register. GSENSE400 versions 13 to 15 still have
        // the count halved on writing, but their read-back register already gives the exposure as
        // applied, so doubling it would report twice the real time.
        bDoubled = FpgaReg::kHdrEnable.IsSet(uiPixelConfig) && uiReg == FpgaReg::kExposure;
    }
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(uiReg, uiValue);
    if (iResult >= 0)
        *puiNs = uiValue * uiRowTime * (bDoubled ? 2 : 1);
    return iResult;
}

int32_t CKROCamDevice::SetExposure(uint64_t uiNs, bool bImmediate)
{
    return WithCommandLock([&] {
        const int32_t iResult = DoSetExposure(uiNs, DoGetRowScanTime());
        if (iResult < 0)
            return iResult;
        // The immediate flag is changed only once the exposure has been accepted, so a refused
        // exposure leaves the flag as it was.
        return DoRMWField(FpgaReg::kExposureImmediate, bImmediate);
    });
}

int32_t CKROCamDevice::GetExposure(uint64_t* puiNs, bool* pbImmediate)
{
    if (!puiNs)
        return -1;
    return WithCommandLock([&] {
        int32_t iResult = DoGetExposure(puiNs, DoGetRowScanTime());
        // pbImmediate is optional; without it the control register is not read at all.
        if (iResult < 0 || !pbImmediate)
            return iResult;
        uint32_t uiControl = 0;
        iResult = DoReadFpga(FpgaReg::kControl, uiControl);
        if (iResult >= 0)
            *pbImmediate = FpgaReg::kExposureImmediate.IsSet(uiControl);
        return iResult;
    });
}

int32_t CKROCamDevice::SetFrameInterval(uint64_t uiNs)
{
    return WithCommandLock([&] {
        const uint64_t uiRowTime = DoGetRowScanTime();
        const SRegField& interval = FpgaReg::kFrameInterval;
        // Checks the 64-bit count before it is narrowed for the register field. A remainder is
        // dropped: at 10000 ns per row, 25000 ns is stored as 2 and reads back as 20000 ns.
        if (!interval.Fits(uiNs / uiRowTime))
            return -1;
        return DoRMWField(interval, static_cast<uint32_t>(uiNs / uiRowTime));
    });
}

int32_t CKROCamDevice::GetFrameInterval(uint64_t* puiNs)
{
    if (!puiNs)
        return -1;
    return WithCommandLock([&] {
        const uint64_t uiRowTime = DoGetRowScanTime();
        uint32_t uiValue = 0;
        const int32_t iResult = DoReadFpga(DoGetFrameIntervalActualRegister(), uiValue);
        // The field's mask is applied to whichever register was read, so both must hold the
        // interval in the same bits.
        if (iResult >= 0)
            *puiNs = FpgaReg::kFrameInterval.Get(uiValue) * uiRowTime;
        return iResult;
    });
}

int32_t CKROCamDevice::SetShutterDelays(uint32_t uiOpen, int32_t iClose)
{
    using namespace FpgaReg;
    // The close delay is 16-bit sign and magnitude.
    const uint32_t uiMagnitude = iClose >= 0 ? static_cast<uint32_t>(iClose) : 0u - static_cast<uint32_t>(iClose);
    // Sets the sign bit above the magnitude: -5 becomes 0x8005, while +5 stays 0x0005. The
    // magnitude was formed in unsigned arithmetic so that even the smallest int32_t can be negated
    // without overflow.
    const uint32_t uiClose = iClose >= 0 ? uiMagnitude : uiMagnitude | 0x8000;
    return WithCommandLock([&] {
        // Both delays share one register and are written together, so no read of the old value is
        // needed.
        return DoWriteFpga(kShutterOpenDelay.uiReg,
                           kShutterOpenDelay.Place(uiOpen) | kShutterCloseDelay.Place(uiClose));
    });
}

int32_t CKROCamDevice::GetShutterDelays(uint32_t& ruiOpen, int32_t& riClose)
{
    using namespace FpgaReg;
    ruiOpen = 0;
    riClose = 0;
    return WithCommandLock([&] { return DoGetShutterDelays(ruiOpen, riClose); });
}

int32_t CKROCamDevice::DoGetShutterDelays(uint32_t& ruiOpen, int32_t& riClose)
{
    using namespace FpgaReg;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(kShutterOpenDelay.uiReg, uiValue);
    if (iResult < 0)
        return iResult;
    ruiOpen = kShutterOpenDelay.Get(uiValue);
    const auto iMagnitude = static_cast<int32_t>(kShutterCloseMagnitude.Get(uiValue));
    riClose = kShutterCloseSign.IsSet(uiValue) ? -iMagnitude : iMagnitude;
    return iResult;
}

int32_t CKROCamDevice::SetLEDDuration(uint32_t uiUs)
{
    return WithCommandLock([&] {
        // An unreadable version counts as 0, which selects 10 us units for the types in the table.
        // There 250 us is written as 25, 255 us also as 25, and anything below 10 us as 0.
        const bool bTenUs = DoVersionRuleHolds(kLedInTenUs, true) && uiUs != kLedUnscaled;
        return DoWriteFpga(FpgaReg::kLedDuration, bTenUs ? uiUs / kLedTenUs : uiUs);
    });
}

int32_t CKROCamDevice::GetLEDDuration(uint32_t& ruiUs)
{
    return WithCommandLock([&] {
        const bool bTenUs = DoVersionRuleHolds(kLedInTenUs, true);
        const int32_t iResult = DoReadFpga(FpgaReg::kLedDuration, ruiUs);
        // The exception for kLedUnscaled mirrors the setter; multiplying that value would overflow
        // and it would not read back as written.
        if (iResult >= 0 && bTenUs && ruiUs != kLedUnscaled)
            ruiUs *= kLedTenUs;
        return iResult;
    });
}

int32_t CKROCamDevice::SetExposureActivePolarity(bool bActiveHigh)
{
    return WithCommandLock([&] {
        m_pLog->log(CLOG_TRACE, L"%s: ENTERED: bActiveHigh= %s\n", __func__, TrueFalse(bActiveHigh));
        return DoRMWField(FpgaReg::kExposureActiveHigh, bActiveHigh);
    });
}

int32_t CKROCamDevice::GetExposureActivePolarity(bool* pbActiveHigh)
{
    if (!pbActiveHigh)
        return -1;
    return WithCommandLock([&] {
        *pbActiveHigh = false;
        m_pLog->log(CLOG_TRACE, L"%s: ENTERED\n", __func__);
        uint32_t uiControl = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kControl, uiControl);
        if (iResult >= 0)
            *pbActiveHigh = FpgaReg::kExposureActiveHigh.IsSet(uiControl);
        m_pLog->log(CLOG_TRACE, L"%s: ENTERED: pActiveHigh= %s\n", __func__, TrueFalse(*pbActiveHigh));
        return iResult;
    });
}

// ---- Capture control -------------------------------------------------------

int32_t CKROCamDevice::ImageCaptureStart(uint32_t uiFrameCount)
{
    return WithCommandLock([&] { return DoImageCaptureStart(uiFrameCount); });
}

int32_t CKROCamDevice::DoImageCaptureStart(uint32_t uiFrameCount)
{
    m_pLog->log(CLOG_TRACE, L"%s: Entered: uiFrameCount= %d\n", __func__, uiFrameCount);
    // The connection is prepared before the camera is told to run, and the run bit is set last,
    // after the frame count has been written.
    m_pConnection->CaptureStart();
    DoWriteFpga(FpgaReg::kFrameCount, uiFrameCount);
    const int32_t iResult = DoRMWField(FpgaReg::kCaptureRun, 1);
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::ImageCaptureStop()
{
    return WithCommandLock([&] { return DoImageCaptureStop(); });
}

int32_t CKROCamDevice::DoImageCaptureStop()
{
    return DoRMWField(FpgaReg::kCaptureRun, 0);
}

// End and abort wake a receiver waiting for the frame before they touch the
// registers, so that it does not sit out its time-out.
int32_t CKROCamDevice::ImageCaptureEnd()
{
    return WithCommandLock([&] {
        // The wait object may be absent, in which case there is nobody to wake and only the
        // registers are changed.
        if (std::shared_ptr<IOSWaitObject> pWait = m_pConnection->GetWaitObject())
            pWait->Signal(IOSWaitObject::SIGNAL_OSWAIT_ENDED);
        using namespace FpgaReg;
        // The mask covers both bits but the value sets only one, so a single write requests the
        // end and clears the run bit.
        return DoRMWDeviceReg(m_pConnection.get(), kFpga, kControl, kCaptureEndRequest.Mask(),
                              kCaptureEndRequest.Mask() | kCaptureRun.Mask());
    });
}

int32_t CKROCamDevice::ImageCaptureAbort()
{
    return WithCommandLock([&] {
        if (std::shared_ptr<IOSWaitObject> pWait = m_pConnection->GetWaitObject())
            pWait->Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
        // The order matters: the waiting receiver is woken, the pending transfer is cancelled and
        // given a short time to finish, and only then is the data path reset beneath it.
        m_pConnection->CancelPendingImageTransfer();
        utilSleep(20);
        return DoResetImageDataPath(m_pConnection.get(), true);
    });
}

std::shared_ptr<IOSWaitObject> CKROCamDevice::GetWaitObject()
{
    // The lock covers only fetching the pointer. The caller waits without it, so ImageCaptureEnd
    // and ImageCaptureAbort can take the lock and signal; the shared pointer keeps the object
    // alive meanwhile.
    CLock lock(m_mtxCommand);
    return m_pConnection ? m_pConnection->GetWaitObject() : nullptr;
}

int32_t CKROCamDevice::ThumbnailCapture(bool bOn)
{
    return WithCommandLock([&] { return DoRMWField(FpgaReg::kThumbnailCapture, bOn); });
}

int32_t CKROCamDevice::ThumbnailGet(bool bOn)
{
    return WithCommandLock([&] { return DoRMWField(FpgaReg::kThumbnailGet, bOn); });
}

// ---- Image path ------------------------------------------------------------

int32_t CKROCamDevice::DoResetImageDataPath(ICamDriverInterface* pConn, bool bResetChannel)
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED...\n", __func__);
    using namespace FpgaReg;
    uint32_t uiValue = 0;
    // If the control register cannot be read, nothing is written to it, because the other bits
    // would be unknown. The channel reset below still runs.
    if (DoReadDeviceReg(pConn, kFpga, kControl, &uiValue) >= 0) {
        // The reset also switches capture and external trigger off.
        const uint32_t uiReset = (uiValue & ~(kCaptureRun.Mask() | kTriggerEnable.Mask())) | kDataPathReset.Mask();
        DoWriteDeviceReg(pConn, kFpga, kControl, uiReset);
        utilSleep(30);
        DoWriteDeviceReg(pConn, kFpga, kControl, uiReset & ~kDataPathReset.Mask());
        utilSleep(40);
        // Without the trigger a receive gets the whole default time-out again.
        if (kTriggerEnable.IsSet(uiValue))
            pConn->SetImagePipeTransferTimeout(kDefaultTimeoutMs);
    }
    // The result reflects the channel reset alone; without bResetChannel it is 0.
    const int32_t iResult = bResetChannel && pConn ? pConn->ResetImageChannelHardware() : 0;
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::ResetImageDataPath()
{
    return WithCommandLock([&] { return DoResetImageDataPath(m_pConnection.get(), true); });
}

// Switches the camera's bypass off when the adapter is older than the new generation and so has no
// matching host side. With a newer adapter, or without a connection, nothing is touched and the
// result is 0.
int32_t CKROCamDevice::ValidateDDRBypass()
{
    if (!m_pConnection)
        return 0;
    if (DoGetHostGeneration() >= AdapterReg::kNewGeneration)
        return 0;
    const SRegField& bypass = FpgaReg::kCameraBufferBypass;
    const int32_t iResult = DoRMWDeviceReg(m_pConnection.get(), kFpga, bypass.uiReg, 0, bypass.Mask());
    // The data path is reset after the bypass bit changes, as in DoSetDDRBypass, but the image
    // channel is left alone.
    DoResetImageDataPath(m_pConnection.get(), false);
    return iResult;
}

// The camera side of the bypass is a camera register, the host side one of
// the adapter; only adapters from the new generation have it.
bool CKROCamDevice::DoHasDDRBypass()
{
    return m_deviceInfo.eConnType == OSTX_CONNECTION_FIBRE && DoGetHostGeneration() >= AdapterReg::kNewGeneration;
}

int32_t CKROCamDevice::SetDDRBypass(bool bCamera, bool bHost)
{
    CLock lock(m_mtxCommand);
    return DoSetDDRBypass(bCamera, bHost);
}

// Sets the camera side first and the adapter side only if that worked. Changing the bypass also
// ends a running capture and switches the external trigger off, through the reset at the end.
int32_t CKROCamDevice::DoSetDDRBypass(bool bCamera, bool bHost)
{
    if (!DoHasDDRBypass())
        return -1;
    int32_t iResult = DoRMWField(FpgaReg::kCameraBufferBypass, bCamera);
    if (iResult >= 0) {
        const SRegField& hostBypass = AdapterReg::kBufferBypass;
        uint32_t uiValue = 0;
        iResult = m_pConnection->PCIEReadRegister(hostBypass.uiReg, &uiValue);
        if (iResult >= 0) {
            // Only the bypass field is replaced; the other bits of the adapter register go back as
            // they were read.
            uiValue = (uiValue & ~hostBypass.Mask()) | hostBypass.Place(bHost);
            iResult = m_pConnection->PCIEWriteRegister(hostBypass.uiReg, uiValue);
        }
    }
    // Runs even after a failed write, because the camera side may already have changed.
    DoResetImageDataPath(m_pConnection.get(), false);
    return iResult;
}

int32_t CKROCamDevice::GetDDRBypass(bool* pbCamera, bool* pbHost)
{
    if (!pbCamera || !pbHost)
        return -1;
    CLock lock(m_mtxCommand);
    *pbCamera = false;
    *pbHost = false;
    // Both outputs are already false here, so a connection without the bypass reports it as off
    // along with the -1.
    if (!DoHasDDRBypass())
        return -1;
    uint32_t uiValue = 0;
    if (DoReadFpga(FpgaReg::kCameraBufferBypass.uiReg, uiValue) >= 0)
        *pbCamera = FpgaReg::kCameraBufferBypass.IsSet(uiValue);
    const int32_t iResult = m_pConnection->PCIEReadRegister(AdapterReg::kBufferBypass.uiReg, &uiValue);
    if (iResult >= 0)
        *pbHost = AdapterReg::kBufferBypass.IsSet(uiValue);
    return iResult;
}

// ---- External trigger and transfer time-out ----------------------------------

int32_t CKROCamDevice::SetExternalTriggerEnable(uint32_t uiFrameCount, ext_trigger_info_t* pInfo)
{
    if (!pInfo)
        return -1;
    using namespace FpgaReg;
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED:eTriggerType= %d, bEnable= %s, bSingleFramePerTrigger= %s\n", __func__,
                static_cast<int>(TriggerTypeNumber(*pInfo)), TrueFalse(pInfo->bEnable),
                TrueFalse(pInfo->bSingleFramePerTrigger));
    // The trigger is switched off before its type is changed. When bEnable is false, this is the
    // only register write and its result is the one returned.
    int32_t iResult = DoRMWField(kTriggerEnable, 0);
    if (pInfo->bEnable) {
        // The type is split over two registers. Type 2, for example, clears the first bit in the
        // control register and sets the second in the capture configuration; an unknown number
        // such as 7 is written like type 0.
        const STriggerBits& bits = TriggerBitsOf(TriggerTypeNumber(*pInfo));
        const uint32_t uiControl = kTriggerEnable.Mask() | kTriggerTypeFirst.Place(bits.bFirst) |
                                   kFramePerTrigger.Place(pInfo->bSingleFramePerTrigger);
        // The mask names all three fields, so a type bit or frame-per-trigger bit left from an
        // earlier call is cleared when it is not wanted now.
        const uint32_t uiControlMask = kTriggerEnable.Mask() | kTriggerTypeFirst.Mask() | kFramePerTrigger.Mask();
        iResult = DoRMWDeviceReg(m_pConnection.get(), kFpga, kControl, uiControl, uiControlMask);
        if (iResult >= 0)
            iResult = DoRMWField(kTriggerTypeSecond, bits.bSecond);
        if (iResult >= 0) {
            iResult = DoWriteFpga(kFrameCount, uiFrameCount);
            if (iResult < 0)
                m_pLog->log(CLOG_ERROR, L"%s: Error setting frame count to %d for external trigger.\n", __func__,
                            uiFrameCount);
        }
    }
    // A receive waiting for a trigger gives up regularly, whatever the
    // registers said.
    m_pConnection->SetImagePipeTransferTimeout(pInfo->bEnable ? kTriggerTimeoutMs : kDefaultTimeoutMs);
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::GetExternalTriggerEnable(ext_trigger_info_t* pInfo)
{
    if (!pInfo)
        return -1;
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED\n", __func__);
    const int32_t iResult = WithCommandLock([&] { return DoGetExternalTriggerEnable(pInfo); });
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: bEnable= %s, bSingleFramePerTrigger= %s, eTriggerType= %d, iResult= %d\n",
                __func__, TrueFalse(pInfo->bEnable), TrueFalse(pInfo->bSingleFramePerTrigger),
                static_cast<int>(TriggerTypeNumber(*pInfo)), iResult);
    return iResult;
}

int32_t CKROCamDevice::DoGetExternalTriggerEnable(ext_trigger_info_t* pInfo)
{
    if (!pInfo)
        return -1;
    // These defaults remain if either read fails. The fields are filled only after both registers
    // have been read, so the record never mixes old and new values.
    pInfo->eTriggerType = OSTX_TRIGGER_TYPE_2;
    pInfo->bEnable = false;
    pInfo->bSingleFramePerTrigger = false;
    using namespace FpgaReg;
    uint32_t uiControl = 0;
    int32_t iResult = DoReadFpga(kControl, uiControl);
    if (iResult < 0)
        return iResult;
    uint32_t uiCapture = 0;
    iResult = DoReadFpga(kCaptureConfig, uiCapture);
    if (iResult < 0)
        return iResult;
    pInfo->bEnable = kTriggerEnable.IsSet(uiControl);
    pInfo->bSingleFramePerTrigger = kFramePerTrigger.IsSet(uiControl);
    pInfo->eTriggerType = TriggerTypeOf(kTriggerTypeFirst.IsSet(uiControl), kTriggerTypeSecond.IsSet(uiCapture));
    return iResult;
}

int32_t CKROCamDevice::UpdateImagePipeTransferTimeout()
{
    return DoUpdateImagePipeTransferTimeout();
}

int32_t CKROCamDevice::DoUpdateImagePipeTransferTimeout()
{
    if (!m_pConnection)
        return -1;
    ext_trigger_info_t info{};
    DoGetExternalTriggerEnable(&info);
    m_pConnection->SetImagePipeTransferTimeout(info.bEnable ? kTriggerTimeoutMs : kDefaultTimeoutMs);
    return 0;
}

uint32_t CKROCamDevice::GetImagePipeTransferTimeout()
{
    CLock lock(m_mtxCommand);
    // The return value is a time-out and has no room for an error code, so a missing connection
    // yields the default constant.
    if (!m_pConnection)
        return ICamDriverInterface::kDefaultImagePipeTransferTimeout;
    return m_pConnection->GetImagePipeTransferTimeoutValue();
}

int32_t CKROCamDevice::IsBackSideIlluminated(bool* pbBsi)
{
    if (!pbBsi)
        return -1;
    *pbBsi = false;
    return WithCommandLock([&] { return DoIsBackSideIlluminated(*pbBsi); });
}

// Expects the caller to hold the command lock, which lets StackerInitialize read the flag in the
// same locked step as the frame size. rbBsi is false after a failed read.
int32_t CKROCamDevice::DoIsBackSideIlluminated(bool& rbBsi)
{
    rbBsi = false;
    const SRegField& bsi = FpgaReg::kBackSideIlluminated;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, bsi.uiReg, &uiValue);
    if (iResult >= 0)
        rbBsi = bsi.IsSet(uiValue);
    return iResult;
}
