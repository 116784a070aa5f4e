#include "algo/CAlgo.h"

#include "algo/CCameraNVMergeSettings.h"
#include "algo/CDeviceGainTablesFactory.h"
#include "algo/CFitsInterface.h"
#include "algo/CFrameFactory.h"
#include "algo/CTiffMaker.h"
#include "algo/Guarded.h"
#include "algo/IFrame.h"
#include "common/CLog.h"
#include "common/alutil_string.h"
#include "common/util.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Length of a histogram that GetStats allocates itself; an array already present in the record
// keeps the size given there.
constexpr uint32_t s_uiHistogramEntries = 65535;
// PATH_MAX counts the terminating null, so a usable name has to be shorter than this.
constexpr size_t s_uiMaxPath = PATH_MAX;

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(FILE* p) const { std::fclose(p); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FrameDeleter {
    void operator()(IFrame* p) const { delete p; }
};
using FramePtr = std::unique_ptr<IFrame, FrameDeleter>;

// Bytes of an open file; the position is kept.
uint64_t FileSize(FILE* pFile)
{
    // The position matters because the same FILE is handed to InitFrame after it was measured. A
    // failure gives 0 bytes, with which PayloadHoldsImage refuses a record that claims any
    // metadata or pixels.
    const long lPos = std::ftell(pFile);
    if (lPos < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
        return 0;
    const long lEnd = std::ftell(pFile);
    std::fseek(pFile, lPos, SEEK_SET);
    return lEnd > 0 ? uint64_t(lEnd) : 0;
}

// Builds the key by which the merge settings and the device gain tables are chosen.
gain_type_info_t TypeOf(const CFrameMetaData& meta)
{
    unsigned int uiType = 0;
    meta.GetDeviceType(uiType);  // an unknown model reports the GSENSE2020 type
    return gain_type_info_t{uiType, meta.m_bBackSideIlluminated};
}

}  // namespace

// Starting with automatic reference frames lets the first MergeImage generate identity frames of
// the right size without any setup call. The frame type of 0 means nothing until m_pFrame is set.
CAlgo::CAlgo()
    : m_uiBiasWidth(0), m_uiBiasHeight(0), m_bAutoReferenceFrames(true), m_uiFrameType(0), m_pLog(CLog::getInstance())
{}

// Defaulted here and not in the header, where IFrame is only declared: destroying the unique_ptr
// to it needs the complete type.
CAlgo::~CAlgo() = default;

int CAlgo::Initialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pNVMergeSettings)
{
    return Guarded([&] {
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: ENTERED pNVMergeSettings= %p\n", __func__,
                    static_cast<void*>(pNVMergeSettings));
        const int iResult = DoInitialize(typeInfo, pNVMergeSettings);
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: LEAVING\n", __func__);
        return iResult;
    });
}

// Does the work of Initialize without its guard and trace lines, so that ReinitializeForFile can
// use it inside an operation that is already guarded. Bias frames are dropped whatever the result,
// so they have to be set after Initialize, and again after a file was merged or converted to TIFF
// or FITS.
int CAlgo::DoInitialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pNVMergeSettings)
{
    const int iResult = m_MergeSettings.Initialize(typeInfo, pNVMergeSettings);
    ReleaseBiasFrames();
    return iResult;
}

int CAlgo::DeInitialize()
{
    ReleaseBiasFrames();
    return 0;
}

// Pointers and size are cleared together: null planes with a size of 0 by 0 are the state for "no
// bias frames" that ChooseAlgorithm passes on.
void CAlgo::ReleaseBiasFrames()
{
    m_pLowBias.reset();
    m_pHighBias.reset();
    m_uiBiasWidth = m_uiBiasHeight = 0;
}

