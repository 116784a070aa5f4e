// Image area, binning, dummy pixels, reference rows and the frame size, all
// read back from the camera's registers at the time they are needed.
#include <limits>
#include <mutex>

#include "common/CLog.h"
#include "device/CKROCamDevice.h"
#include "device/DeviceSizes.h"
#include "device/KROCamRegisters.h"

namespace {

using namespace FpgaReg;

constexpr uint32_t kFpga = kDeviceId;

bool IsDualGainSensor(uint32_t uiType)
{
    return uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE4040 ||
           uiType == OSTXDEV_GSENSE6060;
}

}  // namespace

// ---- Image area --------------------------------------------------------------

int32_t CKROCamDevice::GetImageArea(uint32_t* puiX, uint32_t* puiY, uint32_t* puiW, uint32_t* puiH)
{
    if (!puiX || !puiY || !puiW || !puiH)
        return -1;
    // Public methods here take the command lock through WithCommandLock and hand over to a Do
    // method that expects it to be held. A composite such as DoComputeFrameSize calls the Do
    // variants directly, so its register reads run under a single hold of the lock.
    return WithCommandLock([&] { return DoGetImageArea(*puiX, *puiY, *puiW, *puiH); });
}

// Reads two registers, one with the first column and row, one with the last column and row. If the
// second read fails, ruiX and ruiY are already overwritten while ruiW and ruiH are not, so callers
// must check the result before using any of them.
int32_t CKROCamDevice::DoGetImageArea(uint32_t& ruiX, uint32_t& ruiY, uint32_t& ruiW, uint32_t& ruiH)
{
    uint32_t uiStart = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kImageStartColumn.uiReg, &uiStart);
    if (iResult < 0)
        return iResult;
    ruiX = kImageStartColumn.Get(uiStart);
    ruiY = kImageStartRow.Get(uiStart);
    uint32_t uiEnd = 0;
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kImageLastColumn.uiReg, &uiEnd);
    if (iResult < 0)
        return iResult;
    // The last column and row are inclusive, hence the + 1: first column 100 and last column 611
    // give a width of 512.
    ruiW = kImageLastColumn.Get(uiEnd) + 1 - ruiX;
    ruiH = kImageLastRow.Get(uiEnd) + 1 - ruiY;
    return iResult;
}

int32_t CKROCamDevice::SetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH)
{
    return WithCommandLock([&] { return DoSetImageArea(uiX, uiY, uiW, uiH); });
}

// The inverse of DoGetImageArea: takes a position and a size and stores the first and last pixel.
// The area is checked against the camera's capability record before anything is sent.
int32_t CKROCamDevice::DoSetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH)
{
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    const uint64_t uiMaxW = caps.uiMaxWidth;
    const uint64_t uiMaxH = caps.uiMaxHeight;
    // The sums are formed in 64 bits so that they cannot wrap back under the limit. An area may
    // end exactly at the sensor edge: with a maximum width of 2048, X 1024 with W 1024 passes and
    // W 1025 is refused.
    if (uiX > uiMaxW || uiW > uiMaxW || uint64_t{uiX} + uiW > uiMaxW || uiY > uiMaxH || uiH > uiMaxH ||
        uint64_t{uiY} + uiH > uiMaxH)
        return -1;
    // The column goes in unshifted below the row, so this relies on the start column field
    // beginning at bit 0; the word for the last pixel does the same.
    const uint32_t uiStart = (uiY << kImageStartRow.uiShift) | uiX;
    int32_t iResult = DoWriteDeviceReg(m_pConnection.get(), kFpga, kImageStartColumn.uiReg, uiStart);
    if (iResult < 0)
        return iResult;
    // Stores inclusive ends: X 100 with W 512 gives last column 611, which DoGetImageArea turns
    // back into 512.
    const uint32_t uiEnd = ((uiY + uiH - 1) << kImageLastRow.uiShift) | (uiX + uiW - 1);
    return DoWriteDeviceReg(m_pConnection.get(), kFpga, kImageLastColumn.uiReg, uiEnd);
}

