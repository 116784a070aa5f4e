// Frames the camera has produced: the packed pixels of a scene, shared by every frame
// of a capture, and the per-frame metadata record in front of them. A thumbnail is a
// frame without a record.
#pragma once

#include "emu/core/CEmuGeometry.h"
#include "emu/frames/CRawFrameSynth.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostxemu {

class CEmuFaultInjector;

// Pixels of one scene in one geometry, packed once and copied into every frame.
struct CEmuFramePack {
    CEmuGeometry geometry;
    SSynthFrameDesc layout;  // the pixel layout the unpacker expects
    uint32_t uPlaneWidth = 0, uPlaneHeight = 0;
    std::vector<uint16_t> vecLow, vecHigh;  // expected planes
    std::vector<uint8_t> vecPixels;         // wire bytes behind the metadata record
};

class CEmuFrame {
public:
    CEmuFrame(std::shared_ptr<const CEmuFramePack> pPack, std::vector<uint8_t> vecMetadata, uint32_t uFrameNumber);

    uint64_t PaddedBytes() const { return m_uBytes; }
    bool Started() const { return m_uOffset > 0; }
    bool IsThumbnail() const { return m_vecMetadata.empty(); }
    // The frame goes out iDelta bytes longer (zeros) or shorter than it should.
    void ChangeSize(int64_t iDelta)
    {
        m_uBytes = uint64_t(std::max<int64_t>(int64_t(m_pPack->geometry.uPaddedBytes) + iDelta, int64_t(m_uOffset)));
    }
    void Patch(uint64_t uOffset, std::vector<uint8_t> vecBytes)
    {
        m_vecPatches.push_back({uOffset, std::move(vecBytes)});
    }
    // The faults of camera iCamera that strike a frame as it starts going out:
    // sent short or long, or with bytes replaced.
    void ApplyFaults(CEmuFaultInjector& faults, int iCamera);
    uint64_t BytesLeft() const { return PaddedBytes() - m_uOffset; }
    uint32_t FrameNumber() const { return m_uFrameNumber; }
    const std::vector<uint8_t>& Metadata() const { return m_vecMetadata; }
    const std::shared_ptr<const CEmuFramePack>& Pack() const { return m_pPack; }
    // Copies the next uBytes of the frame (metadata, pixels, zero padding) to pDst.
    void Read(uint8_t* pDst, uint64_t uBytes);

private:
    std::shared_ptr<const CEmuFramePack> m_pPack;
    std::vector<uint8_t> m_vecMetadata;
    uint32_t m_uFrameNumber;
    uint64_t m_uOffset = 0;
    uint64_t m_uBytes;  // bytes sent
    struct PatchEntry {
        uint64_t uOffset;
        std::vector<uint8_t> vecBytes;
    };
    std::vector<PatchEntry> m_vecPatches;  // bytes replaced on the way out
};

}  // namespace ostxemu