// Copies the planes, so the caller keeps its own arrays. Either pointer may be null, and two nulls
// just clear the bias frames. The old frames go first, so a refused call leaves none behind.
int CAlgo::SetBiasFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned short* pLow, unsigned short* pHigh)
{
    ReleaseBiasFrames();
    // Bias frames match frames of real sensors; a larger size is refused
    // before anything is allocated for it.
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    // The product is formed in 64 bits because 65537 by 65536 would wrap to 65536 pixels in 32
    // bits and slip under the limit. The size is not looked at when both pointers are null.
    if ((pLow || pHigh) && (ullPixels == 0 || ullPixels > IFrame::s_ullMaxPlanePixels))
        return -1;
    const uint64_t ullBytes = ullPixels * sizeof(unsigned short);
    for (auto [pFrom, pTo] : {std::pair{pLow, &m_pLowBias}, std::pair{pHigh, &m_pHighBias}}) {
        if (!pFrom)
            continue;
        // Allocated with malloc because BiasPtr releases with free.
        pTo->reset(static_cast<unsigned short*>(std::malloc(ullBytes)));
        // If the high plane cannot be allocated, the low plane copied just before is dropped too,
        // so no half of a requested pair stays in use.
        if (!*pTo) {
            ReleaseBiasFrames();
            return -1;
        }
        std::memcpy(pTo->get(), pFrom, ullBytes);
    }
    // The size is recorded only once the copies are complete, so it does not describe planes that
    // are absent.
    if (pLow || pHigh) {
        m_uiBiasWidth = uiWidth;
        m_uiBiasHeight = uiHeight;
    }
    return 0;
}

// Releases planes that came from malloc; null pointers are fine, as free ignores them. The
// pointers are passed by value, so the caller's copies keep the old addresses and must not be used
// again.
int CAlgo::FreeFramePointers(unsigned char* pMetaData, unsigned short* pLow, unsigned short* pHigh,
                             unsigned short* pMerged)
{
    std::free(pMetaData);
    std::free(pLow);
    std::free(pHigh);
    std::free(pMerged);
    return 0;
}

int CAlgo::FreeStatsPointers(unpacked_stats_t* pStats)
{
    if (!pStats)
        return -1;
    // Clearing pointer and size makes a second call harmless and lets a later GetStats allocate a
    // new array. A histogram array the caller supplied itself must come from malloc to be released
    // here.
    for (image_plane_stats_t* p : {&pStats->lowStats, &pStats->highStats, &pStats->mergedStats}) {
        std::free(p->pHistogram);
        p->pHistogram = nullptr;
        p->uiHistogramSize = 0;
    }
    return 0;
}

int CAlgo::GetHWMergeEnables(hw_merge_enables_t& enables)
{
    m_HWMerge.GetMergeEnables(enables);
    return 0;
}

// The enables live in m_HWMerge, so they matter for frames that ChooseAlgorithm gives to it, not
// for the legacy merge.
int CAlgo::SetHWMergeEnables(hw_merge_enables_t& enables)
{
    m_HWMerge.SetMergeEnables(enables);
    return 0;
}

int CAlgo::GetHWMergeThresholds(unsigned short& usHigh, unsigned short& usDifference)
{
    m_HWMerge.GetMergeThresholds(usHigh, usDifference);
    return 0;
}

int CAlgo::SetHWMergeThresholds(unsigned short usHigh, unsigned short usDifference)
{
    m_HWMerge.SetMergeThresholds(usHigh, usDifference);
    return 0;
}

int CAlgo::SetHWMergeReferenceFrames(ref_frames_t* pFrames, bool bIdentity)
{
    return Guarded([&] {
        // No frames given counts as success and changes nothing.
        if (!pFrames)
            return 0;
        // A missing array stands for an identity frame: start from identity
        // frames of the given size, then load what was given.
        int iResult = m_HWMerge.CreateIdentityFrames(pFrames->uiWidth, pFrames->uiHeight, nullptr);
        // Set before anything is loaded: if a load below fails, the flag stays on and the next
        // MergeImage replaces the half-loaded set with generated frames.
        m_bAutoReferenceFrames = true;
        if (bIdentity || iResult != 0)
            return iResult;
        // The setters take a 32-bit count. Clamping keeps 65536 by 65536 at UINT_MAX, where a
        // plain conversion would turn it into 0.
        const unsigned int uiCount =
            unsigned(std::min<uint64_t>(uint64_t(pFrames->uiWidth) * pFrames->uiHeight, UINT_MAX));
        if (pFrames->pAdditiveLowGain &&
            (iResult = m_HWMerge.SetAdditiveLowFromBuffer(pFrames->pAdditiveLowGain, uiCount)) != 0)
            return iResult;
        if (pFrames->pAdditiveHighGain &&
            (iResult = m_HWMerge.SetAdditiveHighFromBuffer(pFrames->pAdditiveHighGain, uiCount)) != 0)
            return iResult;
        if (pFrames->pMultiplicativeLowGain &&
            (iResult = m_HWMerge.SetMultiplicativeLowFromBuffer(pFrames->pMultiplicativeLowGain, uiCount)) != 0)
            return iResult;
        if (pFrames->pMultiplicativeHighGain &&
            (iResult = m_HWMerge.SetMultiplicativeHighFromBuffer(pFrames->pMultiplicativeHighGain, uiCount)) != 0)
            return iResult;
        // Loaded arrays that amount to identity are treated like generated ones and go on
        // following the frame size; anything else is kept as loaded.
        m_bAutoReferenceFrames = m_HWMerge.IsIdentity();
        return 0;
    });
}

