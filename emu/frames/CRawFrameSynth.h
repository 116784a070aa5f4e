// Raw camera frames built from known planes: the metadata record followed by
// the pixels packed as the sensor's readout lays them out. Used by tests,
// benchmarks, fuzz seeds and the emulated camera to produce frames whose
// unpacked planes are known in advance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/frames/CMetaRecordEncoder.h"

struct SSynthFrameDesc {
    uint32_t uiDeviceType = 0x01002020;
    // Image window and reference areas in sensor pixels (before binning).
    uint32_t uiImageWidth = 64;
    uint32_t uiImageHeight = 32;
    uint32_t uiHorizontalBinning = 1;
    uint32_t uiVerticalBinning = 1;
    uint32_t uiPreRefPixels = 0;   // per row, before the image pixels
    uint32_t uiPostRefPixels = 0;  // per row, after them
    uint32_t uiPreRefRows = 0;
    uint32_t uiPostRefRows = 0;
    bool bHDR = false;
    uint32_t uiBitDepth = 12;  // bits per pixel on the wire: 12, 13 or 16
    bool bCorrelatedMultipleSample = false;
    bool bQuadrantUL = false;
    bool bQuadrantUR = false;
    bool bQuadrantLL = false;
    bool bQuadrantLR = false;
    bool bBackSideIlluminated = false;
    uint32_t uiFrameNumber = 0;
    // Record layout 1, 2 or 3; only 3 carries the quadrant and CMS flags.
    uint32_t uiMetadataVersion = 3;
};

class CRawFrameSynth {
public:
    explicit CRawFrameSynth(const SSynthFrameDesc& frameDesc);

    // Geometry of the unpacked planes: row-major, reference rows on top and
    // bottom, reference columns before and after the image pixels.
    uint32_t PlaneWidth() const { return m_uiPlaneWidth; }
    uint32_t PlaneHeight() const { return m_uiPlaneHeight; }
    uint64_t PlanePixels() const { return uint64_t(m_uiPlaneWidth) * m_uiPlaneHeight; }
    // Position of the image window inside the planes, and its size.
    uint32_t ImageLeft() const { return m_uiPreRefPixels; }
    uint32_t ImageTop() const { return m_uiPreRefRows; }
    uint32_t ImageWidth() const { return m_uiImageWidth; }
    uint32_t ImageHeight() const { return m_uiImageHeight; }
    bool IsDualGain() const;
    // What no camera of the device type would send in a frame like this one
    // (read-out, bit depth, binning, reference areas, record version); empty
    // when cameras send such frames. The packers build either kind.
    std::string CameraConflict() const;

    // Deterministic scene: distinct values per plane, row and column; the
    // reference areas take values from 0xE00..0xFFF so a misplaced pixel
    // shows. Both planes share the reference pixels of a GSENSE400.
    void FillScene(std::vector<uint16_t>& low, std::vector<uint16_t>& high) const;

    // The metadata record the frame starts with.
    CMetaRecordEncoder MetaRecord() const;
    // Packed pixels of the two planes (high is ignored by single-gain layouts).
    std::vector<uint8_t> PackPixels(const uint16_t* pLow, const uint16_t* pHigh) const;
    // Record followed by the packed pixels.
    std::vector<uint8_t> Build(const uint16_t* pLow, const uint16_t* pHigh) const;

private:
    // A stretch of plane pixels in transmission order.
    struct SRun {
        int iPlane;         // 0 low, 1 high
        uint64_t ullStart;  // first pixel index in the plane
        uint64_t ullCount;
        int64_t llStep;  // +1 left to right, -1 right to left
    };
    enum class EEncoding { Pairs12, Stream13, Little16, Big16 };

    std::vector<SRun> Runs() const;
    EEncoding Encoding() const;

    SSynthFrameDesc m_frameDesc;
    bool m_bUnbinned;
    uint32_t m_uiImageWidth, m_uiImageHeight;
    uint32_t m_uiPreRefPixels, m_uiPostRefPixels, m_uiPreRefRows, m_uiPostRefRows;
    uint32_t m_uiPlaneWidth, m_uiPlaneHeight;
};
