// Image area, binning, dummy pixels, reference rows and the frame size, all
// read back from the camera's registers at the time they are needed.
#include <limits>
#include <mutex>

#include "common/CLog.h"
#include "device/CKROCamDevice.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr uint32_t kFpga = CKROCamDevice::kFpgaDeviceId;
constexpr uint32_t kRegControl = 9;
constexpr uint32_t kRegPixelConfig = 10;
constexpr uint32_t kRegImageStart = 52;
constexpr uint32_t kRegImageEnd = 53;
constexpr uint32_t kRegRefRows = 162;
constexpr uint32_t kRegBinning6060 = 243;

constexpr uint32_t kCornerMask = 0x3FFF;  // 14 bits per coordinate
constexpr uint32_t kRowShift = 14;
constexpr uint32_t kDummyEnableBit = 0x100;
constexpr uint32_t kHdrBit = 1u << 27;
constexpr uint32_t kHighGainOnlyBit = 1u << 14;
constexpr uint32_t kBinningMask = 0x07F80000;
constexpr uint32_t kRefRowsPreMask = 0xFFF;
constexpr uint32_t kRefRowsPostMask = 0xFFF000;

constexpr uint32_t kAdapterFrameSize = 0xA8;
constexpr uint32_t kAdapterLineGeometry = 0x60;
constexpr uint32_t kAdapterLineLength = 0x70;
constexpr uint32_t kAdapterMergeControl = 0x1038;
constexpr uint32_t kMergeHdrFlag = 0x20;
constexpr uint32_t kLineHdrFlag = 0x10000000;
constexpr uint32_t kNewAdapterGeneration = 0x02000000;

bool IsDualGainSensor(uint32_t uiType)
{
    return uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE4040 ||
           uiType == OSTXDEV_GSENSE6060;
}

uint64_t CeilDiv(uint64_t uiValue, uint64_t uiDivisor)
{
    return (uiValue + uiDivisor - 1) / uiDivisor;
}

int32_t ToResult(uint64_t uiValue)
{
    return uiValue > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(uiValue);
}

}  // namespace

// ---- Image area --------------------------------------------------------------

int32_t CKROCamDevice::GetImageArea(uint32_t* puiX, uint32_t* puiY, uint32_t* puiW, uint32_t* puiH)
{
    if (!puiX || !puiY || !puiW || !puiH)
        return -1;
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoGetImageArea(*puiX, *puiY, *puiW, *puiH);
}

int32_t CKROCamDevice::DoGetImageArea(uint32_t& ruiX, uint32_t& ruiY, uint32_t& ruiW, uint32_t& ruiH)
{
    uint32_t uiStart = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegImageStart, &uiStart);
    if (iResult < 0)
        return iResult;
    ruiX = uiStart & kCornerMask;
    ruiY = (uiStart >> kRowShift) & kCornerMask;
    uint32_t uiEnd = 0;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegImageEnd, &uiEnd);
    if (iResult < 0)
        return iResult;
    ruiW = (uiEnd & kCornerMask) + 1 - ruiX;
    ruiH = ((uiEnd >> kRowShift) & kCornerMask) + 1 - ruiY;
    return iResult;
}

int32_t CKROCamDevice::SetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoSetImageArea(uiX, uiY, uiW, uiH);
}

int32_t CKROCamDevice::DoSetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH)
{
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    const uint64_t uiMaxW = caps.uiMaxWidth;
    const uint64_t uiMaxH = caps.uiMaxHeight;
    if (uiX > uiMaxW || uiW > uiMaxW || uint64_t{uiX} + uiW > uiMaxW || uiY > uiMaxH || uiH > uiMaxH ||
        uint64_t{uiY} + uiH > uiMaxH)
        return -1;
    int32_t iResult = DoWriteDeviceReg(m_pConnection.get(), kFpga, kRegImageStart, (uiY << kRowShift) | uiX);
    if (iResult < 0)
        return iResult;
    return DoWriteDeviceReg(m_pConnection.get(), kFpga, kRegImageEnd, ((uiY + uiH - 1) << kRowShift) | (uiX + uiW - 1));
}