int CAlgo::CreateAutoReferenceFrames(const CFrameMetaData& meta, double dblRatio)
{
    // Sized to what is merged: the binned frame, below the first image row
    // that the merge starts from. Identity frames hold no memory.
    unsigned int uiWidth = 0, uiHeight = 0;
    if (meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    // With 2048 binned rows and a start row of 2, the frames get 2050 rows. The sum is taken in 64
    // bits and checked, since the next call takes a 32-bit height.
    const uint64_t ullHeight = uint64_t(uiHeight) + meta.m_uiImageStartRow;
    if (ullHeight > UINT_MAX)
        return -1;
    const int iResult = m_HWMerge.CreateIdentityFrames(uiWidth, unsigned(ullHeight), dblRatio, 1.0, nullptr);
    // Set even if the creation failed, so the next in-memory frame tries again. It also ends the
    // use of frames that an earlier call loaded from files.
    m_bAutoReferenceFrames = true;
    return iResult;
}

// Prefers the gain tables of the frame's device type and falls back on the merge settings when the
// factory has none for it. DoConvertBase takes its ratio from here, while the merge paths ask the
// merge settings directly.
double CAlgo::DeriveGainRatioFromMetaData(CFrameMetaData& meta)
{
    gain_type_info_t typeInfo = TypeOf(meta);
    std::unique_ptr<IDeviceGainTables> pTables(CDeviceGainTablesFactory::IDeviceGainTables_Create(typeInfo, nullptr));
    if (!pTables)
        return m_MergeSettings.GetGainRatio(meta.m_uiLDRGain, meta.m_uiHDRGain);
    return pTables->GetDNETableGainRatio(meta.m_uiLDRGain, meta.m_uiHDRGain);
}

bool CAlgo::PayloadHoldsImage(const CFrameMetaData& meta, uint64_t ullBytes)
{
    unsigned int uiPixels = 0;
    // The metadata length has to be checked before the subtraction below, which would otherwise
    // wrap to a huge unsigned number and let the frame pass.
    if (meta.GetImageSizePixelsBinned(uiPixels) != 0 || meta.m_uiMetadataLength > ullBytes)
        return false;
    // Compared in bits, so no rounding is involved: 2048 by 2048 pixels need 50331648 bits, that
    // is 6291456 bytes after the metadata.
    return uint64_t(uiPixels) * 12 <= (ullBytes - meta.m_uiMetadataLength) * 8;
}

bool CAlgo::AnyStatsRequest(const unpacked_stats_t* pStats)
{
    return pStats &&
           (pStats->lowStats.bStatsRequest || pStats->highStats.bStatsRequest || pStats->mergedStats.bStatsRequest);
}

// Prepares one of the two member algorithms for this frame and returns it; the object stays owned
// by CAlgo. Algorithm number 1 selects the reference-frame merge, any other number or a null
// pImages the legacy one. pMeta must not be null.
CCustomMergeAlgo* CAlgo::ChooseAlgorithm(CFrameMetaData* pMeta, const unpacked_images_t* pImages)
{
    if (pImages && pImages->uiMergeAlgorithm == 1) {
        m_HWMerge.SetMetaData(*pMeta);
        return &m_HWMerge;
    }
    m_Legacy.SetMetaData(*pMeta);
    // bias frames of another size than the frame are left out for this frame
    if (m_Legacy.SetBiasFrames(m_uiBiasWidth, m_uiBiasHeight, m_pLowBias.get(), m_pHighBias.get()) != 0)
        m_Legacy.SetBiasFrames(0, 0, nullptr, nullptr);
    m_Legacy.SetMergeSettings(&m_MergeSettings);
    return &m_Legacy;
}

// Creates the frame object for the record's model and hands ownership to the caller; null means no
// record or no object.
IFrame* CAlgo::InitFrame(CFrameMetaData* pMeta, unsigned char* pSource, unsigned long ulLength,
                         unpacked_images_t* pImages)
{
    if (!pMeta)
        return nullptr;
    // Held by a smart pointer until the end, so an exception from the calls below does not leak
    // the object.
    FramePtr pFrame(CFrameFactory::Create(*pMeta));
    if (!pFrame)
        return nullptr;
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiSourceSize= %d\n", __func__, unsigned(ulLength));
    CCustomMergeAlgo* pAlgo = ChooseAlgorithm(pMeta, pImages);
    pFrame->Initialize(*pMeta, pSource, ulLength, pAlgo);
    return pFrame.release();
}

IFrame* CAlgo::InitFrame(CFrameMetaData* pMeta, FILE* pFile, unpacked_images_t* pImages)
{
    m_pLog->log(CLOG_ALGO_TRACE, L"%s: (file)\n", __func__);
    CFrameMetaData empty;
    FramePtr pFrame(CFrameFactory::Create(pMeta ? *pMeta : empty));
    if (!pFrame)
        return nullptr;
    // ChooseAlgorithm dereferences the record, so without one the reference-frame merge is used as
    // it stands.
    CCustomMergeAlgo* pAlgo = pMeta ? ChooseAlgorithm(pMeta, pImages) : &m_HWMerge;
    if (pFrame->Initialize(pMeta ? *pMeta : empty, pFile, pAlgo) != 0)
        return nullptr;
    return pFrame.release();
}

void CAlgo::GetStats(IFrame* pFrame, unpacked_stats_t* pStats)
{
    if (!pFrame || !pStats)
        return;
    // Pairs each statistics record with the IFrame method that fills it, so the request and
    // allocation rules are written once for the three planes.
    struct Plane {
        image_plane_stats_t& record;
        int (IFrame::*fill)(image_plane_stats_t&);
    };
    const Plane planes[] = {{pStats->lowStats, &IFrame::GetLowFrameStats},
                            {pStats->highStats, &IFrame::GetHighFrameStats},
                            {pStats->mergedStats, &IFrame::GetMergedFrameStats}};
    for (const Plane& p : planes) {
        if (!p.record.bStatsRequest)
            continue;
        // An array already in the record is reused. A new one takes 524280 bytes and is for the
        // caller to release through FreeStatsPointers; if malloc fails, the fill method still runs
        // and sees a null array of size 0.
        if (!p.record.pHistogram) {
            p.record.pHistogram = static_cast<double*>(std::malloc(s_uiHistogramEntries * sizeof(double)));
            p.record.uiHistogramSize = p.record.pHistogram ? s_uiHistogramEntries : 0;
        }
        (pFrame->*p.fill)(p.record);
    }
}

int CAlgo::MergeImage(unsigned char* pFrame, unsigned long ulLength, unpacked_images_t* pImages,
                      unpacked_stats_t* pStats)
{
    return Guarded([&] { return DoMergeImage(pFrame, ulLength, pImages, pStats); });
}

int CAlgo::DoMergeImage(unsigned char* pFrame, unsigned long ulLength, unpacked_images_t* pImages,
                        unpacked_stats_t* pStats)
{
    if (!pImages)
        return 0;
    if (!pFrame)
        return -1;
    m_MetaData.ReInitialize(false);
    const int iParse = m_MetaData.Parse(pFrame, unsigned(std::min<unsigned long>(ulLength, UINT_MAX)));
    if (iParse != 0)
        return iParse;
    if (m_bAutoReferenceFrames &&
        CreateAutoReferenceFrames(m_MetaData,
                                  m_MergeSettings.GetGainRatio(m_MetaData.m_uiLDRGain, m_MetaData.m_uiHDRGain)) != 0)
        return -1;
    if (!PayloadHoldsImage(m_MetaData, ulLength))
        return -1;
    unsigned int uiType = 0;
    m_MetaData.GetDeviceType(uiType);
    if (m_pFrame && m_uiFrameType == uiType) {
        m_pLog->log(CLOG_ALGO_TRACE, L"%s: uiSourceSize= %d\n", __func__, unsigned(ulLength));
        m_pFrame->Initialize(m_MetaData, pFrame, ulLength, ChooseAlgorithm(&m_MetaData, pImages));
    } else {
        m_pFrame.reset(InitFrame(&m_MetaData, pFrame, ulLength, pImages));
        m_uiFrameType = uiType;
    }
    // Every model maps to a frame class, so no frame object means no memory:
    // a failure, not the success of the parse.
    if (!m_pFrame)
        return -1;
    m_pFrame->EnableMergeStatistics(AnyStatsRequest(pStats));
    m_pFrame->SetBandSink(m_pBandSink);
    int iResult = m_pFrame->Merge(pImages);
    GetStats(m_pFrame.get(), pStats);
    if (iResult >= 0 && pImages->bMetaDataRequest)
        iResult = m_pFrame->GetProcessedMetaData(pImages->pMetaData, pImages->uiMetaDataSize);
    return iResult;
}

// A file may come from another model than the connected camera, so the settings are rebuilt from
// the record just parsed, without the camera's stored settings. m_MetaData must be parsed before
// this call.
void CAlgo::ReinitializeForFile()
{
    gain_type_info_t typeInfo = TypeOf(m_MetaData);
    DoInitialize(typeInfo, nullptr);
}

int CAlgo::MergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats, const wchar_t* pDSNUFile,
                     const wchar_t* pPRNUFile)
{
    return Guarded([&] { return DoMergeFile(pFile, pImages, pStats, pDSNUFile, pPRNUFile); });
}

