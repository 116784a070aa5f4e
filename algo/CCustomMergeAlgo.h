#pragma once

#include <cstdint>

#include "algo/CFrameMetaData.h"
#include "algo/CFrameStatistics.h"
#include "algo/CMergedPlaneStats.h"
#include "ostrix.h"

class CLog;
class CMergeSettings;

// Common base of the merge algorithms: the current frame's metadata, the
// merge enables chosen by the application, the merged-plane statistics, the
// bias frames and the room a merged plane needs in front of it per output
// format.
class CCustomMergeAlgo {
public:
    CCustomMergeAlgo();
    virtual ~CCustomMergeAlgo();
    CCustomMergeAlgo(const CCustomMergeAlgo&) = delete;
    CCustomMergeAlgo& operator=(const CCustomMergeAlgo&) = delete;

    // Bytes in front of and behind a merged plane of uiPixels pixels.
    virtual int GetMergeHeaderSize(OSTX_IMAGE_FORMAT eFormat, unsigned long ulPixels, unsigned int uiBitsPerPixel,
                                   unsigned int& uiHeader, unsigned int& uiTrailer);
    virtual int MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                            unsigned long ulPixels) = 0;
    virtual void SetStartRowOffset(unsigned int uiRow);
    // Where MergeFrames writes the ulPixels merged pixels, in bytes from the
    // start of the merged buffer; it writes all of them when it succeeds.
    virtual uint64_t MergedPixelsOffset(unsigned long ulPixels);

    void GetMergeEnables(hw_merge_enables_t& enables) const;
    void SetMergeEnables(const hw_merge_enables_t& enables);

    // Refers to the caller's frames (not copied); both null forgets them.
    // They must match the binned frame dimensions of the metadata copy.
    int SetBiasFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned short* pLow, unsigned short* pHigh);
    // Subtracts the low or high bias frame (clamped at 0) from a width x
    // height plane and gathers its statistics again; nothing happens when the
    // plane or that bias frame is missing or the sizes differ.
    void ApplyBiasFrame(unsigned short* pPlane, unsigned int uiWidth, unsigned int uiHeight,
                        CFrameStatistics& statistics, bool bHigh);
    // True when ApplyBiasFrame would change a width x height plane of either gain.
    bool HasBiasFrame(unsigned int uiWidth, unsigned int uiHeight) const
    {
        return (m_pusLowBiasFrame || m_pusHighBiasFrame) && uiWidth == m_uiBiasWidth && uiHeight == m_uiBiasHeight;
    }

    // A merge made band by band while the planes are being unpacked, each
    // band merged (and counted) while its pixels are still in cache.
    // BeginBands prepares a merge of ulPixels into pMerged and gives 0, or
    // the failure MergeFrames would give with nothing written; MergeBandsTo
    // merges the pixels up to ullEnd that are not merged yet; EndBands
    // merges the rest and completes the plane as MergeFrames does. The
    // result is that of MergeFrames on the finished planes.
    int BeginBands(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged, unsigned long ulPixels);
    void MergeBandsTo(uint64_t ullEnd);
    int EndBands();
    // Whether the algorithm merges in bands at all.
    virtual bool MergesInBands() const { return false; }

    void GetMergedStats(image_plane_stats_t& stats) const;
    CFrameStatistics& GetMergedStatistics() { return m_MergedStatistics; }
    void EnableStatistics(bool bEnable) { m_bStatistics = bEnable; }

    void SetMetaData(const CFrameMetaData& metaData) { m_MetaData = metaData; }
    CFrameMetaData& GetMetaData() { return m_MetaData; }
    void SetMergeSettings(CMergeSettings* pSettings) { m_pMergeSettings = pSettings; }

protected:
    // The steps of a merge, for the algorithms that merge in bands: prepare
    // the merge of ulPixels into pMerged and say where its pixels go (0, or
    // the failure with nothing written); merge pixels [first, first + count)
    // of the planes into the output's pixels at the same place, adding each
    // merged value to pCounts when that is given; complete the plane. An
    // algorithm without them refuses to prepare.
    virtual int PrepareMerge(const uint16_t*, const uint16_t*, uint16_t*, unsigned long, uint16_t*&) { return -1; }
    virtual void MergeRange(uint64_t, uint64_t, uint32_t*) {}
    virtual void CompleteMerge(uint16_t*, unsigned long) {}
    // MergeFrames made of those steps, in one band.
    int MergeWhole(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged, unsigned long ulPixels);

    CFrameMetaData m_MetaData;
    bool m_bStatistics = false;
    CFrameStatistics m_MergedStatistics;
    CMergeSettings* m_pMergeSettings = nullptr;
    bool m_bMergeEnable = false;
    OSTX_IMAGE_FORMAT m_eMergeFormat = OSTX_IMAGE_FORMAT_RAW;
    OSTXMERGEFRAMESEL m_eMergeFrames = OSTX_MERGE_FRAMES_0;
    uint32_t m_uiBiasWidth = 0;
    uint32_t m_uiBiasHeight = 0;
    unsigned short* m_pusLowBiasFrame = nullptr;
    unsigned short* m_pusHighBiasFrame = nullptr;
    CLog* m_pLog = nullptr;

private:
    // The merge in progress, from BeginBands to EndBands.
    uint16_t* m_pBandMerged = nullptr;
    unsigned long m_ulBandPixels = 0;
    uint64_t m_ullBandDone = 0;
    CMergedPlaneStats m_BandStatistics;
};