// ---- Binning -----------------------------------------------------------------

int32_t CKROCamDevice::GetBinning(uint32_t* puiBx, uint32_t* puiBy)
{
    if (!puiBx || !puiBy)
        return -1;
    return WithCommandLock([&] { return DoGetBinning(*puiBx, *puiBy); });
}

namespace {

// Where the binning lives: a register of its own on the GSENSE6060, the pixel
// configuration on every other type.
struct SBinningFields {
    // Both fields must lie in the same register, because DoGetBinning and DoSetBinning address it
    // through x.uiReg alone. The members refer to the constants of the register map and are not
    // copies.
    const SRegField& x;
    const SRegField& y;
};

SBinningFields BinningFields(uint32_t uiType)
{
    if (uiType == OSTXDEV_GSENSE6060)
        return {kBinning6060X, kBinning6060Y};
    return {kBinningX, kBinningY};
}

}  // namespace

int32_t CKROCamDevice::DoGetBinning(uint32_t& ruiBx, uint32_t& ruiBy)
{
    // No binning is the default, so after a failed read the outputs hold 1 and 1 rather than
    // leftovers. A successful read can still deliver 0, which the frame size methods check before
    // dividing.
    ruiBx = 1;
    ruiBy = 1;
    const SBinningFields fields = BinningFields(GetDeviceType());
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, fields.x.uiReg, &uiValue);
    if (iResult >= 0) {
        ruiBx = fields.x.Get(uiValue);
        ruiBy = fields.y.Get(uiValue);
    }
    return iResult;
}

int32_t CKROCamDevice::SetBinning(uint32_t uiBx, uint32_t uiBy)
{
    // A pair of factors that the capabilities reject ends in -1 without DoSetBinning being called.
    return WithCommandLock(
        [&] { return m_capabilities.CapValidateBinning(uiBx, uiBy) ? DoSetBinning(uiBx, uiBy) : -1; });
}

int32_t CKROCamDevice::DoSetBinning(uint32_t uiBx, uint32_t uiBy)
{
    const SBinningFields fields = BinningFields(GetDeviceType());
    // A factor the field cannot hold would be written cut to another one.
    uint32_t uiValue = 0;
    // uiValue starts at 0 and collects both fields, so the two factors reach the camera in one
    // write.
    if (!fields.x.Put(uiBx, uiValue) || !fields.y.Put(uiBy, uiValue))
        return -1;
    // The GSENSE6060 register holds nothing else.
    if (GetDeviceType() == OSTXDEV_GSENSE6060)
        return DoWriteDeviceReg(m_pConnection.get(), kFpga, fields.x.uiReg, uiValue);
    // The mask covers just the two binning fields, which keeps the rest of the pixel configuration
    // as it is.
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, fields.x.uiReg, uiValue, fields.x.Mask() | fields.y.Mask());
}

// ---- Dummy pixels and reference rows -----------------------------------------

int32_t CKROCamDevice::SetDummyPixelEnable(bool bOn)
{
    return WithCommandLock([&] { return DoSetDummyPixelEnable(bOn); });
}

int32_t CKROCamDevice::DoSetDummyPixelEnable(bool bOn)
{
    const SRegField& dummy = kDummyPixelEnable;
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, dummy.uiReg, dummy.Place(bOn), dummy.Mask());
}

int32_t CKROCamDevice::GetDummyPixelEnable(bool* pbOn)
{
    if (!pbOn)
        return -1;
    return WithCommandLock([&] { return DoGetDummyPixelEnable(pbOn); });
}

int32_t CKROCamDevice::DoGetDummyPixelEnable(bool* pbOn)
{
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kDummyPixelEnable.uiReg, &uiValue);
    if (iResult >= 0 && kDummyPixelEnable.IsSet(uiValue))
        *pbOn = true;
    return iResult;
}

