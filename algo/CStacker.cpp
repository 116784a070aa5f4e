#include "algo/CStacker.h"

#include "algo/CAlgo.h"
#include "algo/Guarded.h"
#include "algo/LargeBuffers.h"
#include "common/CLog.h"

#include <algorithm>
#include <cstring>
#include <new>

CStacker::CStacker(CAlgo* pAlgo)
    : m_uiFrameSize(0), m_uiImageWidth(0), m_uiImageHeight(0), m_uiFrameCount(0),
      m_uiFramesInSums(0), m_unPackedImages{}, m_bHaveMetaData(false), m_bBanded(false),
      m_pMetaDataOut(new (std::nothrow) unsigned char[CFrameMetaData::s_uiBinarizeSize]()), m_pLog(CLog::getInstance()),
      m_pAlgo(pAlgo)
{
    if (!m_pAlgo) {
        m_pOwnAlgo.reset(new (std::nothrow) CAlgo());
        m_pAlgo = m_pOwnAlgo.get();
    }
    RestoreRequest();
}

CStacker::~CStacker()
{
    FreeBuffers();
}

void CStacker::RestoreRequest()
{
    m_unPackedImages.bMetaDataRequest = true;
    m_unPackedImages.bLowImageRequest = true;
    m_unPackedImages.bHighImageRequest = true;
    m_unPackedImages.bMergedImageRequest = false;
    m_unPackedImages.uiMergeAlgorithm = 0;
}

void CStacker::ReleasePlanes()
{
    if (m_pAlgo)
        m_pAlgo->FreeFramePointers(m_unPackedImages.pMetaData, m_unPackedImages.pLowImage, m_unPackedImages.pHighImage,
                                   m_unPackedImages.pMergedImage);
    // Clearing the struct keeps freed pointers from reaching the next MergeImage. It also wipes
    // the request flags, hence RestoreRequest afterwards.
    m_unPackedImages = unpacked_images_t{};
    RestoreRequest();
    m_bHaveMetaData = false;
}

void CStacker::FreeBuffers()
{
    ReleasePlanes();
    m_LowSum.Free();
    m_HighSum.Free();
    m_pLowTotal.reset();
    m_pHighTotal.reset();
    m_pLowMean.reset();
    m_pHighMean.reset();
    m_bHaveMetaData = false;
}

void CStacker::Deinitialize()
{
    FreeBuffers();
    m_uiFrameSize = m_uiImageWidth = m_uiImageHeight = 0;
    m_uiFrameCount = m_uiFramesInSums = 0;
}

int CStacker::Initialize(gain_type_info_t& typeInfo, unsigned int uiFrameBytes, unsigned int uiWidth,
                         unsigned int uiHeight)
{
    return Guarded([&] {
        if (!m_pAlgo) {
            m_pLog->log(CLOG_ERROR, L"%s: No algo object allocated (insufficient memory?), stacking will not work!\n",
                        __func__);
            return -1;
        }
        Deinitialize();
        // A facade of its own is set up for the sensor; a camera's facade
        // keeps its calibration and bias frames.
        int iResult = m_pOwnAlgo ? m_pAlgo->Initialize(typeInfo, nullptr) : 0;
        if (iResult != 0)
            return iResult;
        const uint64_t n = uint64_t(uiWidth) * uiHeight;
        const bool bSums = m_LowSum.Allocate(n) && m_HighSum.Allocate(n);
        m_pLowMean = ZeroedArray<uint16_t>(n);
        m_pHighMean = ZeroedArray<uint16_t>(n);
        if (!bSums || !m_pLowMean || !m_pHighMean || !m_pMetaDataOut) {
            FreeBuffers();
            return -1;
        }
        m_uiFrameSize = uiFrameBytes;
        m_uiImageWidth = uiWidth;
        m_uiImageHeight = uiHeight;
        return 0;
    });
}

void CStacker::ResetStack()
{
    m_LowSum.Clear();
    m_HighSum.Clear();
    m_pLowTotal.reset();
    m_pHighTotal.reset();
    m_uiFrameCount = m_uiFramesInSums = 0;
}

int CStacker::FoldSums()
{
    const uint64_t n = uint64_t(m_uiImageWidth) * m_uiImageHeight;
    if (!m_pLowTotal)
        m_pLowTotal = ZeroedArray<double>(n);
    if (!m_pHighTotal)
        m_pHighTotal = ZeroedArray<double>(n);
    if (!m_pLowTotal || !m_pHighTotal)
        return -1;
    for (uint64_t i = 0; i < n; ++i) {
        m_pLowTotal[i] += m_LowSum.Get(i);
        m_pHighTotal[i] += m_HighSum.Get(i);
    }
    m_LowSum.Clear();
    m_HighSum.Clear();
    m_uiFramesInSums = 0;
    return 0;
}

bool CStacker::BeginBands(uint64_t ullLowPixels, uint64_t ullHighPixels)
{
    // Bands are summed before MergeImage returns, so a frame is taken only
    // when nothing after its unpack can refuse it any more: both planes of
    // the stacked size and the room for its metadata record. Anything else
    // goes the way of whole planes and their checks.
    const uint64_t n = uint64_t(m_uiImageWidth) * m_uiImageHeight;
    if (ullLowPixels != n || ullHighPixels != n || !m_unPackedImages.pMetaData ||
        m_unPackedImages.uiMetaDataSize < CFrameMetaData::s_uiBinarizeSize)
        return false;
    if (m_uiFramesInSums == s_uiFramesPerFold && FoldSums() != 0)
        return false;
    m_LowSum.BeginPlane();
    m_HighSum.BeginPlane();
    m_bBanded = true;
    return true;
}

