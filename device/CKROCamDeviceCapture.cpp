// The image path operations an open relies on: data path reset, camera buffer
// bypass check and the image transfer time-out that follows the trigger mode.
#include <mutex>

#include "common/CLog.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr uint32_t kFpga = CKROCamDevice::kFpgaDeviceId;
constexpr uint32_t kRegControl = 9;
constexpr uint32_t kRegPixelConfig = 10;
constexpr uint32_t kRegCaptureConfig = 12;
constexpr uint32_t kRunAndTriggerBits = 0x3;
constexpr uint32_t kDataPathResetBit = 0x8;
constexpr uint32_t kCameraBypassBit = 0x10000;
constexpr uint32_t kBackSideIlluminatedBit = 1u << 29;
constexpr uint32_t kNewAdapterGeneration = 0x02000000;
constexpr uint32_t kTriggerTimeoutMs = 1000;

// Trigger type from register 9 bit 2 (first) and register 12 bit 6 (second).
constexpr OSTXTRIGGERTYPE kTriggerTypes[2][2] = {
    {OSTX_TRIGGER_TYPE_0, OSTX_TRIGGER_TYPE_2},
    {OSTX_TRIGGER_TYPE_1, OSTX_TRIGGER_TYPE_3},
};

}  // namespace

int32_t CKROCamDevice::DoResetImageDataPath(ICamDriverInterface* pConn, bool bResetChannel)
{
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED...\n", __func__);
    uint32_t uiValue = 0;
    if (DoReadDeviceReg(pConn, kFpga, kRegControl, &uiValue) >= 0) {
        const uint32_t uiReset = (uiValue & ~kRunAndTriggerBits) | kDataPathResetBit;
        DoWriteDeviceReg(pConn, kFpga, kRegControl, uiReset);
        utilSleep(30);
        DoWriteDeviceReg(pConn, kFpga, kRegControl, uiReset & ~kDataPathResetBit);
        utilSleep(40);
    }
    const int32_t iResult = bResetChannel && pConn ? pConn->ResetImageChannelHardware() : 0;
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::ResetImageDataPath()
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoResetImageDataPath(m_pConnection.get(), true);
}

int32_t CKROCamDevice::ValidateDDRBypass()
{
    if (!m_pConnection)
        return 0;
    if (DoGetHostGeneration() >= kNewAdapterGeneration)
        return 0;
    const int32_t iResult = DoRMWDeviceReg(m_pConnection.get(), kFpga, kRegControl, 0, kCameraBypassBit);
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
    uint32_t uiControl = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegControl, &uiControl);
    if (iResult < 0)
        return iResult;
    uint32_t uiCapture = 0;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegCaptureConfig, &uiCapture);
    if (iResult < 0)
        return iResult;
    pInfo->bEnable = (uiControl & 0x2) != 0;
    pInfo->bSingleFramePerTrigger = (uiControl & 0x80000000) != 0;
    pInfo->eTriggerType = kTriggerTypes[(uiControl >> 2) & 1][(uiCapture >> 6) & 1];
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
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult >= 0)
        *pbBsi = (uiValue & kBackSideIlluminatedBit) != 0;
    return iResult;
}
