#include "device/CKROCamDeviceMirex.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "common/CLog.h"
#include "device/DeviceSizes.h"
#include "device/KROCamRegisters.h"

namespace {

using namespace FpgaReg;

constexpr uint32_t kFpga = kDeviceId;
constexpr uint32_t kAllQuadrants = OSTX_SENS_READ_ALL_QUADRANTS;
// One quadrant alone, or all four.
constexpr uint32_t kReadouts[] = {OSTX_SENS_READ_QUADRANT_1, OSTX_SENS_READ_QUADRANT_2, OSTX_SENS_READ_QUADRANT_3,
                                  OSTX_SENS_READ_QUADRANT_4, OSTX_SENS_READ_ALL_QUADRANTS};
// Quadrants 1 and 2 count their rows from the opposite sensor edge.
constexpr uint32_t kMirroredRows = OSTX_SENS_READ_QUADRANT_1 | OSTX_SENS_READ_QUADRANT_2;
// Added to the read-out time: a triggered receive gives up soon, a free-running
// one waits for the camera.
constexpr uint32_t kTriggerMarginMs = 1000;
constexpr uint32_t kFreeRunMarginMs = 10000;

struct SPixelClock {
    uint32_t uiSelect;
    double dblHz;
};
constexpr SPixelClock kPixelClocks[] = {{1, 48000000.0}, {2, 96000000.0}};
constexpr double kDefaultPixelClockHz = 24000000.0;

// The remainder of a division into bins, or a whole bin when there is none.
uint32_t FirstBin(uint32_t uiCount, uint32_t uiBin)
{
    const uint32_t uiRest = uiCount % uiBin;
    return uiRest == 0 ? uiBin : uiRest;
}

}  // namespace

CKROCamDeviceMirex::~CKROCamDeviceMirex() = default;

// ---- Read-out configuration --------------------------------------------------

int32_t CKROCamDeviceMirex::DoGetSensorReadoutConfiguration(OSTXSENSREADCFG& reConfig)
{
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(kMirexReadout.uiReg, uiValue);
    if (iResult >= 0)
        reConfig = static_cast<OSTXSENSREADCFG>(kMirexReadout.Get(uiValue));
    return iResult;
}

int32_t CKROCamDeviceMirex::GetSensorReadoutConfiguration(OSTXSENSREADCFG* peConfig)
{
    if (!peConfig)
        return -1;
    return WithCommandLock([&] {
        OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
        const int32_t iResult = DoGetSensorReadoutConfiguration(eConfig);
        if (iResult >= 0)
            *peConfig = eConfig;
        return iResult;
    });
}

int32_t CKROCamDeviceMirex::SetSensorReadoutConfiguration(OSTXSENSREADCFG eConfig)
{
    const auto uiConfig = static_cast<uint32_t>(eConfig);
    if (std::find(std::begin(kReadouts), std::end(kReadouts), uiConfig) == std::end(kReadouts))
        return -1;
    return WithCommandLock([&] {
        int32_t iResult =
            DoRMWDeviceReg(m_pConnection.get(), kFpga, kMirexReadout.uiReg, uiConfig, kMirexReadout.Mask());
        if (iResult >= 0)
            iResult = DoRewriteWindow(eConfig);
        if (iResult >= 0)
            DoUpdateImagePipeTransferTimeout(eConfig);
        return iResult;
    });
}

// ---- Geometry and its bookkeeping ----------------------------------------------

int32_t CKROCamDeviceMirex::DoGetBinning(uint32_t& ruiBx, uint32_t& ruiBy)
{
    ruiBx = 1;
    ruiBy = 1;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(kMirexBinningX.uiReg, uiValue);
    if (iResult >= 0) {
        ruiBx = kMirexBinningX.Get(uiValue);
        ruiBy = kMirexBinningY.Get(uiValue);
    }
    return iResult;
}