// Reports how many dummy pixels a row carries before and after the image. The counts come from the
// capability record; the GSENSE400 and GSENSE4040 additionally have a register bit that decides
// whether they are sent.
int32_t CKROCamDevice::DoGetDummyPixels(uint32_t& ruiPre, uint32_t& ruiPost)
{
    ruiPre = 0;
    ruiPost = 0;
    // The leading count sits in the upper 16 bits and the trailing count in the lower 16:
    // 0x00100020 means 16 before and 32 after the image.
    const uint32_t uiDummyWord = m_capabilities.GetRecord().uiDummyPixels;
    const uint32_t uiType = GetDeviceType();
    // These types need no register access, so the counts are returned as recorded, whatever the
    // enable bit says.
    if (uiType != OSTXDEV_GSENSE400 && uiType != OSTXDEV_GSENSE4040) {
        ruiPre = uiDummyWord >> 16;
        ruiPost = uiDummyWord & 0xFFFF;
        return 0;
    }
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kDummyPixelEnable.uiReg, &uiValue);
    // On the GSENSE400 and GSENSE4040 dummy pixels are counted after the image alone, so ruiPre
    // stays 0. With the bit clear both counts stay 0.
    if (iResult >= 0 && kDummyPixelEnable.IsSet(uiValue))
        ruiPost = uiDummyWord & 0xFFFF;
    return iResult;
}

int32_t CKROCamDevice::SetReferenceRowPreFrameCount(uint32_t uiRows)
{
    return WithCommandLock([&] { return DoSetReferenceRowPreFrameCount(uiRows); });
}

int32_t CKROCamDevice::SetReferenceRowPostFrameCount(uint32_t uiRows)
{
    return WithCommandLock([&] { return DoSetReferenceRowPostFrameCount(uiRows); });
}

namespace {

// A count the field cannot hold would be written cut to another count.
int32_t SetRowCount(CKROCamDevice& device, ICamDriverInterface* pConn, const SRegField& rows, uint32_t uiRows)
{
    uint32_t uiValue = 0;
    // Refusing here means that no register access takes place for a count that does not fit.
    if (!rows.Put(uiRows, uiValue))
        return -1;
    return device.DoRMWDeviceReg(pConn, kFpga, rows.uiReg, uiValue, rows.Mask());
}

}  // namespace

int32_t CKROCamDevice::DoSetReferenceRowPreFrameCount(uint32_t uiRows)
{
    return SetRowCount(*this, m_pConnection.get(), kRefRowsPre, uiRows);
}

int32_t CKROCamDevice::DoSetReferenceRowPostFrameCount(uint32_t uiRows)
{
    return SetRowCount(*this, m_pConnection.get(), kRefRowsPost, uiRows);
}

// The two counts live in separate registers. Both outputs start at 0, and a failure of the second
// read leaves the leading count set with the trailing one at 0.
int32_t CKROCamDevice::DoGetRefRows(uint32_t& ruiPre, uint32_t& ruiPost)
{
    ruiPre = 0;
    ruiPost = 0;
    uint32_t uiValue = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRefRowsPre.uiReg, &uiValue);
    if (iResult < 0)
        return iResult;
    ruiPre = kRefRowsPre.Get(uiValue);
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kRefRowsPost.uiReg, &uiValue);
    if (iResult < 0)
        return iResult;
    ruiPost = kRefRowsPost.Get(uiValue);
    return iResult;
}

// ---- Pixel size and dual-gain flags ------------------------------------------

int32_t CKROCamDevice::DoGetPixelSize(uint32_t& ruiBits)
{
    ruiBits = 0;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kPixelDepth.uiReg, &uiValue);
    // The register holds the depth minus one, so a field value of 11 means 12 bits per pixel.
    // After a failed read the result stays 0.
    if (iResult >= 0)
        ruiBits = kPixelDepth.Get(uiValue) + 1;
    return iResult;
}

