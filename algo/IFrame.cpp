#include "algo/IFrame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "algo/CCustomMergeAlgo.h"
#include "algo/CPackedPixels.h"
#include "algo/IPlaneBandSink.h"
#include "algo/LargeBuffers.h"
#include "common/CLog.h"

namespace {

// Size of the metadata buffer allocated on request, and the least a caller's own metadata buffer
// may have.
constexpr unsigned int kMetaDataBytes = 384;

// A requested plane of ullBytes: the caller's buffer when one is given (it
// must be large enough), else a cleared one allocated for the caller.
bool ResolveRequestedPlane(uint16_t*& pPlane, uint64_t& ullBufferSize, uint64_t ullBytes, bool& bCallerBuffer)
{
    // Tells the caller whether clearing is still owed: a plane allocated below is already zeroed,
    // a supplied one may hold anything.
    bCallerBuffer = pPlane != nullptr;
    if (pPlane) {
        if (ullBufferSize < ullBytes) {
            // The caller's size field is overwritten on refusal, so it has to be set again before
            // the same structure is used for another try.
            ullBufferSize = 0;
            return false;
        }
        return true;
    }
    // The new plane is stored in the caller's structure at once and stays there even if a later
    // step of the call fails.
    pPlane = static_cast<uint16_t*>(AllocateLarge(ullBytes, true));
    if (!pPlane)
        return false;
    ullBufferSize = ullBytes;
    return true;
}

}  // namespace

IFrame::IFrame() : m_pLog(CLog::getInstance()) {}

IFrame::~IFrame()
{
    FreeAll();
}

int IFrame::Merge(unpacked_images_t*)
{
    return -1;
}

int IFrame::Unpack(unpacked_images_t*)
{
    // A frame type without its own Unpack ends here, and DoMergeGains hands the -1 on without
    // merging.
    return -1;
}

int IFrame::Initialize(CFrameMetaData& metaData, unsigned char* pSource, unsigned long ulLength,
                       CCustomMergeAlgo* pAlgo)
{
    if (m_pLog)
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: ENTERED\n", __func__);
    const int iResult = DoInitialize(metaData, pAlgo);
    // The bytes are borrowed, not copied, so the caller must keep them alive until the frame is
    // done with them.
    SetSourceImage(pSource, ulLength);
    return iResult;
}

int IFrame::Initialize(CFrameMetaData& metaData, FILE* pFile, CCustomMergeAlgo* pAlgo)
{
    const int iResult = DoInitialize(metaData, pAlgo);
    if (iResult != 0)
        return iResult;
    return SetSourceImage(pFile);
}

int IFrame::DoInitialize(CFrameMetaData& metaData, CCustomMergeAlgo* pAlgo)
{
    m_pMergeAlgo = pAlgo;
    // Working on a copy keeps later changes, such as those in GetProcessedMetaData, out of the
    // caller's object.
    m_pMetaData.reset(new (std::nothrow) CFrameMetaData(metaData));
    if (!m_pMetaData)
        return -1;
    m_uiMergedOutputFormat = 0;
    if (pAlgo) {
        hw_merge_enables_t enables{};
        pAlgo->GetMergeEnables(enables);
        // The format is read once here; AllocateUserMergeBuffers later sizes the merged plane's
        // header and trailer by it.
        m_uiMergedOutputFormat = uint32_t(enables.eMergeFormat);
    }
    m_bStatistics = false;
    m_LowStatistics.Reset();
    m_HighStatistics.Reset();
    m_MergedStatistics.Reset();
    return 0;
}

void IFrame::SetSourceImage(unsigned char* pSource, unsigned long ulLength)
{
    if (!pSource)
        return;
    if (m_pLog)
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: Entered uiSourceImageLength= %d (0x%x)\n", __func__, int(ulLength),
                    unsigned(ulLength));
    FreeSourceImageBuffer();
    m_pSourceImage = pSource;
    m_ullSourceImageLength = ulLength;
    m_eSource = ESource::Caller;
    if (m_pLog)
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: Leaving\n", __func__);
}

int IFrame::SetSourceImage(FILE* pFile)
{
    FreeSourceImageBuffer();
    if (!pFile)
        return -1;
    return ReadSourceImage(pFile);
}

int IFrame::ReadSourceImage(FILE* pFile)
{
    if (!pFile)
        return -1;
    std::rewind(pFile);
    struct stat status {};
    if (fstat(fileno(pFile), &status) != 0 || status.st_size <= 0)
        return -1;
    const uint64_t ullSize = uint64_t(status.st_size);
    // Read, not mapped: a file cut short by another process while mapped would
    // end the host process with SIGBUS instead of failing the conversion.
    unsigned char* pBuffer = static_cast<unsigned char*>(AllocateLarge(ullSize + 1, false));
    if (!pBuffer)
        return -1;
    if (std::fread(pBuffer, ullSize, 1, pFile) != 1) {
        std::free(pBuffer);
        return -1;
    }
    FreeSourceImageBuffer();
    m_pSourceImage = pBuffer;
    m_ullSourceImageLength = ullSize;
    m_eSource = ESource::Allocated;
    return 0;
}

