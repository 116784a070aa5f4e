#pragma once

#include "algo/CFrameMetaData.h"
#include "algo/CHWMergeReferenceFrames.h"
#include "algo/CMergeAlgoLegacy.h"
#include "algo/CMergeSettings.h"
#include "algo/kroalgo_types.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ostrix.h"

class CCameraNVMergeSettings;
class CLog;
class IFrame;
class IPlaneBandSink;

// Entry object of the algorithm library for one camera: unpacks and merges
// raw frames (in memory or in files) into planes with statistics, converts
// raw files into FITS or TIFF files, renders a file's metadata as text and
// keeps the camera's merge state. No operation lets an exception out.
class CAlgo {
public:
    CAlgo();
    virtual ~CAlgo();

    CAlgo(const CAlgo&) = delete;
    CAlgo& operator=(const CAlgo&) = delete;

    int Initialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pNVMergeSettings);
    int DeInitialize();

    int MergeImage(unsigned char* pFrame, unsigned long ulLength, unpacked_images_t* pImages, unpacked_stats_t* pStats);
    // MergeImage then offers the low and high planes to pSink band by band
    // (IFrame::SetBandSink); null stops that.
    void SetBandSink(IPlaneBandSink* pSink) { m_pBandSink = pSink; }
    int MergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats, const wchar_t* pDSNUFile,
                  const wchar_t* pPRNUFile);
    int ConvertFile(wchar_t* pSource, conv_info_t* pInfo, wchar_t* pDestination);
    int GetMetaData(wchar_t* pFile, wchar_t* pText, unsigned int uiSize);

    int SetBiasFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned short* pLow, unsigned short* pHigh);
    int FreeFramePointers(unsigned char* pMetaData, unsigned short* pLow, unsigned short* pHigh,
                          unsigned short* pMerged);
    int FreeStatsPointers(unpacked_stats_t* pStats);

    int GetHWMergeEnables(hw_merge_enables_t& enables);
    int SetHWMergeEnables(hw_merge_enables_t& enables);
    int GetHWMergeThresholds(unsigned short& usHigh, unsigned short& usDifference);
    int SetHWMergeThresholds(unsigned short usHigh, unsigned short usDifference);
    int SetHWMergeReferenceFrames(ref_frames_t* pFrames, bool bIdentity);

    // Output name: the given name without its extension (a dot in a
    // directory name does not count) + suffix + extension; -1 when the
    // result would exceed PATH_MAX.
    static int MakeProcessedFileName(const wchar_t* pName, const char* pSuffix, const char* pExtension,
                                     std::string& sOut);

    double DeriveGainRatioFromMetaData(CFrameMetaData& meta);

    // The reference-frame merge (for tests and the stacker).
    CHWMergeReferenceFrames& GetReferenceFrameMerge() { return m_HWMerge; }
    bool HasAutoReferenceFrames() const { return m_bAutoReferenceFrames; }

private:
    struct Freer {
        void operator()(void* p) const { std::free(p); }
    };
    using BiasPtr = std::unique_ptr<unsigned short, Freer>;

    int DoInitialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pNVMergeSettings);
    void ReleaseBiasFrames();
    int DoMergeImage(unsigned char* pFrame, unsigned long ulLength, unpacked_images_t* pImages,
                     unpacked_stats_t* pStats);
    int DoMergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats, const wchar_t* pDSNUFile,
                    const wchar_t* pPRNUFile);
    // With pDeferredMerge, the merge of the gains is left to it (empty when
    // the frame has nothing to merge).
    int DoConvertBase(wchar_t* pSource, conv_info_t* pInfo, unpacked_images_t& images,
                      CHWMergeReferenceFrames::RangeMerge* pDeferredMerge);
    int DoConvertToFile(wchar_t* pSource, conv_info_t* pInfo, wchar_t* pDestination, bool bFits);
    // Identity frames generated for the current frame's size and gain ratio.
    int CreateAutoReferenceFrames(const CFrameMetaData& meta, double dblRatio);
    void ReinitializeForFile();
    CCustomMergeAlgo* ChooseAlgorithm(CFrameMetaData* pMeta, const unpacked_images_t* pImages);
    IFrame* InitFrame(CFrameMetaData* pMeta, unsigned char* pSource, unsigned long ulLength,
                      unpacked_images_t* pImages);
    IFrame* InitFrame(CFrameMetaData* pMeta, FILE* pFile, unpacked_images_t* pImages);
    void GetStats(IFrame* pFrame, unpacked_stats_t* pStats);
    static bool AnyStatsRequest(const unpacked_stats_t* pStats);
    // False when the record claims more image pixels than the bytes behind
    // it can carry even at 12 bits per pixel: such a frame is refused before
    // anything is allocated for it.
    static bool PayloadHoldsImage(const CFrameMetaData& meta, uint64_t ullBytes);

    CMergeSettings m_MergeSettings;
    BiasPtr m_pLowBias;
    BiasPtr m_pHighBias;
    uint32_t m_uiBiasWidth;
    uint32_t m_uiBiasHeight;
    CFrameMetaData m_MetaData;
    CHWMergeReferenceFrames m_HWMerge;
    CMergeAlgoLegacy m_Legacy;
    // Frames this facade generated itself follow every frame's size and gain
    // ratio; frames loaded by the application or from files stay as loaded.
    bool m_bAutoReferenceFrames;
    // The frame object of the last in-memory frame, kept so that its internal
    // planes serve the next frame of the same camera type.
    std::unique_ptr<IFrame> m_pFrame;
    IPlaneBandSink* m_pBandSink = nullptr;
    uint32_t m_uiFrameType;
    CLog* m_pLog;
};