// Tells the frame size methods whether a frame may carry two gain images. For sensors without dual
// gain both flags are false and the result is 0, with no command sent to the camera.
int32_t CKROCamDevice::DoGetHDRMode(bool& rbHdr, bool& rbHighGainOnly)
{
    rbHdr = false;
    rbHighGainOnly = false;
    if (!IsDualGainSensor(GetDeviceType()))
        return 0;
    uint32_t uiValue = 0;
    int32_t iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kHdrEnable.uiReg, &uiValue);
    if (iResult < 0)
        return iResult;
    rbHdr = kHdrEnable.IsSet(uiValue);
    iResult = DoReadDeviceReg(m_pConnection.get(), kFpga, kHighGainOnly.uiReg, &uiValue);
    if (iResult < 0)
        return iResult;
    rbHighGainOnly = kHighGainOnly.IsSet(uiValue);
    return iResult;
}

// ---- Frame size ----------------------------------------------------------------

uint64_t CKROCamDevice::DoComputeFrameSizeFromPixelSize(uint32_t uiBits, uint64_t uiW, uint64_t uiH)
{
    // Rounds up once for the whole block and not per line: 3 rows of 3 pixels at 12 bits are 108
    // bits and give 14 bytes, where rounding each row would give 15.
    return CeilDiv(uiW * uiH * uiBits, 8);
}

// Works out a line twice: the bytes its pixels really need, and a padded length that fills whole
// 128-bit words. Returns the padded length in pixels.
uint32_t CKROCamDevice::DoComputeLineLengthAligned(uint32_t uiPixels, uint32_t uiBits, uint32_t& ruiAlignedBytes,
                                                   uint32_t& ruiExactBytes)
{
    ruiExactBytes = static_cast<uint32_t>(CeilDiv(uint64_t{uiPixels} * uiBits, 8));
    uint64_t uiN = CeilDiv(uiPixels, 8) * 8;
    // Starts from a multiple of 8 pixels and adds 8 until the line fills whole 128-bit words. 100
    // pixels at 12 bits need 150 bytes exactly; the search tries 104, 112 and 120 and stops at 128
    // pixels, which is 192 bytes. Any multiple of 128 pixels fits, so at most 15 steps are needed.
    while (uiBits != 0 && (uiN * uiBits) % 128 != 0)
        uiN += 8;
    ruiAlignedBytes = static_cast<uint32_t>(uiN * uiBits / 8);
    return static_cast<uint32_t>(uiN);
}

// Returns the frame size in bytes, or a negative value on failure, and drops the dimensions. This
// is more than a query: DoComputeFrameSize also programs the line and frame registers of a new
// enough host adapter.
int32_t CKROCamDevice::ComputeFrameSize()
{
    uint32_t uiImageWidth = 0;
    uint32_t uiImageHeight = 0;
    uint32_t uiFrameWidth = 0;
    uint32_t uiFrameHeight = 0;
    return WithCommandLock(
        [&] { return DoComputeFrameSize(uiImageWidth, uiImageHeight, uiFrameWidth, uiFrameHeight); });
}