// ---- Binning -----------------------------------------------------------------

int32_t CKROCamDevice::GetBinning(uint32_t* puiBx, uint32_t* puiBy)
{
    if (!puiBx || !puiBy)
        return -1;
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoGetBinning(*puiBx, *puiBy);
}

int32_t CKROCamDevice::DoGetBinning(uint32_t& ruiBx, uint32_t& ruiBy)
{
    ruiBx = 1;
    ruiBy = 1;
    uint32_t uiValue = 0;
    if (GetDeviceType() == OSTXDEV_GSENSE6060) {
        const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegBinning6060, &uiValue);
        if (iResult >= 0) {
            ruiBx = uiValue & 0xFFFF;
            ruiBy = uiValue >> 16;
        }
        return iResult;
    }
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult >= 0) {
        ruiBx = (uiValue >> 19) & 0xF;
        ruiBy = (uiValue >> 23) & 0xF;
    }
    return iResult;
}

int32_t CKROCamDevice::SetBinning(uint32_t uiBx, uint32_t uiBy)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection || !m_capabilities.CapValidateBinning(uiBx, uiBy))
        return -1;
    return DoSetBinning(uiBx, uiBy);
}

int32_t CKROCamDevice::DoSetBinning(uint32_t uiBx, uint32_t uiBy)
{
    if (GetDeviceType() == OSTXDEV_GSENSE6060)
        return DoWriteDeviceReg(m_pConnection.get(), kFpga, kRegBinning6060, (uiBy << 16) | (uiBx & 0xFFFF));
    const uint32_t uiValue = ((uiBy << 23) & 0x07800000) | ((uiBx << 19) & 0x00780000);
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, uiValue, kBinningMask);
}

// ---- Dummy pixels and reference rows -----------------------------------------

int32_t CKROCamDevice::SetDummyPixelEnable(bool bOn)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoSetDummyPixelEnable(bOn);
}

int32_t CKROCamDevice::DoSetDummyPixelEnable(bool bOn)
{
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, bOn ? kDummyEnableBit : 0, kDummyEnableBit);
}

int32_t CKROCamDevice::GetDummyPixelEnable(bool* pbOn)
{
    if (!pbOn)
        return -1;
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoGetDummyPixelEnable(pbOn);
}

int32_t CKROCamDevice::DoGetDummyPixelEnable(bool* pbOn)
{
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult >= 0 && (uiValue & kDummyEnableBit))
        *pbOn = true;
    return iResult;
}

int32_t CKROCamDevice::DoGetDummyPixels(uint32_t& ruiPre, uint32_t& ruiPost)
{
    ruiPre = 0;
    ruiPost = 0;
    const uint32_t uiDummyWord = m_capabilities.GetRecord().uiDummyPixels;
    const uint32_t uiType = GetDeviceType();
    if (uiType != OSTXDEV_GSENSE400 && uiType != OSTXDEV_GSENSE4040) {
        ruiPre = uiDummyWord >> 16;
        ruiPost = uiDummyWord & 0xFFFF;
        return 0;
    }
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult >= 0 && (uiValue & kDummyEnableBit))
        ruiPost = uiDummyWord & 0xFFFF;
    return iResult;
}

int32_t CKROCamDevice::SetReferenceRowPreFrameCount(uint32_t uiRows)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoSetReferenceRowPreFrameCount(uiRows);
}

int32_t CKROCamDevice::SetReferenceRowPostFrameCount(uint32_t uiRows)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return DoSetReferenceRowPostFrameCount(uiRows);
}

int32_t CKROCamDevice::DoSetReferenceRowPreFrameCount(uint32_t uiRows)
{
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, kRegRefRows, uiRows, kRefRowsPreMask);
}

int32_t CKROCamDevice::DoSetReferenceRowPostFrameCount(uint32_t uiRows)
{
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, kRegRefRows, uiRows << 12, kRefRowsPostMask);
}