int32_t CKROCamDeviceMirex::SetBinning(uint32_t uiBx, uint32_t uiBy)
{
    const uint32_t uiMaxBx = m_capabilities.GetRecord().uiMaxWidth / 2;
    if (uiBx > uiMaxBx) {
        m_pLog->log(CLOG_ERROR, L"%s: Invalid Horizontal Binning 0x%x, max is= 0x%x...\n", __func__, uiBx, uiMaxBx);
        return -1;
    }
    // A bin of nothing cannot divide the window; a factor the field cannot
    // hold would be written cut to another one.
    uint32_t uiValue = 0;
    if (uiBx == 0 || uiBy == 0 || !kMirexBinningX.Put(uiBx, uiValue) || !kMirexBinningY.Put(uiBy, uiValue))
        return -1;
    return WithCommandLock([&] {
        int32_t iResult = DoWriteFpga(kMirexBinningX.uiReg, uiValue);
        OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
        if (iResult >= 0)
            iResult = DoGetSensorReadoutConfiguration(eConfig);
        return iResult < 0 ? iResult : DoRewriteWindow(eConfig);
    });
}

int32_t CKROCamDeviceMirex::SetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH)
{
    return WithCommandLock([&] {
        int32_t iResult = DoSetImageArea(uiX, uiY, uiW, uiH);
        if (iResult < 0)
            return iResult;
        OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
        iResult = DoGetSensorReadoutConfiguration(eConfig);
        if (iResult >= 0) {
            SetCalculatedStartStop(eConfig, uiX, uiY, uiW, uiH);
            UpdateFirstBin(eConfig);
        }
        return iResult;
    });
}

int32_t CKROCamDeviceMirex::DoRewriteWindow(OSTXSENSREADCFG eConfig)
{
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    int32_t iResult = DoGetImageArea(uiX, uiY, uiW, uiH);
    if (iResult >= 0)
        iResult = SetCalculatedStartStop(eConfig, uiX, uiY, uiW, uiH);
    if (iResult >= 0)
        UpdateFirstBin(eConfig);
    return iResult;
}

int32_t CKROCamDeviceMirex::DoRefreshFirstBin(int32_t iChangeResult)
{
    if (iChangeResult < 0)
        return iChangeResult;
    OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
    const int32_t iResult = DoGetSensorReadoutConfiguration(eConfig);
    if (iResult >= 0)
        UpdateFirstBin(eConfig);
    return iResult;
}

int32_t CKROCamDeviceMirex::DoSetDummyPixelEnable(bool bOn)
{
    return DoRefreshFirstBin(CKROCamDevice::DoSetDummyPixelEnable(bOn));
}

int32_t CKROCamDeviceMirex::DoSetReferenceRowPreFrameCount(uint32_t uiRows)
{
    return DoRefreshFirstBin(CKROCamDevice::DoSetReferenceRowPreFrameCount(uiRows));
}

int32_t CKROCamDeviceMirex::DoSetReferenceRowPostFrameCount(uint32_t uiRows)
{
    return DoRefreshFirstBin(CKROCamDevice::DoSetReferenceRowPostFrameCount(uiRows));
}

int32_t CKROCamDeviceMirex::DoGetDummyPixels(uint32_t& ruiPre, uint32_t& ruiPost)
{
    const uint32_t uiDummyWord = m_capabilities.GetRecord().uiDummyPixels;
    ruiPre = uiDummyWord >> 16;
    ruiPost = uiDummyWord & 0xFFFF;
    return 0;
}

int32_t CKROCamDeviceMirex::GetCalculatedImageDimenstions(uint32_t& ruiWidth, uint32_t& ruiHeight)
{
    ruiWidth = m_capabilities.GetRecord().uiMaxWidth / 2;
    uint32_t uiStart = 0;
    int32_t iResult = DoReadFpga(kMirexStartRow.uiReg, uiStart);
    if (iResult < 0)
        return iResult;
    uint32_t uiStop = 0;
    iResult = DoReadFpga(kMirexStopRow.uiReg, uiStop);
    if (iResult >= 0)
        ruiHeight = kMirexStopRow.Get(uiStop) + 1 - kMirexStartRow.Get(uiStart);
    return iResult;
}