// Gathers the geometry from the camera, derives the bytes per frame, then brings the host adapter
// in line with it. The size depends on the sensor type, because the types differ in how they send
// dummy pixels and when they send two gain images.
int32_t CKROCamDevice::DoComputeFrameSize(uint32_t& ruiImageWidth, uint32_t& ruiImageHeight, uint32_t& ruiFrameWidth,
                                          uint32_t& ruiFrameHeight)
{
    uint32_t uiX = 0, uiY = 0, uiW = 0, uiH = 0;
    uint32_t uiPreRef = 0, uiPostRef = 0, uiPreDummy = 0, uiPostDummy = 0;
    uint32_t uiBx = 1, uiBy = 1, uiBits = 0;
    // A step runs only if the one before it succeeded, so the first error is the one returned, and
    // none of the outputs has been touched by then.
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

    // Binning shrinks the image part, while dummy pixels and reference rows are added undivided: a
    // width of 2048 binned by 2 with 32 dummy pixels gives 1056.
    const uint64_t uiFrameWidth = uint64_t{uiW} / uiBx + uiPreDummy + uiPostDummy;
    const uint64_t uiFrameHeight = uint64_t{uiH} / uiBy + uiPostRef + uiPreRef;
    if (uiFrameWidth > std::numeric_limits<uint32_t>::max() || uiFrameHeight > std::numeric_limits<uint32_t>::max())
        return -1;
    ruiFrameWidth = static_cast<uint32_t>(uiFrameWidth);
    ruiFrameHeight = static_cast<uint32_t>(uiFrameHeight);

    bool bHdr = false;
    bool bHighGainOnly = false;
    // The four outputs are already set at this point, so they can hold new values even when the
    // method returns an error from here on.
    iResult = DoGetHDRMode(bHdr, bHighGainOnly);
    if (iResult < 0)
        return iResult;

    const uint32_t uiType = GetDeviceType();
    // Rows are counted before binning here; the division by both factors is applied to the byte
    // total further down.
    const uint64_t uiRows = uint64_t{uiPreRef} + uiH + uiPostRef;
    const uint64_t uiDummy = uint64_t{uiPreDummy} + uiPostDummy;
    const uint64_t uiBinning = uint64_t{uiBx} * uiBy;
    uint64_t uiSize;
    if (uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE4040) {
        // Dummy pixels are always packed at 12 bits; the 400 sends them on
        // every second row only.
        const uint64_t uiDummyBytesPerRow = CeilDiv(3 * uiDummy, 2);
        // At 12 bits a dummy pixel takes 1.5 bytes, rounded up per row: 5 of them need 8 bytes.
        // Over 2050 rows the GSENSE400 adds them 1025 times, which is 8200 bytes.
        const uint64_t uiDummyRows = uiType == OSTXDEV_GSENSE400 ? uiRows / 2 : uiRows;
        uiSize = DoComputeFrameSizeFromPixelSize(uiBits, uiW, uiRows) + uiDummyBytesPerRow * uiDummyRows;
        // Two gain images double the data. The GSENSE4040 counts as sending both unless it is set
        // to high gain only, even with HDR off, while the GSENSE400 needs HDR on as well.
        if ((bHdr || uiType == OSTXDEV_GSENSE4040) && !bHighGainOnly)
            uiSize *= 2;
        uiSize /= uiBinning;
    } else {
        // In this branch dummy pixels have the same depth as image pixels, so they simply widen
        // the row.
        uiSize = DoComputeFrameSizeFromPixelSize(uiBits, uiW + uiDummy, uiRows) / uiBinning;
        if ((uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE6060) && bHdr && !bHighGainOnly)
            uiSize *= 2;
    }
    const uint32_t uiMetaData = m_capabilities.GetRecord().uiMetaDataSize;
    // Metadata is added after doubling and binning because it occurs once per frame and is not
    // scaled by either.
    uiSize += uiMetaData;

    // Connections other than fibre report generation 0 and older adapters a lower number; the
    // comparison keeps these register writes away from them.
    if (DoGetHostGeneration() >= AdapterReg::kNewGeneration) {
        using AdapterReg::kMergeControl, AdapterReg::kMergeFrames, AdapterReg::kMergeHdr;
        ICamDriverInterface* pConn = m_pConnection.get();
        // The adapter gets the size rounded up to 16 bytes, so 1000 becomes 1008. This is the size
        // as the camera sends it; the merged size computed below goes to the caller and not into
        // this register.
        pConn->PCIEWriteRegister(AdapterReg::kFrameSize, static_cast<uint32_t>(CeilDiv(uiSize, 16) * 16));
        uint32_t uiAligned = 0;
        uint32_t uiExact = 0;
        const uint32_t uiLinePixels = DoComputeLineLengthAligned(ruiFrameWidth, uiBits, uiAligned, uiExact);
        uint32_t uiControl = 0;
        pConn->PCIEReadRegister(kMergeControl, &uiControl);
        uint32_t uiLine;
        // Merging counts as off in two cases: apart from the HDR bits the register holds exactly
        // the merge-off pattern, or all frame merge bits are set while the format bit is clear.
        const bool bMergeOff =
            (uiControl & ~kMergeHdr.Mask()) == AdapterReg::kMergeOff.Mask() ||
            ((uiControl & kMergeFrames.Mask()) == kMergeFrames.Mask() && !AdapterReg::kMergeFormat.IsSet(uiControl));
        if (bMergeOff) {
            // The metadata size and the line length share one register. Without merging the line
            // length is the exact one, with merging it is the padded one.
            uiLine = (uiMetaData << AdapterReg::kLineMetaDataShift) | uiExact;
        } else {
            // The adapter merges the two gain images into one 16-bit image.
            uiControl = (uiControl & ~kMergeHdr.Mask()) | kMergeHdr.Place(bHdr);
            pConn->PCIEWriteRegister(kMergeControl, uiControl);
            // This replaces the size computed above. A merged pixel takes 2 bytes and the two gain
            // images become one, so nothing is doubled: 128 pixels by 100 rows give 25600 bytes
            // plus metadata. The line width is already binned horizontally, which leaves just uiBy
            // to divide by.
            uiSize = DoComputeFrameSizeFromPixelSize(16, uiLinePixels, uiRows) / uiBy + uiMetaData;
            uiLine = (uiMetaData << AdapterReg::kLineMetaDataShift) | uiAligned;
        }
        uiLine |= AdapterReg::kLineHdr.Place(bHdr);
        pConn->PCIEWriteRegister(AdapterReg::kLineGeometry, uiLine);
        pConn->PCIEWriteRegister(AdapterReg::kLineLength, uiExact);
    }
    const camera_capabilities_t& caps = m_capabilities.GetRecord();
    // The result is dropped on purpose of the return value: the call answers -1 for adapters below
    // the new generation, and that must not turn a valid frame size into an error.
    DoSetHWMergeFrameOffsets(uiX, uiY, caps.uiMaxWidth, caps.uiMaxHeight);
    return ToResult(uiSize);
}