// Requested planes are written back to pImages, whether supplied or newly allocated. Planes that
// were not requested are filled in only in m_ResolvedImages, from this object's own buffers, so
// pImages is not given memory that the frame will free.
int IFrame::AllocateUserMergeBuffers(unpacked_images_t* pImages)
{
    if (!pImages || !m_pMetaData)
        return -1;
    unsigned int uiWidth = 0;
    unsigned int uiHeight = 0;
    if (m_pMetaData->GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    // Multiplied in 64 bits because the product may not fit in 32: 70000 x 70000 is 4.9 billion.
    // The limit is checked before any byte count is derived from it.
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    if (ullPixels == 0 || ullPixels > s_ullMaxPlanePixels)
        return -1;
    // Buffer sizes are in bytes and image sizes in pixels: a 2048 x 2048 frame has an image size
    // of 4194304 and needs 8388608 bytes per plane.
    const uint64_t ullPlaneBytes = 2 * ullPixels;

    int iMetaResult = 0;
    if (pImages->bMetaDataRequest) {
        if (pImages->pMetaData) {
            if (pImages->uiMetaDataSize < kMetaDataBytes)
                iMetaResult = -1;
        } else {
            pImages->pMetaData = static_cast<uint8_t*>(std::malloc(kMetaDataBytes));
            if (pImages->pMetaData)
                pImages->uiMetaDataSize = kMetaDataBytes;
            else
                iMetaResult = -1;
        }
    }

    m_bClearLow = false;
    m_bClearHigh = false;
    bool bCallerLow = false;
    bool bCallerHigh = false;
    if (pImages->bLowImageRequest) {
        if (!ResolveRequestedPlane(pImages->pLowImage, pImages->uiLowBufferSize, ullPlaneBytes, bCallerLow))
            return -1;
        pImages->uiLowImageSize = ullPixels;
    }
    if (pImages->bHighImageRequest) {
        if (!ResolveRequestedPlane(pImages->pHighImage, pImages->uiHighBufferSize, ullPlaneBytes, bCallerHigh))
            return -1;
        pImages->uiHighImageSize = ullPixels;
    }

    unsigned int uiHeader = 0;
    unsigned int uiTrailer = 0;
    if (pImages->bMergedImageRequest) {
        // Without an algorithm the merged output format is raw: no header.
        if (m_pMergeAlgo) {
            m_pMergeAlgo->GetMergeHeaderSize(OSTX_IMAGE_FORMAT(m_uiMergedOutputFormat), ullPixels, 16, uiHeader,
                                             uiTrailer);
            m_pMergeAlgo->SetStartRowOffset(m_pMetaData->m_uiImageStartRow);
        }
        const uint64_t ullMergedBytes = ullPlaneBytes + uiHeader + uiTrailer;
        bool bCallerBuffer = false;
        if (!ResolveRequestedPlane(pImages->pMergedImage, pImages->uiMergedBufferSize, ullMergedBytes, bCallerBuffer))
            return -1;
        // A caller's plane reads as cleared wherever the merge leaves it.
        // Within a merge it is cleared once, after the unpack, and only
        // where the merge does not write; otherwise now.
        if (bCallerBuffer && m_bDeferMergedClear) {
            m_pPendingMerged = reinterpret_cast<uint8_t*>(pImages->pMergedImage);
            m_ullPendingMergedBytes = ullMergedBytes;
        } else if (bCallerBuffer) {
            std::memset(pImages->pMergedImage, 0, ullMergedBytes);
        }
        // Counts pixels only; the header and trailer bytes are part of the buffer size but not of
        // this number.
        pImages->uiMergedImageSize = ullPixels;
    }
    if (iMetaResult != 0 && !pImages->bLowImageRequest)
        return iMetaResult;

    if (AllocateFrameBuffers(ullPlaneBytes, uint64_t(uiHeader) + uiTrailer) != 0)
        return -1;
    m_uiMergeHeaderBytes = uiHeader;

    m_ResolvedImages = *pImages;
    // Set only here, together with m_ResolvedImages. If they were set before a step that can fail,
    // a later clear could write to planes left over from an earlier call.
    m_bClearLow = bCallerLow;
    m_bClearHigh = bCallerHigh;
    unpacked_images_t& resolved = m_ResolvedImages;
    if (!resolved.bLowImageRequest) {
        resolved.pLowImage = m_pLowPlane.get();
        resolved.uiLowImageSize = ullPixels;
        resolved.uiLowBufferSize = m_ullPlaneBytes;
    }
    if (!resolved.bHighImageRequest) {
        resolved.pHighImage = m_pHighPlane.get();
        resolved.uiHighImageSize = ullPixels;
        resolved.uiHighBufferSize = m_ullPlaneBytes;
    }
    if (!resolved.bMergedImageRequest) {
        resolved.pMergedImage = m_pMergedPlane.get();
        resolved.uiMergedImageSize = ullPixels;
        resolved.uiMergedBufferSize = m_ullMergedPlaneBytes;
    }
    return 0;
}

int IFrame::AllocateFrameBuffers(uint64_t ullBytes, uint64_t ullExtra)
{
    // Planes that are large enough are reused, so frames of equal size allocate once. Reused
    // planes still hold the previous frame's pixels.
    if (m_ullPlaneBytes >= ullBytes && m_ullMergedPlaneBytes >= ullBytes + ullExtra && m_pLowPlane && m_pHighPlane &&
        m_pMergedPlane)
        return 0;
    FreeUnpackedBuffers();
    // Zeroed planes leave untouched pages to the kernel's zero page.
    m_pLowPlane.reset(static_cast<uint16_t*>(AllocateLarge(ullBytes, true)));
    m_pHighPlane.reset(static_cast<uint16_t*>(AllocateLarge(ullBytes, true)));
    m_pMergedPlane.reset(static_cast<uint16_t*>(AllocateLarge(ullBytes + ullExtra, true)));
    if (!m_pLowPlane || !m_pHighPlane || !m_pMergedPlane) {
        // All three planes or none: after a partial failure the sizes go back to 0 and the next
        // call starts afresh.
        FreeUnpackedBuffers();
        return -1;
    }
    m_ullPlaneBytes = ullBytes;
    m_ullMergedPlaneBytes = ullBytes + ullExtra;
    return 0;
}

bool IFrame::GetGeometry(bool bBinned, SGeometry& geometry) const
{
    if (!m_pMetaData)
        return false;
    const CFrameMetaData& meta = *m_pMetaData;
    unsigned int uiImageWidth = 0, uiImageHeight = 0, uiFrameWidth = 0, uiFrameHeight = 0;
    // These are the unbinned counts; the binned branch replaces them. The output geometry is
    // written only after every query has succeeded, and in 64 bits so that products of its fields
    // do not wrap at 32.
    unsigned int uiPrePixels = meta.m_uiPreRowRefPixels, uiPostPixels = meta.m_uiPostRowRefPixels;
    unsigned int uiPreRows = meta.m_uiPreReferenceRows, uiPostRows = meta.m_uiPostReferenceRows;
    if (bBinned) {
        if (meta.GetImageDimensionsBinned(uiImageWidth, uiImageHeight) != 0 ||
            meta.GetFrameDimensionsBinned(uiFrameWidth, uiFrameHeight) != 0)
            return false;
        meta.GetRefPixelsBinned(uiPrePixels, uiPostPixels);
        meta.GetRefRowsBinned(uiPreRows, uiPostRows);
    } else if (meta.GetImageDimensions(uiImageWidth, uiImageHeight) != 0 ||
               meta.GetFrameDimensions(uiFrameWidth, uiFrameHeight) != 0) {
        return false;
    }
    geometry.ullImageWidth = uiImageWidth;
    geometry.ullImageHeight = uiImageHeight;
    geometry.ullFrameWidth = uiFrameWidth;
    geometry.ullFrameHeight = uiFrameHeight;
    geometry.ullPreRefPixels = uiPrePixels;
    geometry.ullPostRefPixels = uiPostPixels;
    geometry.ullPreRefRows = uiPreRows;
    geometry.ullPostRefRows = uiPostRows;
    return true;
}

uint64_t IFrame::MinimumPackedBytes(uint64_t ullImagePixels) const
{
    // A lower bound for the early check in BeginUnpack: one plane of image pixels at 12 bits,
    // without reference pixels. The layout routines check their exact need again through
    // PackedData.
    return CPackedPixels::Bytes12(ullImagePixels);
}

const uint8_t* IFrame::PackedData(uint64_t ullBytes) const
{
    if (!m_pSourceImage || !m_pMetaData)
        return nullptr;
    const uint64_t ullRecord = m_pMetaData->m_uiMetadataLength;
    // The record length is compared with the source length first, so the subtraction cannot wrap.
    // With 1000 source bytes and a record of 384, 616 bytes remain: a request for 616 succeeds and
    // one for 617 gives null.
    if (ullRecord < 8 || ullRecord > m_ullSourceImageLength || m_ullSourceImageLength - ullRecord < ullBytes)
        return nullptr;
    return m_pSourceImage + ullRecord;
}

bool IFrame::PlanesHold(uint64_t ullLowPixels, uint64_t ullHighPixels) const
{
    // Both planes must exist even when a layout writes only one of them; the limits are in pixels.
    const unpacked_images_t& planes = m_ResolvedImages;
    return planes.pLowImage && planes.pHighImage && ullLowPixels <= planes.uiLowImageSize &&
           ullHighPixels <= planes.uiHighImageSize;
}

int IFrame::BeginUnpack(unpacked_images_t* pImages, bool bUnbinnedImage)
{
    if (!m_pMetaData || !m_pSourceImage || !pImages)
        return -1;
    // Starts the written counts at zero, so that after a failed layout EndUnpack clears the
    // caller's planes completely.
    NoteWritten(0, 0);
    unsigned int uiImagePixels = 0;
    const int iResult = bUnbinnedImage ? m_pMetaData->GetImageSizePixels(uiImagePixels)
                                       : m_pMetaData->GetImageSizePixelsBinned(uiImagePixels);
    // A frame too short for its image is refused before planes are allocated.
    if (iResult != 0 || !PackedData(MinimumPackedBytes(uiImagePixels)))
        return -1;
    if (AllocateUserMergeBuffers(pImages) != 0 || !PlanesHold(uiImagePixels, uiImagePixels))
        return -1;
    m_LowStatistics.Reset();
    m_HighStatistics.Reset();
    m_MergedStatistics.Reset();
    return 0;
}

int IFrame::EndUnpack(int iResult, EBias eBias, bool bUnbinned, bool bLowStatistics, bool bHighStatistics)
{
    unpacked_images_t& planes = m_ResolvedImages;
    // Caller planes: what the layout did not write reads as 0.
    const uint64_t ullPlanePixels = planes.uiLowImageSize;
    // Runs before the result is looked at, so a failed unpack does not leave old contents in a
    // caller's plane. With 900 of 1000 pixels written, the last 100 pixels, 200 bytes, are
    // cleared.
    if (m_bClearLow && planes.pLowImage && m_ullLowWritten < ullPlanePixels)
        std::memset(planes.pLowImage + m_ullLowWritten, 0, (ullPlanePixels - m_ullLowWritten) * 2);
    if (m_bClearHigh && planes.pHighImage && m_ullHighWritten < planes.uiHighImageSize)
        std::memset(planes.pHighImage + m_ullHighWritten, 0, (planes.uiHighImageSize - m_ullHighWritten) * 2);
    m_bClearLow = false;
    m_bClearHigh = false;
    if (iResult != 0)
        return iResult;

    SGeometry g;
    // The geometry must match the layout just unpacked, binned or not, because the bias frame is
    // applied with the plane's width and height.
    if (m_pMergeAlgo && eBias != EBias::None && GetGeometry(!bUnbinned, g)) {
        const unsigned int uiWidth = unsigned(g.ullFrameWidth);
        const unsigned int uiHeight = unsigned(g.ullFrameHeight);
        m_pMergeAlgo->ApplyBiasFrame(planes.pLowImage, uiWidth, uiHeight, m_LowStatistics, false);
        if (eBias == EBias::LowAndHigh)
            m_pMergeAlgo->ApplyBiasFrame(planes.pHighImage, uiWidth, uiHeight, m_HighStatistics, true);
    }
    // Compute comes last because the bias step is given the same statistics object.
    if (bLowStatistics)
        m_LowStatistics.Compute();
    if (bHighStatistics)
        m_HighStatistics.Compute();
    return iResult;
}

int IFrame::MergeGains(unpacked_images_t* pImages, bool bAllocateFirst)
{
    if (!m_pMetaData || !m_pSourceImage)
        return -1;
    if (!pImages)
        return 0;
    m_bDeferMergedClear = true;
    m_bMergePending = false;
    m_pPendingMerged = nullptr;
    const int iResult = DoMergeGains(pImages, bAllocateFirst);
    m_bDeferMergedClear = false;
    // A plane the merge did not reach is cleared whole.
    if (m_pPendingMerged)
        std::memset(m_pPendingMerged, 0, m_ullPendingMergedBytes);
    m_pPendingMerged = nullptr;
    return iResult;
}

int IFrame::DoMergeGains(unpacked_images_t* pImages, bool bAllocateFirst)
{
    if (bAllocateFirst && AllocateUserMergeBuffers(pImages) != 0)
        return -1;
    // Whether the merge can follow the unpack band by band is known once
    // the planes are resolved and the layout starts writing (StartBands).
    m_pBandRequest = pImages;
    m_bMergedInBands = false;
    m_eBands = m_ullMergeBand != 0 && !m_bDeferMerge && m_pMergeAlgo && m_pMergeAlgo->MergesInBands() ? EBands::Wanted
                                                                                                      : EBands::Off;
    // Off again however the unpack ends, so that no later unpack merges.
    struct SBandsOff {
        EBands& eBands;
        ~SBandsOff() { eBands = EBands::Off; }
    } bandsOff{m_eBands};
    const int iResult = Unpack(pImages);
    const EBands eBands = m_eBands;
    if (eBands == EBands::Running)
        return FinishBands(iResult);
    if (eBands == EBands::Failed)
        return iResult != 0 ? iResult : m_iBandResult;
    if (iResult != 0)
        return iResult;
    if (WantsMergedPlane(pImages)) {
        const int iMerge = MergeFrame(m_ResolvedImages.pLowImage, m_ResolvedImages.pHighImage, pImages->pMergedImage,
                                      m_ResolvedImages.uiLowImageSize);
        if (iMerge < 0)
            return iMerge;
    }
    return iResult;
}

bool IFrame::WantsMergedPlane(const unpacked_images_t* pImages) const
{
    // Only a requested merged plane has been checked for size.
    return pImages && pImages->bMergedImageRequest && pImages->pMergedImage &&
           pImages->uiMergedImageSize >= m_ResolvedImages.uiHighImageSize && m_pMetaData->m_bHDRMode;
}

void IFrame::ClearAroundPendingPixels(uint8_t* pPlane, uint64_t ullOffset, uint64_t ullEnd)
{
    m_pPendingMerged = nullptr;
    std::memset(pPlane, 0, ullOffset);
    std::memset(pPlane + ullEnd, 0, m_ullPendingMergedBytes - ullEnd);
}

void IFrame::BandUnpacked(uint64_t ullPixels)
{
    if (m_eBands == EBands::Wanted)
        StartBands();
    if (m_eBands == EBands::Running && ullPixels >= m_ullBandsMerged + m_ullMergeBand) {
        m_pMergeAlgo->MergeBandsTo(ullPixels);
        m_ullBandsMerged = ullPixels;
    }
}

void IFrame::StartBands()
{
    // The same decisions and the same clearing as a merge of the whole
    // planes after the unpack (DoMergeGains, MergeFrame); whatever that would
    // not merge, or would merge in a way of its own, is left to it.
    m_eBands = EBands::Off;
    const unpacked_images_t& planes = m_ResolvedImages;
    const unpacked_images_t* pImages = m_pBandRequest;
    if (!WantsMergedPlane(pImages) || !planes.pLowImage || !planes.pHighImage || planes.uiLowImageSize == 0)
        return;
    // Bias frames change the planes after the unpack: they are merged whole.
    SGeometry g;
    if (!GetGeometry(true, g) || m_pMergeAlgo->HasBiasFrame(unsigned(g.ullFrameWidth), unsigned(g.ullFrameHeight)))
        return;
    const uint64_t ullPixels = planes.uiLowImageSize;
    uint8_t* pPlane = reinterpret_cast<uint8_t*>(pImages->pMergedImage);
    const bool bPending = pPlane == m_pPendingMerged;
    const uint64_t ullOffset = m_pMergeAlgo->MergedPixelsOffset(ullPixels);
    const uint64_t ullEnd = ullOffset + 2 * ullPixels;
    if (bPending && ullEnd > m_ullPendingMergedBytes)
        return;
    m_pMergeAlgo->GetMergedStatistics().Reset();
    m_pMergeAlgo->EnableStatistics(m_bStatistics);
    if (bPending)
        ClearAroundPendingPixels(pPlane, ullOffset, ullEnd);
    m_iBandResult = m_pMergeAlgo->BeginBands(planes.pLowImage, planes.pHighImage, pImages->pMergedImage, ullPixels);
    if (m_iBandResult != 0) {
        if (bPending)
            std::memset(pPlane + ullOffset, 0, ullEnd - ullOffset);
        m_eBands = EBands::Failed;
        return;
    }
    m_ullBandsMerged = 0;
    m_eBands = EBands::Running;
    m_bMergedInBands = true;
}

int IFrame::FinishBands(int iUnpackResult)
{
    if (iUnpackResult == 0)
        return std::min(m_pMergeAlgo->EndBands(), 0);
    // The unpack failed after merging began: the plane reads as not merged.
    const uint64_t ullPixels = m_ResolvedImages.uiLowImageSize;
    uint8_t* pPlane = reinterpret_cast<uint8_t*>(m_pBandRequest->pMergedImage);
    std::memset(pPlane + m_pMergeAlgo->MergedPixelsOffset(ullPixels), 0, 2 * ullPixels);
    return iUnpackResult;
}

void IFrame::UnpackRun12(const uint8_t*& pPacked, uint16_t* pOut, uint64_t ullPixels)
{
    CPackedPixels::Unpack12(pPacked, pOut, ullPixels);
    // Moves the shared input cursor on; the output position is left to the caller. Each run takes
    // a whole number of bytes of its own, so a line must be split into the same runs as in the
    // packed data.
    pPacked += CPackedPixels::Bytes12(ullPixels);
}

void IFrame::UnpackImageRun12(const uint8_t*& pPacked, uint16_t* pOut, uint64_t ullPixels,
                              CFrameStatistics* pStatistics, uint32_t uiY)
{
    if (!pStatistics) {
        UnpackRun12(pPacked, pOut, ullPixels);
        return;
    }
    // The run's extremes come out of the decoder's registers; its pixels are
    // counted while still in the first-level cache, and the packed bytes and
    // plane that follow are fetched meanwhile.
    CPackedPixels::SExtremes extremes;
    CPackedPixels::Unpack12(CPackedPixels::BestIsa(), pPacked, pOut, ullPixels, extremes);
    pPacked += CPackedPixels::Bytes12(ullPixels);
    CountWhileFetching(*pStatistics, pOut, ullPixels, 0, uiY, pPacked, CPackedPixels::Bytes12(ullPixels), &extremes);
}

void IFrame::CountWhileFetching(CFrameStatistics& statistics, const uint16_t* pLine, uint64_t ullPixels, uint32_t uiX,
                                uint32_t uiY, const uint8_t* pNextIn, uint64_t ullNextInBytes,
                                const CPackedPixels::SExtremes* pExtremes)
{
    // Counting runs at about one pixel per cycle and leaves the memory
    // idle; spreading prefetches of what is read and written next over the
    // pieces keeps both busy. Addresses past the data are only hints, and
    // prefetching never faults, so they are formed as integers.
    constexpr uint64_t kPiece = 256;
    constexpr uint64_t kLine = 64;
    if (ullPixels == 0)
        return;
    if (pExtremes)
        statistics.AddRowExtremes(pLine, ullPixels, uiX, uiY, pExtremes->usMin, pExtremes->usMax);
    else
        statistics.AddRowExtremes(pLine, ullPixels, uiX, uiY);
    const uintptr_t uiIn = reinterpret_cast<uintptr_t>(pNextIn);
    const uintptr_t uiOut = reinterpret_cast<uintptr_t>(pLine + ullPixels);
    const uint64_t ullPieces = (ullPixels + kPiece - 1) / kPiece;
    const uint64_t ullInStep = (ullNextInBytes / ullPieces + kLine - 1) / kLine * kLine;
    const uint64_t ullOutStep = (2 * ullPixels / ullPieces + kLine - 1) / kLine * kLine;
    for (uint64_t p = 0; p < ullPieces; ++p) {
        for (uint64_t b = 0; b < ullInStep; b += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(uiIn + p * ullInStep + b), 0);
        for (uint64_t b = 0; b < ullOutStep; b += kLine)
            __builtin_prefetch(reinterpret_cast<const void*>(uiOut + p * ullOutStep + b), 1);
        const uint64_t ullFirst = p * kPiece;
        statistics.CountRow(pLine + ullFirst, std::min(kPiece, ullPixels - ullFirst));
    }
}

int IFrame::UnpackImage12to16(unsigned short* pOut, unsigned long ulPixels)
{
    SGeometry g;
    if (!pOut || !GetGeometry(true, g))
        return -1;
    // Adds up the bytes run by run, exactly as the loops below consume them, so one check up front
    // covers all the reads.
    const uint64_t ullBytes =
        g.RefRows() * CPackedPixels::Bytes12(g.ullFrameWidth) +
        g.ullImageHeight * (CPackedPixels::Bytes12(g.ullPreRefPixels) + CPackedPixels::Bytes12(g.ullImageWidth) +
                            CPackedPixels::Bytes12(g.ullPostRefPixels));
    const uint8_t* pPacked = PackedData(ullBytes);
    if (!pPacked || g.FramePixels() > ulPixels)
        return -1;

    uint16_t* pLine = pOut;
    // The output advances by the full frame width per row, for reference rows and image rows
    // alike.
    for (uint64_t r = 0; r < g.ullPreRefRows; ++r, pLine += g.ullFrameWidth)
        UnpackRun12(pPacked, pLine, g.ullFrameWidth);
    for (uint64_t r = 0; r < g.ullImageHeight; ++r, pLine += g.ullFrameWidth) {
        uint16_t* pImage = pLine + g.ullPreRefPixels;
        UnpackRun12(pPacked, pLine, g.ullPreRefPixels);
        // Only the image part of a line is counted, and row 0 is the first image row, not the
        // first reference row.
        UnpackImageRun12(pPacked, pImage, g.ullImageWidth, m_bStatistics ? &m_LowStatistics : nullptr, uint32_t(r));
        UnpackRun12(pPacked, pImage + g.ullImageWidth, g.ullPostRefPixels);
    }
    for (uint64_t r = 0; r < g.ullPostRefRows; ++r, pLine += g.ullFrameWidth)
        UnpackRun12(pPacked, pLine, g.ullFrameWidth);
    // pOut may be any buffer; the count is noted only when it is the resolved low plane, and the
    // high plane's count is kept.
    if (pOut == m_ResolvedImages.pLowImage)
        NoteWritten(g.FramePixels(), m_ullHighWritten);
    return 0;
}

int IFrame::UnpackLinePairs(bool bImagePreRefs)
{
    SGeometry g;
    if (!GetGeometry(true, g))
        return -1;
    const uint64_t ullPre = bImagePreRefs ? g.ullPreRefPixels : 0;
    const uint64_t ullImageLine = ullPre + g.ullImageWidth + g.ullPostRefPixels;
    const uint64_t ullBytes =
        2 * (g.RefRows() * CPackedPixels::Bytes12(g.ullFrameWidth) +
             g.ullImageHeight * (CPackedPixels::Bytes12(ullPre) + CPackedPixels::Bytes12(g.ullImageWidth) +
                                 CPackedPixels::Bytes12(g.ullPostRefPixels)));
    const uint64_t ullWritten = g.RefRows() * g.ullFrameWidth + g.ullImageHeight * ullImageLine;
    const uint8_t* pPacked = PackedData(ullBytes);
    if (!pPacked || !PlanesHold(ullWritten, ullWritten))
        return -1;

    // Two cursors, one per plane, switched per line. A band sink takes the
    // rows from the band buffers instead, a band at a time while it is in
    // the cache.
    const uint64_t ullRowPixels = std::max(g.ullFrameWidth, ullImageLine);
    IPlaneBandSink* pSink = AcceptBandSink(g, ullRowPixels);
    uint16_t* const apBand[2] = {m_pBandRows.get(), m_pBandRows.get() + m_ullBandRowPixels};
    uint16_t* apCursor[2] = {m_ResolvedImages.pLowImage, m_ResolvedImages.pHighImage};
    if (pSink)
        std::copy(apBand, apBand + 2, apCursor);
    uint64_t ullBandFirst = 0;
    uint64_t ullBandPixels = 0;
    auto endBand = [&] {
        if (ullBandPixels)
            pSink->AddBand(apBand[0], apBand[1], ullBandFirst, ullBandPixels);
        ullBandFirst += ullBandPixels;
        ullBandPixels = 0;
        std::copy(apBand, apBand + 2, apCursor);
    };
    // The sink's sums are fetched ahead by the sink; the packed rows of the
    // band after this one are fetched here, as the bands are handed over
    // faster than the memory streams them unasked.
    const uintptr_t uiAhead = 3 * m_ullBandRowPixels;
    const uint8_t* pPrefetched = pPacked;
    auto endRow = [&](uint64_t ullPixels) {
        if (pSink)
            for (; pPrefetched < pPacked; pPrefetched += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(pPrefetched) + uiAhead));
        for (uint16_t*& pCursor : apCursor)
            pCursor += ullPixels;
        ullBandPixels += ullPixels;
        // The band is handed on before a row of the next line could overrun it.
        if (pSink && ullBandPixels + ullRowPixels > m_ullBandRowPixels)
            endBand();
    };
    CFrameStatistics* apStatistics[2] = {&m_LowStatistics, &m_HighStatistics};
    auto referenceRows = [&](uint64_t ullRows) {
        for (uint64_t r = 0; r < ullRows; ++r) {
            for (uint16_t* pCursor : apCursor)
                UnpackRun12(pPacked, pCursor, g.ullFrameWidth);
            endRow(g.ullFrameWidth);
        }
    };
    referenceRows(g.ullPreRefRows);
    for (uint64_t r = 0; r < g.ullImageHeight; ++r) {
        for (int iPlane = 0; iPlane < 2; ++iPlane) {
            uint16_t* pCursor = apCursor[iPlane];
            UnpackRun12(pPacked, pCursor, ullPre);
            uint16_t* pImage = pCursor + ullPre;
            UnpackImageRun12(pPacked, pImage, g.ullImageWidth, m_bStatistics ? apStatistics[iPlane] : nullptr,
                             uint32_t(2 * r + iPlane));
            UnpackRun12(pPacked, pImage + g.ullImageWidth, g.ullPostRefPixels);
        }
        endRow(ullImageLine);
        // A band sink takes the rows instead of the planes: nothing to merge.
        if (!pSink)
            BandUnpacked(uint64_t(apCursor[0] - m_ResolvedImages.pLowImage));
    }
    referenceRows(g.ullPostRefRows);
    if (pSink)
        endBand();
    NoteWritten(ullWritten, ullWritten);
    return 0;
}