int32_t CKROCamDeviceMirex::SetCalculatedStartStop(OSTXSENSREADCFG eConfig, uint32_t, uint32_t uiY, uint32_t,
                                                   uint32_t uiH)
{
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    const uint32_t uiSensorW = caps.uiMaxWidth;
    const uint32_t uiSensorH = caps.uiMaxHeight;
    const uint32_t uiN = uiH - 1;
    const auto uiConfig = static_cast<uint32_t>(eConfig);
    uint32_t uiStartRow;
    uint32_t uiStopRow;
    uint32_t uiLastColumn = uiSensorW - 1;
    if (uiConfig == kAllQuadrants) {
        // Each quadrant reads half the sensor; an area in the lower half is
        // read from the opposite edge, one across the middle as far as the
        // middle.
        const uint32_t uiHalf = uiSensorH / 2;
        if (uiY > uiHalf) {
            uiStopRow = uiSensorH - 1 - uiY;
            uiStartRow = uiStopRow - uiN;
        } else if (uiY + uiN > uiHalf) {
            uiStopRow = uiHalf - 1;
            uiStartRow = uiY < uiSensorH - (uiY + uiN) ? uiY : uiSensorH - (uiY + uiN) - 1;
        } else {
            uiStopRow = uiY + uiN;
            uiStartRow = uiY;
        }
        uiLastColumn = uiSensorW / 2 - 1;
    } else if ((uiConfig & kMirroredRows) != 0) {
        uiStopRow = uiSensorH - 1 - uiY;
        uiStartRow = uiStopRow - uiN;
    } else {
        uiStartRow = uiY;
        uiStopRow = uiY + uiN;
    }
    const uint32_t uiStart = kMirexStartRow.Place(uiStartRow);
    const uint32_t uiStop = kMirexStopRow.Place(uiStopRow) | kMirexStopColumn.Place(uiLastColumn);
    int32_t iResult = DoWriteFpga(kMirexStartRow.uiReg, uiStart);
    if (iResult >= 0)
        iResult = DoWriteFpga(kMirexStopRow.uiReg, uiStop);
    m_pLog->log(CLOG_TRACE, L"%s: Calculated Start= 0x%x, Stop= 0x%x...\n", __func__, uiStart, uiStop);
    return iResult;
}

int32_t CKROCamDeviceMirex::UpdateFirstBin(OSTXSENSREADCFG eConfig)
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED...\n", __func__);
    // The reads may fail; what they leave is what the bookkeeping uses. The
    // reference rows and the image area are read too, though the row window
    // already holds what they decide.
    uint32_t uiBx = 1, uiBy = 1;
    DoGetBinning(uiBx, uiBy);
    uint32_t uiPreRows = 0, uiPostRows = 0;
    DoGetRefRows(uiPreRows, uiPostRows);
    uint32_t uiPreDummy = 0, uiPostDummy = 0;
    DoGetDummyPixels(uiPreDummy, uiPostDummy);
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    DoGetImageArea(uiX, uiY, uiW, uiH);
    m_pLog->log(CLOG_TRACE, L"%s: Got xBin= 0x%x, yBin= 0x%x...\n", __func__, uiBx, uiBy);

    uint32_t uiColumns = 0, uiRows = 0;
    int32_t iResult = GetCalculatedImageDimenstions(uiColumns, uiRows);
    // A bin of nothing read back from the camera divides nothing.
    if (iResult >= 0 && (uiBx == 0 || uiBy == 0))
        iResult = -1;
    if (iResult >= 0) {
        const bool bAll = static_cast<uint32_t>(eConfig) == kAllQuadrants;
        // One quadrant alone reads the full width.
        const uint64_t uiBinnedColumns = uint64_t{bAll ? uiColumns : 2 * uiColumns} + uiPreDummy;
        const uint32_t uiFirstBin = kMirexFirstBinHeight.Place(FirstBin(uiRows, uiBy)) |
                                    kMirexFirstBinWidth.Place(FirstBin(static_cast<uint32_t>(uiBinnedColumns), uiBx));
        uint64_t uiNx = CeilDiv(uiBinnedColumns, uiBx);
        if (!bAll)
            uiNx += CeilDiv(uiPostDummy, uiBx);
        const uint64_t uiNy = CeilDiv(uiRows, uiBy);
        const uint32_t uiCounts = kMirexBinnedRows.Place(static_cast<uint32_t>(uiNy)) |
                                  kMirexBinnedColumns.Place(static_cast<uint32_t>(uiNx));
        iResult = DoWriteFpga(kMirexFirstBinWidth.uiReg, uiFirstBin);
        m_pLog->log(CLOG_TRACE, L"%s: First Bin set to 0x%x\n", __func__, uiFirstBin);
        if (iResult >= 0) {
            iResult = DoWriteFpga(kMirexBinnedColumns.uiReg, uiCounts);
            m_pLog->log(CLOG_TRACE, L"%s: Num Binned pixels= 0x%x\n", __func__, uiCounts);
        }
    }
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING...\n", __func__);
    return iResult;
}