int32_t CKROCamDevice::ComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight)
{
    return WithCommandLock([&] { return DoComputeFrameSizePixels(puiWidth, puiHeight); });
}

// Counts pixels where DoComputeFrameSize counts bytes, and leaves the host adapter alone. The
// reported width and height are those before binning; the returned total has binning and the
// second gain image worked in.
int32_t CKROCamDevice::DoComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight)
{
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
    // Either pointer may be null when the caller does not need that dimension. Both are written
    // before the HDR flags are read, so they may be set even if the method then fails.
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
        // Dummy pixels come on every second row: 2048 rows of 2048 pixels with 32 dummy pixels
        // give 1024 * 32 + 2048 * 2048 = 4227072. HDR doubles this to 8454144, and 2x2 binning
        // brings it down to 2113536.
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
        // Among the types handled here the GSENSE6060 is the one that can send two gain images,
        // and it does so with HDR on and high gain only off.
        if (GetDeviceType() == OSTXDEV_GSENSE6060 && bHdr && !bHighGainOnly)
            uiPixels *= 2;
        break;
    }
    return ToResult(uiPixels);
}

int32_t CKROCamDevice::DoSetHWMergeFrameOffsets(uint32_t uiX, uint32_t uiY, uint32_t uiMaxW, uint32_t uiMaxH)
{
    // Adapters below the new generation are not called at all and yield -1.
    if (DoGetHostGeneration() < AdapterReg::kNewGeneration)
        return -1;
    return m_pConnection->SetHardwareMergeFrameOffsets(uiX, uiY, uiMaxW, uiMaxH);
}

// Answers 0 when there is no connection or it is not a fibre link, so callers can compare with
// kNewGeneration without checking either first. The text form of the version is not needed, hence
// the null buffer.
uint32_t CKROCamDevice::DoGetHostGeneration()
{
    if (!m_pConnection || m_pConnection->GetConnectionType() != OSTX_CONNECTION_FIBRE)
        return 0;
    return static_cast<uint32_t>(m_pConnection->GetHostHardwareVersion(nullptr, 0));
}