void CStacker::AddBand(const uint16_t* pLow, const uint16_t* pHigh, uint64_t ullFirst, uint64_t ullCount)
{
    m_LowSum.AddRange(pLow, ullFirst, ullCount);
    m_HighSum.AddRange(pHigh, ullFirst, ullCount);
}

int CStacker::StackNextFrame(unsigned char* pFrame, unsigned int uiLength)
{
    return Guarded([&] {
        if (!pFrame || !m_LowSum.IsAllocated() || uiLength != m_uiFrameSize)
            return -1;
        if (!m_pAlgo) {
            m_pLog->log(CLOG_ERROR, L"%s: No algo object allocated (insufficient memory?), stacking will not work!\n",
                        __func__);
            return -1;
        }
        m_bBanded = false;
        m_pAlgo->SetBandSink(this);
        const int iResult = m_pAlgo->MergeImage(pFrame, uiLength, &m_unPackedImages, nullptr);
        m_pAlgo->SetBandSink(nullptr);
        const uint64_t n = uint64_t(m_uiImageWidth) * m_uiImageHeight;
        if (m_unPackedImages.uiLowImageSize != n) {
            m_pLog->log(CLOG_ERROR,
                        L"%s: m_uiImageWidth= %d * m_uiImageHeight= %d != m_unPackedImages.uiLowImageSize= %d\n",
                        __func__, m_uiImageWidth, m_uiImageHeight, unsigned(m_unPackedImages.uiLowImageSize));
            // planes sized for that frame would refuse every right-sized one
            ReleasePlanes();
            return -1;
        }
        if (m_unPackedImages.uiHighImageSize != n)
            m_pLog->log(CLOG_ERROR,
                        L"%s: m_uiImageWidth= %d * m_uiImageHeight= %d != m_unPackedImages.uiHighImageSize= %d\n",
                        __func__, m_uiImageWidth, m_uiImageHeight, unsigned(m_unPackedImages.uiHighImageSize));
        if (iResult < 0)
            return iResult;
        if (!m_bBanded) {
            if (m_uiFramesInSums == s_uiFramesPerFold && FoldSums() != 0)
                return -1;
            m_LowSum.Add(m_unPackedImages.pLowImage, n);
            // a short high plane is summed only as far as it goes
            if (m_unPackedImages.pHighImage)
                m_HighSum.Add(m_unPackedImages.pHighImage, std::min<uint64_t>(n, m_unPackedImages.uiHighImageSize));
        }
        ++m_uiFramesInSums;
        ++m_uiFrameCount;
        m_bHaveMetaData = m_unPackedImages.pMetaData != nullptr;
        return iResult;
    });
}

int CStacker::Finish(unsigned short** ppLow, unsigned short** ppHigh, unsigned int* puiPixels,
                     unsigned char** ppMetaData, unsigned int* puiMetaDataBytes)
{
    return Guarded([&] {
        if (!m_LowSum.IsAllocated() || !m_pLowMean || !puiPixels)
            return -1;
        const uint64_t n = uint64_t(m_uiImageWidth) * m_uiImageHeight;
        *puiPixels = unsigned(n);
        const double dblCount = m_uiFrameCount;
        struct Plane {
            const CPlaneSum& sum;
            const double* pTotal;
            uint16_t* pMean;
        };
        const Plane planes[] = {{m_LowSum, m_pLowTotal.get(), m_pLowMean.get()},
                                {m_HighSum, m_pHighTotal.get(), m_pHighMean.get()}};
        for (const Plane& p : planes) {
            if (m_uiFrameCount == 0) {
                std::fill(p.pMean, p.pMean + n, uint16_t(0));
                continue;
            }
            for (uint64_t i = 0; i < n; ++i) {
                const double dblSum = double(p.sum.Get(i)) + (p.pTotal ? p.pTotal[i] : 0.0);
                p.pMean[i] = uint16_t(dblSum / dblCount);
            }
        }
        if (ppLow)
            *ppLow = m_pLowMean.get();
        if (ppHigh)
            *ppHigh = m_pHighMean.get();
        if (ppMetaData && m_bHaveMetaData && m_pMetaDataOut) {
            m_MetaData.ReInitialize(false);
            if (m_MetaData.Parse(m_unPackedImages.pMetaData, m_unPackedImages.uiMetaDataSize) == 0) {
                m_MetaData.SetBitsPerPixel(16);
                m_MetaData.SetHDRFrame(false);
                m_MetaData.SetPixelEndianFormat(true);
                m_MetaData.Binarize(m_pMetaDataOut.get(), CFrameMetaData::s_uiBinarizeSize);
                *ppMetaData = m_pMetaDataOut.get();
                if (puiMetaDataBytes)
                    *puiMetaDataBytes = CFrameMetaData::s_uiBinarizeSize;
            }
        }
        ResetStack();
        return 0;
    });
}