int CAlgo::DoMergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats, const wchar_t* pDSNUFile,
                       const wchar_t* pPRNUFile)
{
    if (!pFile)
        return -1;
    if (!pImages)
        return 0;
    m_MetaData.ReInitialize(false);
    FilePtr pSource(utilOSWideFileOpen(pFile, L"rb"));
    if (!pSource)
        return -1;
    int iResult = m_MetaData.Parse(pSource.get());
    if (iResult != 0)
        return iResult;
    // Checked ahead of ReinitializeForFile, so a refused file leaves merge settings and bias
    // frames as they were.
    if (!PayloadHoldsImage(m_MetaData, FileSize(pSource.get())))
        return -1;
    ReinitializeForFile();
    // Has to follow the reinitialization, which may change the ratio for the file's model.
    const double dblRatio = m_MergeSettings.GetGainRatio(m_MetaData.m_uiLDRGain, m_MetaData.m_uiHDRGain);
    if (pDSNUFile || pPRNUFile) {
        // One of the two names is enough to switch to loaded frames. With the flag off, later
        // in-memory frames keep using them.
        iResult = m_HWMerge.CreateReferenceFrames(pDSNUFile, pPRNUFile, dblRatio, 1.0, nullptr);
        m_bAutoReferenceFrames = false;
    } else {
        iResult = CreateAutoReferenceFrames(m_MetaData, dblRatio);
    }
    if (iResult != 0) {
        m_pLog->log(CLOG_ERROR, L"%s: Error allocating reference frames w: %d h: %d\n", __func__,
                    unsigned(m_HWMerge.GetWidth()), unsigned(m_HWMerge.GetHeight()));
        return iResult;
    }
    // A local object, so the one kept in m_pFrame for in-memory frames is not disturbed.
    FramePtr pObject(InitFrame(&m_MetaData, pSource.get(), pImages));
    if (!pObject) {
        m_pLog->log(CLOG_ERROR, L"%s: Error allocating frame object.\n", __func__);
        return -1;
    }
    if (pStats)
        pObject->EnableMergeStatistics(AnyStatsRequest(pStats));
    iResult = pObject->Merge(pImages);
    GetStats(pObject.get(), pStats);
    if (iResult >= 0 && pImages->pMetaData)
        iResult = pObject->GetProcessedMetaData(pImages->pMetaData, pImages->uiMetaDataSize);
    return iResult;
}

