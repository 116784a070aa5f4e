#pragma once

#include "algo/CCustomMergeAlgo.h"
#include "algo/CMergeMappingArray.h"
#include "algo/CMergeSettings.h"
#include "algo/CTiffMaker.h"

// Legacy HDR merge: every pixel pair is mapped through the mapping table of
// the frame's gain pair, bit depth and sensor temperature.
class CMergeAlgoLegacy : public CCustomMergeAlgo {
public:
    CMergeAlgoLegacy();
    ~CMergeAlgoLegacy() override;

    int MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                    unsigned long ulPixels) override;
    // Only a TIFF plane has its pixels behind the header.
    uint64_t MergedPixelsOffset(unsigned long ulPixels) override;
    void DoMergeWithStats(const CMergeMappingArray* pArray, const unsigned short* pLow, const unsigned short* pHigh,
                          unsigned short* pMerged, unsigned long ulPixels);

    bool MergesInBands() const override { return true; }

protected:
    int PrepareMerge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged, unsigned long ulPixels,
                     uint16_t*& pOut) override;
    void MergeRange(uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts) override;
    void CompleteMerge(uint16_t* pMerged, unsigned long ulPixels) override;

private:
    void LogGeometry();

    // Serves only while the facade has attached no settings of its own.
    CMergeSettings m_OwnSettings;
    CTiffMaker m_Tiff;
    // The merge in progress.
    const CMergeMappingArray* m_pArray = nullptr;
    const uint16_t* m_pLow = nullptr;
    const uint16_t* m_pHigh = nullptr;
    uint16_t* m_pOut = nullptr;
};