int32_t CKROCamDevice::DoGetRefRows(uint32_t& ruiPre, uint32_t& ruiPost)
{
    ruiPre = 0;
    ruiPost = 0;
    uint32_t uiValue = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegRefRows, &uiValue);
    if (iResult < 0)
        return iResult;
    ruiPre = uiValue & kRefRowsPreMask;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegRefRows, &uiValue);
    if (iResult < 0)
        return iResult;
    ruiPost = (uiValue & kRefRowsPostMask) >> 12;
    return iResult;
}

// ---- Pixel size and dual-gain flags ------------------------------------------

int32_t CKROCamDevice::DoGetPixelSize(uint32_t& ruiBits)
{
    ruiBits = 0;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult >= 0)
        ruiBits = (uiValue & 15) + 1;
    return iResult;
}

int32_t CKROCamDevice::DoGetHDRMode(bool& rbHdr, bool& rbHighGainOnly)
{
    rbHdr = false;
    rbHighGainOnly = false;
    if (!IsDualGainSensor(GetDeviceType()))
        return 0;
    uint32_t uiValue = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegPixelConfig, &uiValue);
    if (iResult < 0)
        return iResult;
    rbHdr = (uiValue & kHdrBit) != 0;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRegControl, &uiValue);
    if (iResult < 0)
        return iResult;
    rbHighGainOnly = (uiValue & kHighGainOnlyBit) != 0;
    return iResult;
}

// ---- Frame size ----------------------------------------------------------------

uint64_t CKROCamDevice::DoComputeFrameSizeFromPixelSize(uint32_t uiBits, uint64_t uiW, uint64_t uiH)
{
    return CeilDiv(uiW * uiH * uiBits, 8);
}

uint32_t CKROCamDevice::DoComputeLineLengthAligned(uint32_t uiPixels, uint32_t uiBits, uint32_t& ruiAlignedBytes,
                                                   uint32_t& ruiExactBytes)
{
    ruiExactBytes = static_cast<uint32_t>(CeilDiv(uint64_t{uiPixels} * uiBits, 8));
    uint64_t uiN = CeilDiv(uiPixels, 8) * 8;
    while (uiBits != 0 && (uiN * uiBits) % 128 != 0)
        uiN += 8;
    ruiAlignedBytes = static_cast<uint32_t>(uiN * uiBits / 8);
    return static_cast<uint32_t>(uiN);
}

int32_t CKROCamDevice::ComputeFrameSize()
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    uint32_t uiImageWidth = 0;
    uint32_t uiImageHeight = 0;
    uint32_t uiFrameWidth = 0;
    uint32_t uiFrameHeight = 0;
    return DoComputeFrameSize(uiImageWidth, uiImageHeight, uiFrameWidth, uiFrameHeight);
}