int CAlgo::GetMetaData(wchar_t* pFile, wchar_t* pText, unsigned int uiSize)
{
    return Guarded([&] {
        if (!pText || !pFile || uiSize == 0)
            return -1;
        m_MetaData.ReInitialize(false);
        FilePtr pSource(utilOSWideFileOpen(pFile, L"rb"));
        if (!pSource)
            return -1;
        // Clears the text once the file is open, so a failed parse leaves an empty string. uiSize
        // counts wide characters, not bytes.
        std::wmemset(pText, 0, uiSize);
        const int iResult = m_MetaData.Parse(pSource.get());
        if (iResult != 0)
            return iResult;
        return m_MetaData.ToString(pText, uiSize) < 0 ? -1 : 0;
    });
}

int CAlgo::MakeProcessedFileName(const wchar_t* pName, const char* pSuffix, const char* pExtension, std::string& sOut)
{
    if (!pName)
        return -1;
    std::string sName = ALUTIL::wideToMb(pName);
    const size_t uiSlash = sName.rfind('/');
    const size_t uiDot = sName.rfind('.');
    // In "/data.d/img" the dot at 5 lies before the slash at 7 and stays. "/data/img.raw" is cut
    // to "/data/img" and becomes "/data/img_LOW.tiff" with suffix and extension.
    if (uiDot != std::string::npos && (uiSlash == std::string::npos || uiDot > uiSlash))
        sName.erase(uiDot);
    if (pSuffix)
        sName += pSuffix;
    if (pExtension)
        sName += pExtension;
    // Refusal comes before sOut is touched, so a failed call leaves the caller's string unchanged.
    if (sName.empty() || sName.size() >= s_uiMaxPath)
        return -1;
    sOut = std::move(sName);
    return 0;
}