// ---- Frame size --------------------------------------------------------------

int32_t CKROCamDeviceMirex::DoComputePixelBytes(uint32_t& ruiColumns, uint32_t& ruiRows, uint64_t& ruiBytes)
{
    uint32_t uiPreRows = 0, uiPostRows = 0, uiPreDummy = 0, uiPostDummy = 0;
    uint32_t uiBx = 1, uiBy = 1, uiBits = 0, uiCounts = 0;
    OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
    int32_t iResult = DoGetRefRows(uiPreRows, uiPostRows);
    if (iResult >= 0)
        iResult = DoGetDummyPixels(uiPreDummy, uiPostDummy);
    if (iResult >= 0)
        iResult = DoGetBinning(uiBx, uiBy);
    if (iResult >= 0)
        iResult = DoGetPixelSize(uiBits);
    if (iResult >= 0)
        iResult = DoGetSensorReadoutConfiguration(eConfig);
    if (iResult >= 0)
        iResult = DoReadFpga(kMirexBinnedColumns.uiReg, uiCounts);
    if (iResult < 0)
        return iResult;
    // The camera sizes its frames from the binned counts alone.
    ruiColumns = kMirexBinnedColumns.Get(uiCounts);
    ruiRows = kMirexBinnedRows.Get(uiCounts);
    ruiBytes = DoComputeFrameSizeFromPixelSize(uiBits, ruiColumns, ruiRows);
    if (static_cast<uint32_t>(eConfig) == kAllQuadrants)
        ruiBytes *= 4;
    return iResult;
}

int32_t CKROCamDeviceMirex::ComputeFrameSize()
{
    return WithCommandLock([&] {
        uint32_t uiColumns = 0, uiRows = 0;
        uint64_t uiBytes = 0;
        const int32_t iResult = DoComputePixelBytes(uiColumns, uiRows, uiBytes);
        if (iResult < 0)
            return iResult;
        return ToResult(uiBytes + m_capabilities.GetRecord().uiMetaDataSize);
    });
}

int32_t CKROCamDeviceMirex::ComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight)
{
    return WithCommandLock([&] {
        uint32_t uiColumns = 0, uiRows = 0;
        uint64_t uiBytes = 0;
        const int32_t iResult = DoComputePixelBytes(uiColumns, uiRows, uiBytes);
        if (iResult < 0)
            return iResult;
        if (puiWidth)
            *puiWidth = uiColumns;
        if (puiHeight)
            *puiHeight = uiRows;
        return ToResult(uiBytes);
    });
}

// ---- Sensor settings -----------------------------------------------------------

int32_t CKROCamDeviceMirex::SetTestImageEnable(bool bOn, OSTXTESTIMAGETYPE)
{
    // The family has one pattern: the type bit is always cleared.
    return WithCommandLock([&] {
        return DoRMWDeviceReg(m_pConnection.get(), kFpga, kCaptureConfig, kTestImageEnable.Place(bOn),
                              kTestImageEnable.Mask() | kTestImageType0.Mask());
    });
}

int32_t CKROCamDeviceMirex::SetMode(uint32_t uiMode)
{
    return WithCommandLock([&] {
        int32_t iResult = DoSendModeCommand(uiMode);
        if (iResult < 0)
            return iResult;
        // A mode changes the clocking, and with it the read-out time.
        OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
        iResult = DoGetSensorReadoutConfiguration(eConfig);
        if (iResult >= 0)
            DoUpdateImagePipeTransferTimeout(eConfig);
        return iResult;
    });
}

// ---- Triggers, shutter and the transfer time-out -------------------------------

int32_t CKROCamDeviceMirex::SetExternalTriggerEnable(uint32_t uiFrameCount, ext_trigger_info_t* pInfo)
{
    const int32_t iResult = CKROCamDevice::SetExternalTriggerEnable(uiFrameCount, pInfo);
    return iResult < 0 ? iResult : UpdateImagePipeTransferTimeout();
}

