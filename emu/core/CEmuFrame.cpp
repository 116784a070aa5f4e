#include "emu/core/CEmuFrame.h"

#include "emu/control/CEmuFaultInjector.h"

#include <algorithm>
#include <cstring>

namespace ostxemu {

CEmuFrame::CEmuFrame(std::shared_ptr<const CEmuFramePack> pPack, std::vector<uint8_t> vecMetadata,
                     uint32_t uFrameNumber)
    : m_pPack(std::move(pPack)), m_vecMetadata(std::move(vecMetadata)), m_uFrameNumber(uFrameNumber),
      m_uBytes(m_pPack->geometry.uPaddedBytes)
{}

void CEmuFrame::Read(uint8_t* pDst, uint64_t uBytes)
{
    // Asking for more than is left copies only the rest, and the caller is not told how much.
    uBytes = std::min(uBytes, BytesLeft());
    uint8_t* const pStart = pDst;
    // The frame is three consecutive parts; copy the slice of each that falls in range.
    const uint64_t uHead = m_vecMetadata.size();
    const uint64_t uPixelEnd = uHead + m_pPack->vecPixels.size();
    uint64_t uPos = m_uOffset;
    const uint64_t uEnd = m_uOffset + uBytes;
    if (uPos < uHead) {
        const uint64_t n = std::min(uEnd, uHead) - uPos;
        std::memcpy(pDst, m_vecMetadata.data() + uPos, n);
        pDst += n;
        uPos += n;
    }
    if (uPos < uEnd && uPos < uPixelEnd) {
        const uint64_t n = std::min(uEnd, uPixelEnd) - uPos;
        std::memcpy(pDst, m_pPack->vecPixels.data() + (uPos - uHead), n);
        pDst += n;
        uPos += n;
    }
    if (uPos < uEnd) {
        std::memset(pDst, 0, uEnd - uPos);
    }
    // Patch offsets count from the start of the frame, so a patch spanning two reads is applied
    // partly in each.
    for (const PatchEntry& patch : m_vecPatches) {
        for (size_t i = 0; i < patch.vecBytes.size(); ++i) {
            const uint64_t uAt = patch.uOffset + i;
            if (uAt >= m_uOffset && uAt < uEnd) {
                pStart[uAt - m_uOffset] = patch.vecBytes[i];
            }
        }
    }
    m_uOffset = uEnd;
}

void CEmuFrame::ApplyFaults(CEmuFaultInjector& faults, int iCamera)
{
    if (const auto fault = faults.Fire(EEmuFault::ShortFrame, iCamera)) {
        ChangeSize(-int64_t(fault->uSize));
    }
    if (const auto fault = faults.Fire(EEmuFault::LongFrame, iCamera)) {
        ChangeSize(int64_t(fault->uSize));
    }
    if (const auto fault = faults.Fire(EEmuFault::CorruptFrame, iCamera)) {
        Patch(fault->uSize, fault->vecCommand);
    }
}

}  // namespace ostxemu