int CAlgo::DoConvertBase(wchar_t* pSource, conv_info_t* pInfo, unpacked_images_t& images,
                         CHWMergeReferenceFrames::RangeMerge* pDeferredMerge)
{
    m_MetaData.ReInitialize(false);
    FilePtr pFile(utilOSWideFileOpen(pSource, L"rb"));
    if (!pFile)
        return -1;
    int iResult = m_MetaData.Parse(pFile.get());
    if (iResult != 0)
        return iResult;
    if (!PayloadHoldsImage(m_MetaData, FileSize(pFile.get())))
        return -1;
    images = unpacked_images_t{};
    images.bMetaDataRequest = true;
    images.bLowImageRequest = true;
    images.bHighImageRequest = images.bMergedImageRequest = m_MetaData.m_bHDRMode;
    images.uiMergeAlgorithm = 1;
    ReinitializeForFile();
    const double dblRatio = DeriveGainRatioFromMetaData(m_MetaData);
    if (pInfo->pDSNUFileName || pInfo->pPRNUFileName) {
        iResult = m_HWMerge.CreateReferenceFrames(pInfo->pDSNUFileName, pInfo->pPRNUFileName, dblRatio, 1.0, nullptr);
        m_bAutoReferenceFrames = false;
    } else {
        iResult = CreateAutoReferenceFrames(m_MetaData, dblRatio);
    }
    if (iResult != 0)
        return iResult;
    FramePtr pObject(InitFrame(&m_MetaData, pFile.get(), &images));
    if (!pObject)
        return -1;
    pObject->EnableMergeStatistics(false);
    pObject->DeferMerge(pDeferredMerge != nullptr);
    // The files get their own headers: the merged plane is written bare.
    hw_merge_enables_t saved{};
    m_HWMerge.GetMergeEnables(saved);
    hw_merge_enables_t bare = saved;
    bare.eMergeFormat = OSTX_IMAGE_FORMAT_RAW;
    m_HWMerge.SetMergeEnables(bare);
    iResult = pObject->Merge(&images);
    if (iResult >= 0 && pObject->MergePending()) {
        *pDeferredMerge = m_HWMerge.MergeRanges(images.pLowImage, images.pHighImage, images.uiLowImageSize);
        if (!*pDeferredMerge)
            iResult = -1;
    }
    m_HWMerge.SetMergeEnables(saved);
    if (iResult >= 0)
        iResult = pObject->GetProcessedMetaData(images.pMetaData, images.uiMetaDataSize);
    return iResult;
}