int32_t CKROCamDeviceMirex::SetShutterDelays(uint32_t uiOpen, int32_t iClose)
{
    const int32_t iResult = CKROCamDevice::SetShutterDelays(uiOpen, iClose);
    return iResult < 0 ? iResult : UpdateImagePipeTransferTimeout();
}

int32_t CKROCamDeviceMirex::UpdateImagePipeTransferTimeout()
{
    return WithCommandLock([&] { return DoUpdateImagePipeTransferTimeout(); });
}

int32_t CKROCamDeviceMirex::DoUpdateImagePipeTransferTimeout()
{
    if (!m_pConnection)
        return -1;
    OSTXSENSREADCFG eConfig = OSTX_SENS_READ_ALL_QUADRANTS;
    const int32_t iResult = DoGetSensorReadoutConfiguration(eConfig);
    return iResult < 0 ? iResult : DoUpdateImagePipeTransferTimeout(eConfig);
}

int32_t CKROCamDeviceMirex::CalculateVerticalStateMachineDelayReg(uint32_t uiReg, uint32_t& ruiAccumulated)
{
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(uiReg, uiValue);
    if (iResult >= 0)
        ruiAccumulated += (uiValue >> 24) + ((uiValue >> 16) & 0xFF) + ((uiValue >> 8) & 0xFF) + (uiValue & 0xFF);
    return iResult;
}

int32_t CKROCamDeviceMirex::CalculateVerticalStateMachineDelay(double& rdblSeconds)
{
    uint32_t uiMicroseconds = 0;
    int32_t iResult = 0;
    for (uint32_t i = 0; i < kMirexVerticalTimingCount && iResult >= 0; ++i)
        iResult = CalculateVerticalStateMachineDelayReg(kMirexVerticalTiming + i, uiMicroseconds);
    rdblSeconds = uiMicroseconds / 1000000.0;
    return iResult;
}

int32_t CKROCamDeviceMirex::DoUpdateImagePipeTransferTimeout(OSTXSENSREADCFG& reConfig)
{
    double dblVerticalSeconds = 0.0;
    int32_t iResult = CalculateVerticalStateMachineDelay(dblVerticalSeconds);
    if (iResult < 0)
        return iResult;
    uint32_t uiClocking = 0;
    iResult = DoReadFpga(kMirexClocking, uiClocking);
    if (iResult < 0)
        return iResult;

    double dblPixelClockHz = kDefaultPixelClockHz;
    for (const SPixelClock& clock : kPixelClocks)
        if (kMirexPixelClock.Get(uiClocking) == clock.uiSelect)
            dblPixelClockHz = clock.dblHz;
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    const bool bAll = static_cast<uint32_t>(reConfig) == kAllQuadrants;
    const uint32_t uiColumns = bAll ? caps.uiMaxWidth / 2 : caps.uiMaxWidth;
    const uint32_t uiRows = bAll ? caps.uiMaxHeight / 2 : caps.uiMaxHeight;
    const double dblRowSeconds = kMirexRowExtraUs.Get(uiClocking) / 1000000.0 + dblVerticalSeconds +
                                 (kMirexClockDivider.Get(uiClocking) + 1) * uiColumns / dblPixelClockHz;
    double dblSeconds = uiRows * dblRowSeconds;

    uint32_t uiOpenMs = 0;
    int32_t iCloseMs = 0;
    DoGetShutterDelays(uiOpenMs, iCloseMs);
    dblSeconds += uiOpenMs / 1000.0;
    if (iCloseMs > 0)
        dblSeconds += iCloseMs / 1000.0;
    ext_trigger_info_t info{};
    DoGetExternalTriggerEnable(&info);
    const auto uiTimeoutMs = static_cast<uint32_t>(
        std::min(dblSeconds * 1000.0, static_cast<double>(std::numeric_limits<uint32_t>::max() - kFreeRunMarginMs)));
    const uint32_t uiTimeout = uiTimeoutMs + (info.bEnable ? kTriggerMarginMs : kFreeRunMarginMs);
    m_pLog->log(CLOG_TRACE, L"%s: USB Transfer Timeout set to %d msecs\n", __func__, uiTimeout);
    m_pConnection->SetImagePipeTransferTimeout(uiTimeout);
    return iResult;
}
