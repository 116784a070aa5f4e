#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "algo/CFrameMetaData.h"
#include "algo/CFrameStatistics.h"
#include "algo/CPackedPixels.h"
#include "ostrix.h"

class CCustomMergeAlgo;
class CLog;
class IPlaneBandSink;

// A raw frame (metadata record followed by packed pixels) turned into 16-bit
// planes. The base resolves where the low, high and merged planes go (caller
// buffers, buffers allocated for the caller, or internal planes), keeps the
// per-plane statistics and hands merging to a merge algorithm. Each sensor
// class decodes its own packed layout; every layout first works out the
// bytes it will read and the pixels it will write, and refuses a frame whose
// source or planes are too small for them.
class IFrame {
public:
    // Far above every sensor (the largest frame has about 2^25 pixels): a plane,
    // bias or reference frame claiming more is damaged and must not drive allocations.
    static constexpr uint64_t s_ullMaxPlanePixels = uint64_t(1) << 28;

    IFrame();
    virtual ~IFrame();
    IFrame(const IFrame&) = delete;
    IFrame& operator=(const IFrame&) = delete;

    virtual int Merge(unpacked_images_t* pImages);
    virtual int Unpack(unpacked_images_t* pImages);

    int Initialize(CFrameMetaData& metaData, unsigned char* pSource, unsigned long ulLength, CCustomMergeAlgo* pAlgo);
    int Initialize(CFrameMetaData& metaData, FILE* pFile, CCustomMergeAlgo* pAlgo);
    int DoInitialize(CFrameMetaData& metaData, CCustomMergeAlgo* pAlgo);
    void SetSourceImage(unsigned char* pSource, unsigned long ulLength);
    int SetSourceImage(FILE* pFile);
    int ReadSourceImage(FILE* pFile);
    void EnableMergeStatistics(bool bEnable) { m_bStatistics = bEnable; }
    // With bDefer, Merge unpacks the gains and leaves their merge to the
    // caller, who merges the planes piece by piece while writing them;
    // MergePending then says whether Merge would have merged.
    void DeferMerge(bool bDefer) { m_bDeferMerge = bDefer; }
    bool MergePending() const { return m_bMergePending; }
    // Layouts that unpack the gains line by line merge them in bands of at
    // least this many pixels while the band is still in cache; 0 merges the
    // whole planes after unpacking. Either way the result is the same.
    static constexpr uint64_t s_ullDefaultMergeBand = 16384;
    void SetMergeBand(uint64_t ullPixels) { m_ullMergeBand = ullPixels; }
    // Whether the last Merge merged in bands.
    bool MergedInBands() const { return m_bMergedInBands; }
    // Offers the low and high planes of the next unpacks to pSink band by
    // band (null: none); the layouts that can hand out bands then leave
    // the bands' pixels of the planes unwritten when the sink takes them.
    void SetBandSink(IPlaneBandSink* pSink) { m_pBandSink = pSink; }

    int AllocateUserMergeBuffers(unpacked_images_t* pImages);
    int AllocateFrameBuffers(uint64_t ullBytes, uint64_t ullExtra);
    // Generic 12-bit unpack of the whole frame into a plane of ulPixels.
    int UnpackImage12to16(unsigned short* pOut, unsigned long ulPixels);
    int MergeFrame(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged, unsigned long ulPixels);

    int GetLowFrameStats(image_plane_stats_t& stats);
    int GetHighFrameStats(image_plane_stats_t& stats);
    int GetMergedFrameStats(image_plane_stats_t& stats);
    void DoGetStats(CFrameStatistics& statistics, image_plane_stats_t& stats);
    int GetProcessedMetaData(unsigned char* pOut, unsigned int uiSize);

    void FreeSourceImageBuffer();
    void FreeUnpackedBuffers();
    void FreeAll();

    const unpacked_images_t& GetResolvedImages() const { return m_ResolvedImages; }
    CFrameMetaData* GetMetaData() { return m_pMetaData.get(); }

protected:
    // Frame layout in pixels and rows; 64-bit so that products never wrap.
    struct SGeometry {
        uint64_t ullImageWidth = 0, ullImageHeight = 0;
        uint64_t ullFrameWidth = 0, ullFrameHeight = 0;
        uint64_t ullPreRefPixels = 0, ullPostRefPixels = 0;
        uint64_t ullPreRefRows = 0, ullPostRefRows = 0;
        uint64_t FramePixels() const { return ullFrameWidth * ullFrameHeight; }
        uint64_t ImagePixels() const { return ullImageWidth * ullImageHeight; }
        uint64_t RefRows() const { return ullPreRefRows + ullPostRefRows; }
    };
    enum class EBias { None, Low, LowAndHigh };

    bool GetGeometry(bool bBinned, SGeometry& geometry) const;
    // The fewest packed bytes a frame of this many image pixels can have;
    // every layout sends its image pixels at 12 bits or more.
    virtual uint64_t MinimumPackedBytes(uint64_t ullImagePixels) const;
    // The packed pixels when the source holds ullBytes of them behind its
    // record, otherwise null.
    const uint8_t* PackedData(uint64_t ullBytes) const;
    // True when the resolved planes hold the pixels a layout writes.
    bool PlanesHold(uint64_t ullLowPixels, uint64_t ullHighPixels) const;