int CAlgo::DoConvertToFile(wchar_t* pSource, conv_info_t* pInfo, wchar_t* pDestination, bool bFits)
{
    unpacked_images_t images{};
    // the planes are released on every path
    struct Release {
        CAlgo& algo;
        unpacked_images_t& images;
        ~Release()
        {
            algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
        }
    } release{*this, images};

    // The merged plane is merged piece by piece as it is written, each
    // piece still in the cache when the writer copies it out.
    CHWMergeReferenceFrames::RangeMerge merge;
    int iResult = DoConvertBase(pSource, pInfo, images, &merge);
    if (iResult < 0)
        return iResult;
    const uint64_t ullMergePixels = images.uiLowImageSize;
    std::vector<uint16_t> piece(CFitsInterface::s_ullChunkPixels);
    const PlanePieces mergedPieces = [&](uint64_t ullFirst, uint64_t ullCount) -> const uint16_t* {
        if (ullCount > piece.size())
            return nullptr;
        const uint64_t ullMerged = ullFirst < ullMergePixels ? std::min(ullCount, ullMergePixels - ullFirst) : 0;
        merge(ullFirst, ullMerged, piece.data());
        std::fill(piece.begin() + ptrdiff_t(ullMerged), piece.begin() + ptrdiff_t(ullCount), 0);
        return piece.data();
    };
    CFrameMetaData meta;
    if (!images.pMetaData || meta.Parse(images.pMetaData, images.uiMetaDataSize) != 0)
        return -1;

    struct Plane {
        uint16_t* pPixels;
        const char* pSuffix;
        bool bHigh;
        bool bMerged;
    };
    const Plane planes[] = {{images.pLowImage, images.pHighImage ? "_LOW" : "", false, false},
                            {images.pHighImage, "_HIGH", true, false},
                            {images.pMergedImage, "_MERGED", false, true}};
    const char* pExtension = bFits ? ".fit" : ".tiff";
    CFitsInterface fits;
    CTiffMaker tiff;
    int iFirstFailure = 0;
    for (const Plane& p : planes) {
        if (!p.pPixels)
            continue;
        // Every plane says which it is: a version 1 record has no test flags,
        // which decode as a high merged frame.
        meta.m_bTestIsHighFrame = p.bHigh;
        meta.m_bTestIsMergedFrame = p.bMerged;
        std::string sName;
        if (MakeProcessedFileName(pDestination, p.pSuffix, pExtension, sName) != 0) {
            iResult = -1;
        } else {
            const bool bPieces = p.bMerged && merge;
            if (bFits)
                iResult = bPieces ? fits.CreateImageFile(sName, mergedPieces, meta)
                                  : fits.CreateImageFile(sName, p.pPixels, meta);
            else
                iResult = bPieces ? tiff.CreateImageFile(sName, mergedPieces, piece.size(), meta)
                                  : tiff.CreateImageFile(sName, p.pPixels, meta);
        }
        if (iResult < 0 && iFirstFailure == 0)
            iFirstFailure = iResult;
    }
    return iFirstFailure != 0 ? iFirstFailure : iResult;
}

int CAlgo::ConvertFile(wchar_t* pSource, conv_info_t* pInfo, wchar_t* pDestination)
{
    return Guarded([&] {
        if (!pSource || !pInfo || !pDestination) {
            m_pLog->log(CLOG_ERROR, L"%s: Invalid (NULL) parameter specified!\n", __func__);
            return -1;
        }
        switch (pInfo->eConvFormat) {
        case OSTX_IMAGE_FORMAT_TIFF: return DoConvertToFile(pSource, pInfo, pDestination, false);
        case OSTX_IMAGE_FORMAT_FITS: return DoConvertToFile(pSource, pInfo, pDestination, true);
        // Other formats copy the source without parsing it, so m_MetaData and the merge settings
        // stay as they are. The cast gives every return of the lambda the same type, which its
        // deduced return type requires.
        default: return int(utilOSWideCopyFile(pSource, pDestination));
        }
    });
}