int32_t CKROCamDevice::DoComputeFrameSize(uint32_t& ruiImageWidth, uint32_t& ruiImageHeight, uint32_t& ruiFrameWidth,
                                          uint32_t& ruiFrameHeight)
{
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    uint32_t uiPreRef = 0, uiPostRef = 0, uiPreDummy = 0, uiPostDummy = 0;
    uint32_t uiBx = 1, uiBy = 1, uiBits = 0;
    int32_t iResult = DoGetImageArea(uiX, uiY, uiW, uiH);
    if (iResult >= 0)
        iResult = DoGetRefRows(uiPreRef, uiPostRef);
    if (iResult >= 0)
        iResult = DoGetDummyPixels(uiPreDummy, uiPostDummy);
    if (iResult >= 0)
        iResult = DoGetBinning(uiBx, uiBy);
    if (iResult >= 0)
        iResult = DoGetPixelSize(uiBits);
    if (iResult < 0)
        return iResult;
    ruiImageWidth = uiW;
    ruiImageHeight = uiH;
    m_pLog->log(CLOG_TRACE, L"%s: ruiImageWidth= %d, ruiImageHeight= %d\n", __func__, uiW, uiH);
    m_pLog->log(CLOG_TRACE, L"%s: uiPreRefRows= %d, uiPostRefRows= %d\n", __func__, uiPreRef, uiPostRef);
    m_pLog->log(CLOG_TRACE, L"%s: uiPreDummyPixels= %d, uiPostDummyPixels= %d\n", __func__, uiPreDummy, uiPostDummy);
    m_pLog->log(CLOG_TRACE, L"%s: uiXBin= %d, uiYBin= %d\n", __func__, uiBx, uiBy);
    m_pLog->log(CLOG_TRACE, L"%s: uiPixelSize= %d\n", __func__, uiBits);
    // A binning of 0 from the camera cannot divide anything.
    if (uiBx == 0 || uiBy == 0)
        return -1;

    const uint64_t uiFrameWidth = uint64_t{uiW} / uiBx + uiPreDummy + uiPostDummy;
    const uint64_t uiFrameHeight = uint64_t{uiH} / uiBy + uiPostRef + uiPreRef;
    if (uiFrameWidth > std::numeric_limits<uint32_t>::max() || uiFrameHeight > std::numeric_limits<uint32_t>::max())
        return -1;
    ruiFrameWidth = static_cast<uint32_t>(uiFrameWidth);
    ruiFrameHeight = static_cast<uint32_t>(uiFrameHeight);

    bool bHdr = false;
    bool bHighGainOnly = false;
    iResult = DoGetHDRMode(bHdr, bHighGainOnly);
    if (iResult < 0)
        return iResult;

    const uint32_t uiType = GetDeviceType();
    const uint64_t uiRows = uint64_t{uiPreRef} + uiH + uiPostRef;
    const uint64_t uiDummy = uint64_t{uiPreDummy} + uiPostDummy;
    const uint64_t uiBinning = uint64_t{uiBx} * uiBy;
    uint64_t uiSize;
    if (uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE4040) {
        // Dummy pixels are always packed at 12 bits; the 400 sends them on
        // every second row only.
        const uint64_t uiDummyBytesPerRow = CeilDiv(3 * uiDummy, 2);
        const uint64_t uiDummyRows = uiType == OSTXDEV_GSENSE400 ? uiRows / 2 : uiRows;
        uiSize = DoComputeFrameSizeFromPixelSize(uiBits, uiW, uiRows) + uiDummyBytesPerRow * uiDummyRows;
        if ((bHdr || uiType == OSTXDEV_GSENSE4040) && !bHighGainOnly)
            uiSize *= 2;
        uiSize /= uiBinning;
    } else {
        uiSize = DoComputeFrameSizeFromPixelSize(uiBits, uiW + uiDummy, uiRows) / uiBinning;
        if ((uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE6060) && bHdr && !bHighGainOnly)
            uiSize *= 2;
    }
    const uint32_t uiMetaData = m_capabilities.GetRecord().uiMetaDataSize;
    uiSize += uiMetaData;

    if (DoGetHostGeneration() >= kNewAdapterGeneration) {
        ICamDriverInterface* pConn = m_pConnection.get();
        pConn->PCIEWriteRegister(kAdapterFrameSize, static_cast<uint32_t>(CeilDiv(uiSize, 16) * 16));
        uint32_t uiAligned = 0;
        uint32_t uiExact = 0;
        const uint32_t uiLinePixels = DoComputeLineLengthAligned(ruiFrameWidth, uiBits, uiAligned, uiExact);
        uint32_t uiControl = 0;
        pConn->PCIEReadRegister(kAdapterMergeControl, &uiControl);
        uint32_t uiLine;
        const bool bMergeOff = (uiControl & ~kMergeHdrFlag) == 1 || ((uiControl & 0x18) == 0x18 && !(uiControl & 0x80));
        if (bMergeOff) {
            uiLine = (uiMetaData << 16) | uiExact;
        } else {
            // The adapter merges the two gain images into one 16-bit image.
            uiControl = bHdr ? uiControl | kMergeHdrFlag : uiControl & ~kMergeHdrFlag;
            pConn->PCIEWriteRegister(kAdapterMergeControl, uiControl);
            uiSize = DoComputeFrameSizeFromPixelSize(16, uiLinePixels, uiRows) / uiBy + uiMetaData;
            uiLine = (uiMetaData << 16) | uiAligned;
        }
        if (bHdr)
            uiLine |= kLineHdrFlag;
        pConn->PCIEWriteRegister(kAdapterLineGeometry, uiLine);
        pConn->PCIEWriteRegister(kAdapterLineLength, uiExact);
    }
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    DoSetHWMergeFrameOffsets(uiX, uiY, caps.uiMaxWidth, caps.uiMaxHeight);
    return ToResult(uiSize);
}