IPlaneBandSink* IFrame::AcceptBandSink(const SGeometry& geometry, uint64_t ullRowPixels)
{
    if (!m_pBandSink || (m_pMergeAlgo && m_pMergeAlgo->HasBiasFrame(unsigned(geometry.ullFrameWidth),
                                                                    unsigned(geometry.ullFrameHeight))))
        return nullptr;
    // Bands of about s_ullBandPixels per plane stay in the second-level
    // cache together with the sums they are added to.
    const uint64_t ullBandPixels = std::max(s_ullBandPixels, ullRowPixels);
    if (m_ullBandRowPixels < ullBandPixels) {
        m_pBandRows.reset(new (std::nothrow) uint16_t[2 * ullBandPixels]);
        m_ullBandRowPixels = m_pBandRows ? ullBandPixels : 0;
    }
    if (!m_pBandRows || !m_pBandSink->BeginBands(m_ResolvedImages.uiLowImageSize, m_ResolvedImages.uiHighImageSize))
        return nullptr;
    return m_pBandSink;
}

int IFrame::Copy16(uint64_t ullPixels)
{
    const uint8_t* pPacked = PackedData(2 * ullPixels);
    if (!pPacked || !PlanesHold(ullPixels, 0))
        return -1;
    // The bytes are copied without reordering and no statistics are counted.
    std::memcpy(m_ResolvedImages.pLowImage, pPacked, 2 * ullPixels);
    // Nothing goes to the high plane, so EndUnpack clears all of it if it is the caller's.
    NoteWritten(ullPixels, 0);
    return 0;
}