    // Steps shared by every sensor's Unpack: the checks, plane resolution and
    // statistics reset before the layout runs; bias frames, statistics and
    // the clearing of caller planes after it.
    int BeginUnpack(unpacked_images_t* pImages, bool bUnbinnedImage);
    // Always called after BeginUnpack, with its result when that failed.
    int EndUnpack(int iResult, EBias eBias, bool bUnbinned, bool bLowStatistics, bool bHighStatistics);
    // Merge of the two gains shared by the sensors that have them.
    int MergeGains(unpacked_images_t* pImages, bool bAllocateFirst);
    int DoMergeGains(unpacked_images_t* pImages, bool bAllocateFirst);

    // Low/high line pairs of 12-bit runs: reference rows of frame width,
    // image lines of [pre references,] image pixels, post references.
    int UnpackLinePairs(bool bImagePreRefs);
    // Native 16-bit words straight into the low plane.
    int Copy16(uint64_t ullPixels);
    // Single-gain frame: 16-bit frame pixels copied, any other depth 12-bit.
    int UnpackSingle();
    // Clears the caller planes now, for layouts that do not write a prefix.
    void ClearCallerPlanes();
    // Called by a layout whenever both planes hold their first ullPixels
    // pixels, which stay as they are: a merge in bands merges up to there.
    void BandUnpacked(uint64_t ullPixels);
    // The band sink when it takes the planes of this frame in rows of at
    // most ullRowPixels (m_pBandRows then holds a band of each plane), else
    // null: with no sink, a bias frame to subtract from the planes whole, no
    // memory, or a refusal.
    IPlaneBandSink* AcceptBandSink(const SGeometry& geometry, uint64_t ullRowPixels);

    // One 12-bit run into pOut; pPacked advances past it.
    static void UnpackRun12(const uint8_t*& pPacked, uint16_t* pOut, uint64_t ullPixels);
    // The same for image pixels of line uiY, counted into pStatistics when
    // that is given.
    static void UnpackImageRun12(const uint8_t*& pPacked, uint16_t* pOut, uint64_t ullPixels,
                                 CFrameStatistics* pStatistics, uint32_t uiY);
    // Adds a line just written, at (uiX, uiY), while the next ullNextInBytes
    // packed bytes from pNextIn and the plane behind the line are fetched;
    // pExtremes, when given, are the line's own.
    static void CountWhileFetching(CFrameStatistics& statistics, const uint16_t* pLine, uint64_t ullPixels,
                                   uint32_t uiX, uint32_t uiY, const uint8_t* pNextIn, uint64_t ullNextInBytes,
                                   const CPackedPixels::SExtremes* pExtremes = nullptr);

    void NoteWritten(uint64_t ullLow, uint64_t ullHigh)
    {
        m_ullLowWritten = ullLow;
        m_ullHighWritten = ullHigh;
    }

    struct SFree {
        void operator()(void* p) const { std::free(p); }
    };
    using PlanePtr = std::unique_ptr<uint16_t[], SFree>;

    std::unique_ptr<CFrameMetaData> m_pMetaData;
    unsigned char* m_pSourceImage = nullptr;
    uint64_t m_ullSourceImageLength = 0;
    // Who releases the source: the caller, free() or munmap().
    enum class ESource { Caller, Allocated };
    ESource m_eSource = ESource::Caller;
    PlanePtr m_pLowPlane;
    PlanePtr m_pHighPlane;
    PlanePtr m_pMergedPlane;
    uint64_t m_ullPlaneBytes = 0;
    uint64_t m_ullMergedPlaneBytes = 0;
    uint32_t m_uiMergeHeaderBytes = 0;
    bool m_bStatistics = false;
    CFrameStatistics m_LowStatistics;
    CFrameStatistics m_HighStatistics;
    CFrameStatistics m_MergedStatistics;
    uint32_t m_uiMergedOutputFormat = 0;
    CLog* m_pLog = nullptr;
    CCustomMergeAlgo* m_pMergeAlgo = nullptr;
    unpacked_images_t m_ResolvedImages{};

    // Caller planes read as cleared wherever the layout leaves them; the
    // clearing is done after unpacking, on the pixels not written.
    bool m_bClearLow = false;
    bool m_bClearHigh = false;
    uint64_t m_ullLowWritten = 0;
    uint64_t m_ullHighWritten = 0;
    bool m_bDeferMerge = false;
    bool m_bMergePending = false;
    // The merge in bands of the current MergeGains (see BandUnpacked).
    enum class EBands { Off, Wanted, Running, Failed };
    void StartBands();
    int FinishBands(int iUnpackResult);
    uint64_t m_ullMergeBand = s_ullDefaultMergeBand;
    EBands m_eBands = EBands::Off;
    int m_iBandResult = 0;
    uint64_t m_ullBandsMerged = 0;
    bool m_bMergedInBands = false;
    unpacked_images_t* m_pBandRequest = nullptr;
    // Whether the request's merged plane is merged: requested, given, as
    // large as the planes, of an HDR frame.
    bool WantsMergedPlane(const unpacked_images_t* pImages) const;
    // A pending caller plane handed to the merge: the bytes around its
    // merged pixels [ullOffset, ullEnd) are cleared before the merge writes
    // its header into them.
    void ClearAroundPendingPixels(uint8_t* pPlane, uint64_t ullOffset, uint64_t ullEnd);
    // A caller's merged plane still to be cleared (see MergeGains).
    bool m_bDeferMergedClear = false;
    uint8_t* m_pPendingMerged = nullptr;
    uint64_t m_ullPendingMergedBytes = 0;
    IPlaneBandSink* m_pBandSink = nullptr;
    // A band of each plane for the band sink, reused from frame to frame.
    static constexpr uint64_t s_ullBandPixels = 16384;
    std::unique_ptr<uint16_t[]> m_pBandRows;
    uint64_t m_ullBandRowPixels = 0;
};
