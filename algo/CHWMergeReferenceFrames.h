#pragma once

#include "algo/CCustomMergeAlgo.h"
#include "algo/CFitsInterface.h"
#include "algo/CReferencePlane.h"
#include "algo/CTiffMaker.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>

#include "ostrix.h"

// Reference-frame HDR merge, the software twin of the host adapter's merge:
// each channel is corrected per pixel with an additive (DSNU) and a
// multiplicative (PRNU) fixed-point reference frame; the merged pixel is the
// corrected high-gain value unless that is near saturation or far below the
// corrected low-gain value.
//
// The frames are kept in their fixed-point form. Every frame this class can
// hold is a fixed-point frame (buffers, files and generated frames alike), so
// correcting in integers gives exactly the values a double computation would.
class CHWMergeReferenceFrames : public CCustomMergeAlgo {
public:
    static constexpr uint16_t MERGEREF_MAX_PIXEL16_VALUE = 65535;
    static constexpr uint16_t MERGEREF_MAX_PIXEL12_VALUE = 4095;
    static constexpr uint16_t MERGEREF_MIN_PIXEL_VALUE = 0;
    static constexpr double MERGEREF_MAX_REF_VALUE = 1024.0;
    static constexpr uint16_t MERGEREF_MAX_HIGH_THRESHOLD = 3700;
    static constexpr uint16_t MERGEREF_MAX_DIFFERENCE_THRESHOLD = 128;
    static constexpr uint32_t s_uiDefaultAdditiveBits = 3;
    static constexpr uint32_t s_uiDefaultMultiplicativeBits = 10;
    static constexpr uint32_t s_uiDefaultSize = 4096;

    CHWMergeReferenceFrames();
    ~CHWMergeReferenceFrames() override;

    // CCustomMergeAlgo
    int MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                    unsigned long ulPixels) override;
    void SetStartRowOffset(unsigned int uiRow) override { m_uiMergeStartRowOffset = uiRow; }

    // Loading fixed-point frames of exactly width x height values.
    int SetAdditiveLowFromBuffer(short* pValues, unsigned int uiCount);
    int SetAdditiveHighFromBuffer(short* pValues, unsigned int uiCount);
    int SetMultiplicativeLowFromBuffer(unsigned short* pValues, unsigned int uiCount);
    int SetMultiplicativeHighFromBuffer(unsigned short* pValues, unsigned int uiCount);

    // Generated frames. A record, when given, receives width, height and the
    // four fixed-point arrays (array new; the caller deletes them with delete[]).
    int CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, ref_frames_t* pRecord);
    int CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned int uiAddBits,
                             unsigned int uiMultBits, ref_frames_t* pRecord);
    int CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblMultLow, double dblMultHigh,
                             ref_frames_t* pRecord);
    int CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblAddLow, double dblAddHigh,
                             double dblMultLow, double dblMultHigh, unsigned int uiAddBits, unsigned int uiMultBits,
                             ref_frames_t* pRecord);
    int CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblAddLow, double dblAddHigh,
                             double dblMultLow, double dblMultHigh, unsigned int uiAddBits, unsigned int uiMultBits,
                             double dblAddStep, double dblMultStep, ref_frames_t* pRecord);

    // DSNU / PRNU reference files (either may be null, not both).
    int CreateReferenceFrames(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile, double dblMultLow, double dblMultHigh,
                              ref_frames_t* pRecord);
    int CheckReferenceMetaData(FILE* pDSNU, FILE* pPRNU, unsigned int& uiWidth, unsigned int& uiHeight);

    void GetMergeThresholds(unsigned short& usHigh, unsigned short& usDifference) const;
    void SetMergeThresholds(unsigned short usHigh, unsigned short usDifference);

    unsigned int ConvertMergeType() const;
    static unsigned int ConvertMergeType(unsigned int uiFlags);

    // Back to identity frames of the current size (no memory held).
    void ClearFrames();

    bool IsIdentity() const { return m_bIdentity; }
    uint64_t GetWidth() const { return m_ullWidth; }
    uint64_t GetHeight() const { return m_ullHeight; }
    unsigned int GetStartRowOffset() const { return m_uiMergeStartRowOffset; }

    // Fixed-point conversions (16-bit patterns; additive values two's complement).
    static uint16_t ConvertToFixedPoint(double dblValue, unsigned int uiFractionalBits);
    static double ConvertToDouble(uint16_t usValue, unsigned int uiFractionalBits, bool bSigned);
    // Largest corrected input value: 2^(15-f) - 2^-f (0 for f above 15).
    static double PositiveIntMax(unsigned int uiFractionalBits);
    // One corrected pixel: (value + add) clamped to [0, max], times mult,
    // rounded half away from zero and limited to 0..65535.
    uint16_t CorrectPixel(uint16_t usValue, uint16_t usAdd, uint16_t usMult) const;

    // The plain merge rule over n pixels (reference index = offset row + k).
    void MergeNoStats(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged, uint64_t n) const;

    // What MergeFrames does for a bare plane of ulPixels, range by range:
    // (first, count, out) merges pixels [first, first + count) into out.
    // Empty when the reference frames do not cover the plane. The planes
    // and reference frames must outlive it.
    using RangeMerge = std::function<void(uint64_t, uint64_t, uint16_t*)>;
    RangeMerge MergeRanges(const uint16_t* pLow, const uint16_t* pHigh, unsigned long ulPixels);

    bool MergesInBands() const override { return true; }

protected:
    int PrepareMerge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged, unsigned long ulPixels,
                     uint16_t*& pOut) override;
    void MergeRange(uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts) override;
    void CompleteMerge(uint16_t* pMerged, unsigned long ulPixels) override;

private:
    struct SMergeSource;

    // The checks shared by both merges: refuses a plane the reference frames do not cover.
    int CheckMergeSize(unsigned long ulPixels);
    // The frame record now describes a merged 16-bit plane.
    void MarkMerged();

    int DoCreateReferenceFrames(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile, double dblMultLow,
                                double dblMultHigh, ref_frames_t* pRecord);
    int LoadPlane(CReferencePlane& plane, const uint16_t* pValues, unsigned int uiCount);
    int ExportRecord(ref_frames_t* pRecord) const;
    // The value held within the range of a fixed-point frame, with a warning
    // when it had to be moved.
    double Saturated(double dblValue, unsigned int uiBits, bool bSigned) const;
    int ReadPlane(FILE* pFile, CReferencePlane& plane, uint64_t n);
    void Reset(uint64_t ullWidth, uint64_t ullHeight);

    uint64_t m_ullWidth;
    uint64_t m_ullHeight;
    uint32_t m_uiAdditiveBits;
    uint32_t m_uiMultiplicativeBits;
    uint16_t m_usHighThreshold;
    uint16_t m_usDifferenceThreshold;
    CReferencePlane m_AddLow;
    CReferencePlane m_AddHigh;
    CReferencePlane m_MultLow;
    CReferencePlane m_MultHigh;
    bool m_bIdentity;
    uint32_t m_uiMergeStartRowOffset;
    CTiffMaker m_Tiff;
    CFitsInterface m_Fits;
    // The merge in progress.
    std::unique_ptr<SMergeSource> m_pSource;
    const uint16_t* m_pLow = nullptr;
    const uint16_t* m_pHigh = nullptr;
    uint16_t* m_pOut = nullptr;
};