int IFrame::UnpackSingle()
{
    SGeometry g;
    if (!GetGeometry(true, g))
        return -1;
    // Every depth other than 16 is unpacked as 12-bit data.
    if (m_pMetaData->m_uiDataPixelBitDepth == 16)
        return Copy16(g.FramePixels());
    return UnpackImage12to16(m_ResolvedImages.pLowImage, m_ResolvedImages.uiLowImageSize);
}

void IFrame::ClearCallerPlanes()
{
    const unpacked_images_t& planes = m_ResolvedImages;
    if (m_bClearLow && planes.pLowImage)
        std::memset(planes.pLowImage, 0, planes.uiLowImageSize * 2);
    if (m_bClearHigh && planes.pHighImage)
        std::memset(planes.pHighImage, 0, planes.uiHighImageSize * 2);
    // Must run before pixels are written, since it clears whole planes. Dropping the flags keeps
    // EndUnpack from clearing a second time over what has been written since.
    m_bClearLow = false;
    m_bClearHigh = false;
}

int IFrame::MergeFrame(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged, unsigned long ulPixels)
{
    if (!pLow || !pHigh || !pMerged || ulPixels == 0 || !m_pMergeAlgo)
        return 0;
    m_pMergeAlgo->GetMergedStatistics().Reset();
    m_pMergeAlgo->EnableStatistics(m_bStatistics);
    if (m_bDeferMerge) {
        m_bMergePending = true;
        return 0;
    }
    uint8_t* pPlane = reinterpret_cast<uint8_t*>(pMerged);
    if (pPlane != m_pPendingMerged)
        return m_pMergeAlgo->MergeFrames(pLow, pHigh, pMerged, ulPixels);
    // A pending caller plane: its pixels are cleared only when the merge
    // fails, which happens before it writes any.
    const uint64_t ullOffset = m_pMergeAlgo->MergedPixelsOffset(ulPixels);
    const uint64_t ullEnd = ullOffset + 2 * uint64_t(ulPixels);
    if (ullEnd > m_ullPendingMergedBytes) {
        m_pPendingMerged = nullptr;
        std::memset(pPlane, 0, m_ullPendingMergedBytes);
        return m_pMergeAlgo->MergeFrames(pLow, pHigh, pMerged, ulPixels);
    }
    ClearAroundPendingPixels(pPlane, ullOffset, ullEnd);
    const int iResult = m_pMergeAlgo->MergeFrames(pLow, pHigh, pMerged, ulPixels);
    if (iResult < 0)
        std::memset(pPlane + ullOffset, 0, ullEnd - ullOffset);
    return iResult;
}