int32_t CKROCamDevice::ComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight)
{
    CLock lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    uint32_t uiPreRef = 0, uiPostRef = 0, uiPreDummy = 0, uiPostDummy = 0;
    uint32_t uiBx = 1, uiBy = 1;
    int32_t iResult = DoGetImageArea(uiX, uiY, uiW, uiH);
    if (iResult >= 0)
        iResult = DoGetRefRows(uiPreRef, uiPostRef);
    if (iResult >= 0)
        iResult = DoGetDummyPixels(uiPreDummy, uiPostDummy);
    if (iResult >= 0)
        iResult = DoGetBinning(uiBx, uiBy);
    if (iResult < 0)
        return iResult;
    if (uiBx == 0 || uiBy == 0)
        return -1;

    const uint64_t uiRows = uint64_t{uiPreRef} + uiH + uiPostRef;
    const uint64_t uiDummy = uint64_t{uiPreDummy} + uiPostDummy;
    const uint64_t uiWidth = uiDummy + uiW;
    if (uiWidth > std::numeric_limits<uint32_t>::max() || uiRows > std::numeric_limits<uint32_t>::max())
        return -1;
    if (puiWidth)
        *puiWidth = static_cast<uint32_t>(uiWidth);
    if (puiHeight)
        *puiHeight = static_cast<uint32_t>(uiRows);

    bool bHdr = false;
    bool bHighGainOnly = false;
    iResult = DoGetHDRMode(bHdr, bHighGainOnly);
    if (iResult < 0)
        return iResult;

    const uint64_t uiBinning = uint64_t{uiBx} * uiBy;
    uint64_t uiPixels;
    switch (GetDeviceType()) {
    case OSTXDEV_GSENSE400:
        uiPixels = (uiRows / 2) * uiDummy + uiRows * uiW;
        if (!bHighGainOnly && bHdr)
            uiPixels *= 2;
        uiPixels /= uiBinning;
        break;
    case OSTXDEV_GSENSE2020:
    case OSTXDEV_GSENSE4040:
        uiPixels = uiWidth * uiRows;
        if (!bHighGainOnly)
            uiPixels *= 2;
        uiPixels /= uiBinning;
        break;
    default:
        uiPixels = uiWidth * uiRows / uiBinning;
        if (GetDeviceType() == OSTXDEV_GSENSE6060 && bHdr && !bHighGainOnly)
            uiPixels *= 2;
        break;
    }
    return ToResult(uiPixels);
}

int32_t CKROCamDevice::DoSetHWMergeFrameOffsets(uint32_t uiX, uint32_t uiY, uint32_t uiMaxW, uint32_t uiMaxH)
{
    if (DoGetHostGeneration() < kNewAdapterGeneration)
        return -1;
    return m_pConnection->SetHardwareMergeFrameOffsets(uiX, uiY, uiMaxW, uiMaxH);
}

uint32_t CKROCamDevice::DoGetHostGeneration()
{
    if (!m_pConnection || m_pConnection->GetConnectionType() != OSTX_CONNECTION_FIBRE)
        return 0;
    return static_cast<uint32_t>(m_pConnection->GetHostHardwareVersion(nullptr, 0));
}
