#include "emu/core/CEmuGeometry.h"

#include <algorithm>
#include <tuple>

namespace ostxemu {

namespace {

uint64_t PackedBytes(uint64_t uBits, uint64_t uW, uint64_t uH)
{
    // The bit total is rounded up to whole bytes, so 3 pixels of 12 bits (36 bits) take 5 bytes.
    // The 64-bit operands keep large windows from wrapping.
    return (uBits * uW * uH + 7) / 8;
}

void Warn(CEmuGeometry& geo, const char* szText)
{
    if (!geo.strWarning.empty()) {
        geo.strWarning += "; ";
    }
    geo.strWarning += szText;
}

// The row time of a Mirex read-out from its clocking registers: register 16 holds
// the pixel clock, its divider and an extra time per row, registers 135 to 138 the
// vertical transfer times, a byte each in microseconds. Every column of the read-out
// is clocked, binned or not.
uint64_t MirexRowNs(const FpgaRegisters& regs, uint32_t uColumns)
{
    const uint32_t r16 = regs[16];
    const uint32_t uClockSelect = (r16 >> 29) & 3;
    const uint64_t uClockHz = uClockSelect == 1 ? 48000000 : uClockSelect == 2 ? 96000000 : 24000000;
    uint64_t uVerticalUs = 0;
    for (uint32_t uReg = 135; uReg <= 138; ++uReg) {
        for (int iShift = 0; iShift < 32; iShift += 8) {
            uVerticalUs += (regs[uReg] >> iShift) & 0xFF;
        }
    }
    const uint64_t uExtraUs = (r16 >> 20) & 15;
    const uint64_t uPixelTicks = uint64_t((r16 & 0xFF) + 1) * uColumns;
    // rounded down, so that a host computing the same time in floating point is never short
    return (uExtraUs + uVerticalUs) * 1000 + uPixelTicks * 1000000000 / uClockHz;
}

}  // namespace

uint32_t CEmuGeometry::OutputRows() const
{
    if (uMirexQuadrants != 0) {
        return uMirexReadRows;  // the quadrants are read in parallel
    }
    return (uRefPre + uH + uRefPost + uBinY - 1) / uBinY;
}

bool CEmuGeometry::SameLayout(const CEmuGeometry& o) const
{
    // std::tie compares by reference without copying. A new field that affects how pixels are
    // packed has to be added to this list, or stale packed pixels would pass as reusable. bValid
    // and strWarning do not take part.
    const auto key = [](const CEmuGeometry& g) {
        return std::tie(g.uX, g.uY, g.uW, g.uH, g.uRefPre, g.uRefPost, g.uDummyPre, g.uDummyPost, g.uBinX, g.uBinY,
                        g.uPixelBits, g.bHdr, g.bHighGainOnly, g.bCms, g.bDualGain, g.uMirexQuadrants, g.uMirexNX,
                        g.uMirexNY, g.uPixelBytes, g.uPaddedBytes);
    };
    return key(*this) == key(o);
}

uint32_t CEmuGeometry::TransferBlock(const CEmuProfile& profile, uint32_t uFpgaVersion)
{
    switch (profile.eFamily) {
    // The mask ignores bit 31 and the low byte, so version 0x110 selects 16 while 0x10 selects 4.
    case EEmuFamily::GSense400: return (uFpgaVersion & 0x7FFFFF00u) != 0 ? 16 : 4;
    case EEmuFamily::GSense2020: return (uFpgaVersion & 0x7FFFFFFFu) > 14 ? 16 : 4;
    default: return 16;
    }
}

CEmuGeometry CEmuGeometry::Compute(const CEmuTraits& traits, const FpgaRegisters& regs, uint32_t uBlock)
{
    const CEmuProfile& profile = *traits.pProfile;
    const uint32_t uDummyWord = traits.uDummyWord, uMetadataSize = traits.uMetadataSize;
    CEmuGeometry geo;
    geo.uMetadataSize = uMetadataSize;
    const uint32_t r10 = regs[10], r9 = regs[9];
    geo.uPixelBits = (r10 & 15) + 1;
    geo.bCms = (r9 & 0x20000) != 0;

    if (profile.eFamily == EEmuFamily::Mirex) {
        geo.uMirexQuadrants = regs[175] & 15;
        geo.uMirexNX = regs[172] & 0xFFFF;
        geo.uMirexNY = regs[172] >> 16;
        geo.uDummyPre = uDummyWord >> 16;
        geo.uDummyPost = uDummyWord & 0xFFFF;
        geo.uBinX = regs[49] & 0xFFFF;
        geo.uBinY = regs[49] >> 16;
        geo.uPixelBytes = PackedBytes(geo.uPixelBits, geo.uMirexNX, geo.uMirexNY);
        if (geo.uMirexQuadrants == 15) {
            geo.uPixelBytes *= 4;
        }
        // all four quadrants read half the sensor in each direction, one alone reads
        // all of it through its amplifier; the dummy columns come on top
        const bool bAll = geo.uMirexQuadrants == 15;
        const uint32_t uReadW = bAll ? traits.uWidth / 2 : traits.uWidth;
        const uint32_t uReadH = bAll ? traits.uHeight / 2 : traits.uHeight;
        const bool bQuadrants = bAll || geo.uMirexQuadrants == 1 || geo.uMirexQuadrants == 2 ||
                                geo.uMirexQuadrants == 4 || geo.uMirexQuadrants == 8;
        geo.bValid = bQuadrants && geo.uMirexNX != 0 && geo.uMirexNY != 0 &&
                     geo.uMirexNX <= uReadW + geo.uDummyPre + geo.uDummyPost && geo.uMirexNY <= uReadH;
        if (!geo.bValid) {
            Warn(geo, "no quadrant set, or a read-out grid empty or larger than the quadrants read");
        }
        // unbinned, the record places the dummy columns beside at least one image column
        const bool bBinned = geo.uBinX > 1 || geo.uBinY > 1;
        if (geo.bValid && !bBinned && geo.uMirexNX <= geo.uDummyPre) {
            geo.bValid = false;
            Warn(geo, "an unbinned read-out grid no wider than its dummy columns");
        }
        const uint32_t uBinRows = geo.uBinY == 0 ? 1 : geo.uBinY;
        geo.uMirexReadRows = uint32_t(std::min<uint64_t>(uint64_t(geo.uMirexNY) * uBinRows, uReadH));
        geo.uRowNs = MirexRowNs(regs, uReadW);
    } else {
        geo.uRowNs = profile.uRowTimeNs;
        const uint32_t r52 = regs[52], r53 = regs[53];
        geo.uX = r52 & 0x3FFF;
        geo.uY = (r52 >> 14) & 0x3FFF;
        const uint32_t uLastX = r53 & 0x3FFF, uLastY = (r53 >> 14) & 0x3FFF;
        geo.bValid = uLastX >= geo.uX && uLastY >= geo.uY;
        if (geo.bValid) {
            geo.uW = uLastX + 1 - geo.uX;
            geo.uH = uLastY + 1 - geo.uY;
        }
        geo.uRefPre = regs[162] & 0xFFF;
        geo.uRefPost = (regs[162] >> 12) & 0xFFF;
        const bool bGatedDummies =
            profile.eFamily == EEmuFamily::GSense400 || profile.eFamily == EEmuFamily::GSense4040;
        if (bGatedDummies) {
            geo.uDummyPost = (r10 & 0x100) != 0 ? (uDummyWord & 0xFFFF) : 0;
        } else {
            geo.uDummyPre = uDummyWord >> 16;
            geo.uDummyPost = uDummyWord & 0xFFFF;
        }
        if (profile.eFamily == EEmuFamily::GSense6060) {
            geo.uBinX = regs[243] & 0xFFFF;
            geo.uBinY = regs[243] >> 16;
        } else {
            geo.uBinX = (r10 >> 19) & 15;
            geo.uBinY = (r10 >> 23) & 15;
        }
        if (profile.IsGSense()) {
            geo.bHdr = (r10 & 0x08000000) != 0;
            geo.bHighGainOnly = (r9 & 0x4000) != 0;
        }
    }
    if (geo.uBinX == 0 || geo.uBinY == 0) {
        Warn(geo, "binning of 0 counted as 1");
        geo.uBinX = geo.uBinX == 0 ? 1 : geo.uBinX;
        geo.uBinY = geo.uBinY == 0 ? 1 : geo.uBinY;
    }

    if (profile.eFamily != EEmuFamily::Mirex) {
        if (!geo.bValid || geo.uX + geo.uW > traits.uWidth || geo.uY + geo.uH > traits.uHeight) {
            geo.bValid = false;
            Warn(geo, "image window empty or outside the sensor");
        }
        const uint64_t uRows = uint64_t(geo.uRefPre) + geo.uH + geo.uRefPost;
        const uint64_t uDummies = uint64_t(geo.uDummyPre) + geo.uDummyPost;
        const uint64_t uBins = uint64_t(geo.uBinX) * geo.uBinY;
        uint64_t uBytes = 0;
        switch (profile.eFamily) {
        case EEmuFamily::GSense400:
        case EEmuFamily::GSense4040: {
            const bool b400 = profile.eFamily == EEmuFamily::GSense400;
            uBytes = PackedBytes(geo.uPixelBits, geo.uW, uRows) + (3 * uDummies + 1) / 2 * (b400 ? uRows / 2 : uRows);
            geo.bDualGain = (geo.bHdr || !b400) && !geo.bHighGainOnly;
            if (geo.bDualGain) {
                uBytes *= 2;
            }
            uBytes /= uBins;
            break;
        }
        case EEmuFamily::GSense2020:
        case EEmuFamily::GSense6060:
            uBytes = PackedBytes(geo.uPixelBits, geo.uW + uDummies, uRows) / uBins;
            geo.bDualGain = geo.bHdr && !geo.bHighGainOnly;
            if (geo.bDualGain) {
                uBytes *= 2;
            }
            break;
        default: uBytes = PackedBytes(geo.uPixelBits, geo.uW + uDummies, uRows) / uBins; break;
        }
        geo.uPixelBytes = uBytes;
        if (geo.bDualGain && geo.uPixelBits != 12) {
            Warn(geo, "dual-gain read-out at a pixel size other than 12 bits");
        }
        if (geo.uW % geo.uBinX != 0 || geo.uH % geo.uBinY != 0) {
            Warn(geo, "binning does not divide the image window");
        }
    }
    geo.uFrameBytes = geo.uPixelBytes + uMetadataSize;
    geo.uPaddedBytes = (geo.uFrameBytes + uBlock - 1) / uBlock * uBlock;
    if (geo.uPaddedBytes > traits.config.uMaxFrameBytes) {
        geo.bValid = false;
        Warn(geo, "frame larger than the camera's limit (2 GiB unless configured)");
    }
    return geo;
}

}  // namespace ostxemu