int IFrame::GetLowFrameStats(image_plane_stats_t& stats)
{
    DoGetStats(m_LowStatistics, stats);
    return 0;
}

int IFrame::GetHighFrameStats(image_plane_stats_t& stats)
{
    DoGetStats(m_HighStatistics, stats);
    return 0;
}

int IFrame::GetMergedFrameStats(image_plane_stats_t& stats)
{
    if (m_pMergeAlgo)
        m_pMergeAlgo->GetMergedStats(stats);
    else
        DoGetStats(m_MergedStatistics, stats);
    return 0;
}

void IFrame::DoGetStats(CFrameStatistics& statistics, image_plane_stats_t& stats)
{
    statistics.CopyTo(stats);
}

int IFrame::GetProcessedMetaData(unsigned char* pOut, unsigned int uiSize)
{
    if (!m_pMetaData || !pOut || uiSize < kMetaDataBytes)
        return -1;
    // Changes the stored metadata itself, not a temporary, to describe 16-bit non-HDR pixels.
    // Later readers of m_pMetaData see the new values, so call this after unpacking and merging.
    m_pMetaData->SetBitsPerPixel(16);
    m_pMetaData->SetHDRFrame(false);
    m_pMetaData->SetPixelEndianFormat(true);
    return m_pMetaData->Binarize(pOut, uiSize) < 0 ? -1 : 0;
}

void IFrame::FreeSourceImageBuffer()
{
    if (m_eSource == ESource::Allocated)
        std::free(m_pSourceImage);
    m_pSourceImage = nullptr;
    m_ullSourceImageLength = 0;
    m_eSource = ESource::Caller;
}

void IFrame::FreeUnpackedBuffers()
{
    m_pLowPlane.reset();
    m_pHighPlane.reset();
    m_pMergedPlane.reset();
    // The sizes are reset with the planes, because AllocateFrameBuffers decides by them whether
    // buffers can be reused.
    m_ullPlaneBytes = 0;
    m_ullMergedPlaneBytes = 0;
}

void IFrame::FreeAll()
{
    // Planes that were allocated on request and handed out through pImages are not released here;
    // they belong to the caller.
    FreeSourceImageBuffer();
    FreeUnpackedBuffers();
    m_pMetaData.reset();
}
