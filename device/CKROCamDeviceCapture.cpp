// The image path operations an open relies on: data path reset, camera buffer
// bypass check and the image transfer time-out that follows the trigger mode.
#include <mutex>

#include "common/CLog.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr uint32_t kFpga = FpgaReg::kDeviceId;
constexpr uint32_t kTriggerTimeoutMs = 1000;

// Trigger type from its first bit (control register) and its second bit
// (capture configuration).
constexpr OSTXTRIGGERTYPE kTriggerTypes[2][2] = {
    {OSTX_TRIGGER_TYPE_0, OSTX_TRIGGER_TYPE_2},
    {OSTX_TRIGGER_TYPE_1, OSTX_TRIGGER_TYPE_3},
};

}  // namespace

int32_t CKROCamDevice::DoResetImageDataPath(ICamDriverInterface* pConn, bool bResetChannel)
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED...\n", __func__);
    using namespace FpgaReg;
    uint32_t uiValue = 0;
    if (DoReadDeviceReg(pConn, kFpga, kControl, &uiValue) >= 0) {
        // The reset also switches capture and external trigger off.
        const uint32_t uiReset = (uiValue & ~(kCaptureRun.Mask() | kTriggerEnable.Mask())) | kDataPathReset.Mask();
        DoWriteDeviceReg(pConn, kFpga, kControl, uiReset);
        utilSleep(30);
        DoWriteDeviceReg(pConn, kFpga, kControl, uiReset & ~kDataPathReset.Mask());
        utilSleep(40);
    }
    const int32_t iResult = bResetChannel && pConn ? pConn->ResetImageChannelHardware() : 0;
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::ResetImageDataPath()
{
    return WithCommandLock([&] { return DoResetImageDataPath(m_pConnection.get(), true); });
}

int32_t CKROCamDevice::ValidateDDRBypass()
{
    if (!m_pConnection)
        return 0;
    if (DoGetHostGeneration() >= AdapterReg::kNewGeneration)
        return 0;
    const SRegField& bypass = FpgaReg::kCameraBufferBypass;
    const int32_t iResult = DoRMWDeviceReg(m_pConnection.get(), kFpga, bypass.uiReg, 0, bypass.Mask());
    DoResetImageDataPath(m_pConnection.get(), false);
    return iResult;
}

int32_t CKROCamDevice::DoGetExternalTriggerEnable(ext_trigger_info_t* pInfo)
{
    if (!pInfo)
        return -1;
    pInfo->eTriggerType = OSTX_TRIGGER_TYPE_2;
    pInfo->bEnable = false;
    pInfo->bSingleFramePerTrigger = false;
    using namespace FpgaReg;
    uint32_t uiControl = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kControl, &uiControl);
    if (iResult < 0)
        return iResult;
    uint32_t uiCapture = 0;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kCaptureConfig, &uiCapture);
    if (iResult < 0)
        return iResult;
    pInfo->bEnable = kTriggerEnable.IsSet(uiControl);
    pInfo->bSingleFramePerTrigger = kFramePerTrigger.IsSet(uiControl);
    pInfo->eTriggerType = kTriggerTypes[kTriggerTypeFirst.Get(uiControl)][kTriggerTypeSecond.Get(uiCapture)];
    return iResult;
}

int32_t CKROCamDevice::UpdateImagePipeTransferTimeout()
{
    if (!m_pConnection)
        return -1;
    ext_trigger_info_t info{};
    DoGetExternalTriggerEnable(&info);
    m_pConnection->SetImagePipeTransferTimeout(info.bEnable ? kTriggerTimeoutMs : 0);
    return 0;
}

uint32_t CKROCamDevice::GetImagePipeTransferTimeout()
{
    CLock lock(m_mtxCommand);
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
