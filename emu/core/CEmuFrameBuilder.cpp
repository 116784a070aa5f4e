#include "emu/core/CEmuFrameBuilder.h"

#include "emu/frames/CMetaRecordEncoder.h"
#include "ostrix.h"

#include <array>
#include <chrono>
#include <cstdio>

namespace ostxemu {

namespace {

// Extracts iCount bits from bit iLow upwards: Bits(v, 14, 6) returns bits 14 to 19. iCount must
// stay below 32, since a shift by the full width is undefined.
uint32_t Bits(uint32_t uValue, int iLow, int iCount)
{
    return (uValue >> iLow) & ((1u << iCount) - 1);
}

// 16-bit halves of the delay registers are sign and magnitude.
int32_t SignMagnitude(uint32_t uHalf)
{
    // 0x8005 gives -5 here, where a two's complement reading would give -32763.
    return (uHalf & 0x8000) ? -int32_t(uHalf & 0x7FFF) : int32_t(uHalf & 0x7FFF);
}

// Joins two register bytes as two's complement: 0xFF and 0x00 give -256. The high byte is the
// first argument, whichever register address it comes from.
int32_t Signed16(uint8_t uHigh, uint8_t uLow)
{
    return int16_t(uint16_t(uHigh << 8 | uLow));
}

// The capture time text and fields of a frame that started uStartNs after the camera's
// epoch, 2026-01-01 12:00:00: nine fraction digits with a GPS lock, else milliseconds.
void PutCaptureTime(CMetaRecordEncoder& rec, uint64_t uStartNs, bool bGpsLocked)
{
    using namespace std::chrono;
    const sys_time<nanoseconds> tEpoch = sys_days{year{2026} / January / 1} + hours{12};
    const sys_time<nanoseconds> tStart = tEpoch + nanoseconds(uStartNs);
    // Flooring to the day lets a capture run past midnight: the date advances and the time of day
    // restarts at zero. As the epoch is noon, that first happens 12 hours into camera time.
    const sys_days tDay = floor<days>(tStart);
    const year_month_day ymd{tDay};
    const uint64_t uDayNs = uint64_t((tStart - tDay).count());
    rec.m_uiYear = uint32_t(int(ymd.year()));
    rec.m_uiMonth = unsigned(ymd.month());
    rec.m_uiDay = unsigned(ymd.day());
    // The numeric field counts 100 ns steps since midnight, not since the epoch. A start at 1.5 s
    // is 12:00:01.5, so it holds 432015000000.
    rec.m_ullTime100ns = uDayNs / 100;
    const uint64_t uSeconds = uDayNs / 1000000000, uFraction = uDayNs % 1000000000;
    char szText[48];
    std::snprintf(szText, sizeof szText, "%04u-%02u-%02u %02u:%02u:%02u.", rec.m_uiYear, rec.m_uiMonth, rec.m_uiDay,
                  unsigned(uSeconds / 3600), unsigned(uSeconds / 60 % 60), unsigned(uSeconds % 60));
    std::string str = szText;
    if (bGpsLocked) {
        std::snprintf(szText, sizeof szText, "%09u", unsigned(uFraction));
    } else {
        // Milliseconds are cut, not rounded, so the text can't spill into the next second: a
        // fraction of 999999999 ns prints as 999.
        std::snprintf(szText, sizeof szText, "%03u NOGPS", unsigned(uFraction / 1000000));
    }
    rec.m_sCaptureTimeText = str + szText;
}

}  // namespace

// The layout the unpacker will apply to this frame. Where it and the frame size of the
// camera disagree the frame keeps its size and the pack records a warning.
SSynthFrameDesc CEmuFrameBuilder::Layout(const CEmuTraits& traits, CEmuGeometry& geo)
{
    const CEmuProfile& profile = *traits.pProfile;
    SSynthFrameDesc layout;
    // the FTM camera's frames are unpacked as a GSENSE2020's
    layout.uiDeviceType = profile.eFamily == EEmuFamily::FTM ? uint32_t(OSTXDEV_GSENSE2020) : profile.uDeviceType;
    layout.uiBitDepth = geo.uPixelBits;
    layout.bHDR = geo.bDualGain;
    layout.bCorrelatedMultipleSample = geo.bCms && !geo.bHdr;
    if (profile.eFamily == EEmuFamily::Mirex) {
        const bool bAll = geo.uMirexQuadrants == 15;
        const uint32_t uGridW = bAll ? 2 * geo.uMirexNX : geo.uMirexNX;
        const uint32_t uGridH = bAll ? 2 * geo.uMirexNY : geo.uMirexNY;
        layout.bQuadrantUL = (geo.uMirexQuadrants & 4) != 0;
        layout.bQuadrantUR = (geo.uMirexQuadrants & 8) != 0;
        layout.bQuadrantLL = (geo.uMirexQuadrants & 1) != 0;
        layout.bQuadrantLR = (geo.uMirexQuadrants & 2) != 0;
        const bool bBinned = geo.uBinX > 1 || geo.uBinY > 1;
        // a binned read-out is described as its whole delivered grid, unbinned
        layout.uiPreRefPixels = bBinned ? 0 : geo.uDummyPre;
        layout.uiPostRefPixels = bBinned || !bAll ? 0 : geo.uDummyPre;
        layout.uiImageWidth = uGridW - layout.uiPreRefPixels - layout.uiPostRefPixels;
        layout.uiImageHeight = uGridH;
        if (bBinned && !traits.config.bMirexBinnedAsGrid) {
            // the grid as the binned image of a window that large
            layout.uiHorizontalBinning = geo.uBinX;
            layout.uiVerticalBinning = geo.uBinY;
            layout.uiImageWidth *= geo.uBinX;
            layout.uiImageHeight *= geo.uBinY;
            geo.strWarning += geo.strWarning.empty() ? "" : "; ";
            geo.strWarning += "a binned Mirex record, whose unbinned geometry does not fit binned planes";
        }
        return layout;
    }
    layout.uiImageWidth = geo.uW;
    layout.uiImageHeight = geo.uH;
    layout.uiHorizontalBinning = geo.uBinX;
    layout.uiVerticalBinning = geo.uBinY;
    layout.uiPreRefPixels = geo.uDummyPre;
    layout.uiPostRefPixels = geo.uDummyPost;
    layout.uiPreRefRows = geo.uRefPre;
    layout.uiPostRefRows = geo.uRefPost;
    const struct {
        bool bApplies;
        const char* szText;
    } aInconsistencies[] = {
        {profile.eFamily == EEmuFamily::GSense400 && !geo.bDualGain && geo.uDummyPre + geo.uDummyPost > 0,
         "GSENSE400 single read-out with dummy pixels"},
        {(profile.eFamily == EEmuFamily::GSense2020 || profile.eFamily == EEmuFamily::GSense4040) && geo.bDualGain &&
             geo.uDummyPre > 0,
         "dual-gain lines with pre-row dummy pixels"},
        {profile.eFamily == EEmuFamily::GSense6060 && geo.uPixelBits == 12 && !geo.bDualGain,
         "GSENSE6060 single read-out at 12 bits"},
        {profile.eFamily == EEmuFamily::GSense400 && (geo.uBinX > 1 || geo.uBinY > 1), "GSENSE400 binning"},
        {profile.eFamily == EEmuFamily::IMX183 && (geo.uRefPre + geo.uRefPost + geo.uDummyPre + geo.uDummyPost) > 0,
         "IMX183 reference rows or dummy pixels"},
    };
    for (const auto& entry : aInconsistencies) {
        if (entry.bApplies) {
            geo.strWarning += geo.strWarning.empty() ? entry.szText : std::string("; ") + entry.szText;
        }
    }
    return layout;
}

std::shared_ptr<CEmuFramePack> CEmuFrameBuilder::Pack(const CEmuTraits& traits, const CEmuGeometry& geometry,
                                                      const std::vector<uint16_t>& vecLow,
                                                      const std::vector<uint16_t>& vecHigh,
                                                      const CEmuSceneOptions& options)
{
    auto pPack = std::make_shared<CEmuFramePack>();
    pPack->geometry = geometry;
    pPack->layout = Layout(traits, pPack->geometry);
    const CRawFrameSynth synth(pPack->layout);
    pPack->uPlaneWidth = synth.PlaneWidth();
    pPack->uPlaneHeight = synth.PlaneHeight();
    const uint64_t uPixels = synth.PlanePixels();
    std::vector<uint16_t> vecSceneLow, vecSceneHigh;
    synth.FillScene(vecSceneLow, vecSceneHigh);
    if (!vecLow.empty()) {
        if (vecLow.size() == uPixels && (vecHigh.empty() || vecHigh.size() == uPixels)) {
            vecSceneLow = vecLow;
            vecSceneHigh = vecHigh.empty() ? vecLow : vecHigh;
        } else {
            pPack->geometry.strWarning += "; scene planes do not match the frame, built-in scene used";
        }
    }
    if (options.ePattern != EEmuPattern::None) {
        CEmuTestPattern::Fill(options.ePattern, pPack->uPlaneWidth, pPack->uPlaneHeight, geometry.uPixelBits,
                              vecSceneLow, vecSceneHigh);
    }
    if (options.bBlackReference) {
        const uint32_t uMask = geometry.uPixelBits >= 16 ? 0xFFFF : (1u << geometry.uPixelBits) - 1;
        uint32_t uImageEnd = synth.ImageLeft() + synth.ImageWidth();
        // an unbinned one-quadrant Mirex row ends in dummy columns its record counts as image
        const bool bMirexOneQuadrant = traits.pProfile->eFamily == EEmuFamily::Mirex &&
                                       geometry.uMirexQuadrants != 15 && pPack->layout.uiPreRefPixels != 0;
        if (bMirexOneQuadrant && uImageEnd >= geometry.uDummyPost) {
            uImageEnd -= geometry.uDummyPost;
        }
        for (uint32_t y = 0; y < pPack->uPlaneHeight; ++y) {
            for (uint32_t x = 0; x < pPack->uPlaneWidth; ++x) {
                if (x < synth.ImageLeft() || x >= uImageEnd) {
                    const size_t i = size_t(y) * pPack->uPlaneWidth + x;
                    vecSceneLow[i] = uint16_t(options.uBlackLow & uMask);
                    vecSceneHigh[i] = uint16_t(options.uBlackHigh & uMask);
                }
            }
        }
    }
    // a single read-out in high-gain-only mode carries the high-gain plane
    const bool bSingleHigh = geometry.bHighGainOnly && !geometry.bDualGain;
    const std::vector<uint16_t>& vecFirst = bSingleHigh ? vecSceneHigh : vecSceneLow;
    pPack->vecPixels = synth.PackPixels(vecFirst.data(), vecSceneHigh.data());
    if (pPack->vecPixels.size() != geometry.uPixelBytes) {
        if (traits.pProfile->eFamily != EEmuFamily::IMX183) {
            pPack->geometry.strWarning += (pPack->geometry.strWarning.empty() ? "" : "; ");
            pPack->geometry.strWarning += "pixel layout and frame size disagree";
        }
        pPack->vecPixels.resize(geometry.uPixelBytes, 0);
    }
    pPack->vecLow = vecFirst;
    if (geometry.bDualGain) {
        pPack->vecHigh = std::move(vecSceneHigh);
    }
    return pPack;
}

std::shared_ptr<CEmuFramePack> CEmuFrameBuilder::Thumbnail(const CEmuFramePack& pack)
{
    const CRawFrameSynth synth(pack.layout);
    const uint32_t uShift = pack.geometry.uPixelBits > 12 ? pack.geometry.uPixelBits - 12 : 0;
    constexpr size_t uRowBytes = THUMBNAIL_SIDE * 3 / 2;
    auto pThumb = std::make_shared<CEmuFramePack>();
    pThumb->geometry.uPaddedBytes = pThumb->geometry.uFrameBytes = THUMBNAIL_BYTES;
    pThumb->uPlaneWidth = pThumb->uPlaneHeight = THUMBNAIL_SIDE;
    pThumb->vecLow.reserve(size_t(THUMBNAIL_SIDE) * THUMBNAIL_SIDE);
    pThumb->vecPixels.reserve(THUMBNAIL_BYTES);
    std::array<uint32_t, THUMBNAIL_SIDE> aColumns;
    for (uint32_t x = 0; x < THUMBNAIL_SIDE; ++x) {
        aColumns[x] = synth.ImageLeft() + uint32_t(uint64_t(x) * synth.ImageWidth() / THUMBNAIL_SIDE);
    }
    // An image of fewer rows than the thumbnail gives several thumbnail rows
    // in a row the same samples: each is sampled and packed once. Rows are
    // appended whole, so nothing is written twice.
    std::array<uint16_t, THUMBNAIL_SIDE> aSamples{};
    std::array<uint8_t, uRowBytes> aBytes{};
    uint32_t uSampledRow = 0;
    for (uint32_t y = 0; y < THUMBNAIL_SIDE; ++y) {
        const uint32_t uRow = synth.ImageTop() + uint32_t(uint64_t(y) * synth.ImageHeight() / THUMBNAIL_SIDE);
        if (y == 0 || uRow != uSampledRow) {
            uSampledRow = uRow;
            // Only samples the pack's low plane holds: a plane the image
            // window does not fit in (or none) gives zeros.
            const bool bInPlane =
                aColumns.back() < pack.uPlaneWidth && (uint64_t(uRow) + 1) * pack.uPlaneWidth <= pack.vecLow.size();
            const uint16_t* pSource = bInPlane ? pack.vecLow.data() + size_t(uRow) * pack.uPlaneWidth : nullptr;
            for (uint32_t x = 0; x < THUMBNAIL_SIDE; ++x) {
                aSamples[x] = pSource ? uint16_t((pSource[aColumns[x]] >> uShift) & 0xFFF) : 0;
            }
            for (uint32_t x = 0; x < THUMBNAIL_SIDE; x += 2) {
                const uint16_t a = aSamples[x], b = aSamples[x + 1];
                aBytes[x / 2 * 3] = uint8_t(a >> 4);
                aBytes[x / 2 * 3 + 1] = uint8_t((a & 15) << 4 | b >> 8);
                aBytes[x / 2 * 3 + 2] = uint8_t(b);
            }
        }
        pThumb->vecLow.insert(pThumb->vecLow.end(), aSamples.begin(), aSamples.end());
        pThumb->vecPixels.insert(pThumb->vecPixels.end(), aBytes.begin(), aBytes.end());
    }
    return pThumb;
}

// Fills one record from three sources: the pack for geometry and layout, the state for values that
// vary by frame, and the camera registers for the rest. Both register pointers in the state must
// be set, and the 8051 block must reach at least index 0x41.
std::vector<uint8_t> CEmuFrameBuilder::Metadata(const CEmuTraits& traits, const CEmuFramePack& pack,
                                                const CEmuFrameState& state, uint32_t uFrameNumber)
{
    const CEmuGeometry& geo = pack.geometry;
    const SSynthFrameDesc& layout = pack.layout;
    const CEmuProfile& profile = *traits.pProfile;
    const FpgaRegisters& regs = *state.pFpga;
    const std::vector<uint8_t>& r8051 = *state.p8051;
    const bool bMirex = profile.eFamily == EEmuFamily::Mirex;
    CMetaRecordEncoder rec;
    // The record size alone selects the version; any size other than 156 or 246 counts as version
    // 3.
    rec.m_uiVersion = geo.uMetadataSize == 156 ? 1 : geo.uMetadataSize == 246 ? 2 : 3;
    rec.m_uiLength = geo.uMetadataSize;
    rec.m_sCameraModel = profile.szModel;
    rec.m_sSerialNumber = traits.strSerialNumber;
    const uint8_t* pFw = profile.aFirmware;
    rec.m_uiFirmwareVersion = uint32_t(pFw[0]) << 24 | uint32_t(pFw[1]) << 16 | uint32_t(pFw[2]) << 8 | pFw[3];

    const bool bGpsLocked = (state.uGpsWord & 1) != 0;
    PutCaptureTime(rec, state.uStartNs, bGpsLocked);

    // The registers count in 1/256 units and this field in tenths, so a raw -2560 becomes -100.
    // Multiplying before dividing keeps the tenths.
    rec.m_iTemperatureSetPoint = Signed16(r8051[0x41], r8051[0x40]) * 10 / 256;
    // Here the high byte sits at the lower address, unlike the temperatures. A raw 25600 maps to
    // 255 and 12800 to 127.
    rec.m_uiCoolerDutyCycle = uint32_t(Signed16(r8051[4], r8051[5]) * 255 / (100 * 256));
    rec.m_iSensorColdTemp = Signed16(r8051[1], r8051[0]) * 10 / 256;
    // Whole units, not tenths like the two temperatures above.
    rec.m_iBaseTemperature = Signed16(r8051[3], r8051[2]) / 256;
    rec.m_iSensorTemp = int32_t(state.uSensorTemp & 0xFFFF);

    const bool b16BitChip = profile.eFamily == EEmuFamily::IMX183 || bMirex;
    // These two families report a 16-bit sensor whatever depth the data is packed at; the data
    // depth next to it stays the real one.
    rec.m_uiSensorPixelBitDepth = b16BitChip ? 16 : geo.uPixelBits;
    rec.m_uiDataPixelBitDepth = geo.uPixelBits;
    rec.m_uiDataZeroPoint = Bits(regs[10], 4, 4);
    rec.m_uiHorizontalPixels = traits.uWidth;
    rec.m_uiVerticalPixels = traits.uHeight;

    // Steps of 10 microseconds, so one second is stored as 100000.
    rec.m_uiExposureTime = uint32_t(state.uExposureNs / 10000);

    rec.m_uiGlobalGain = state.uGainIndex & 0xFF;
    // The gain and black level fields sit in different registers for each family. For the IMX183
    // only the gain is filled in, and the other fields keep the encoder's defaults.
    switch (profile.eFamily) {
    case EEmuFamily::GSense2020:
    case EEmuFamily::GSense4040:
    case EEmuFamily::GSense6060:
        rec.m_uiLDRGain = Bits(regs[3], 14, 6);
        rec.m_uiHDRGain = Bits(regs[163], 19, 6);
        rec.m_uiBlackLevelAdjust = Bits(regs[5], 5, 16);
        rec.m_iBlackLevelAdjustHigh = int32_t(Bits(regs[6], 3, 16));
        rec.m_uiBlackLevelSun = Bits(regs[4], 7, 6);
        rec.m_iBlackLevelSunHigh = int32_t(Bits(regs[165], 7, 6));
        break;
    case EEmuFamily::IMX183: rec.m_uiLDRGain = state.uImxGain; break;
    default:
        rec.m_uiLDRGain = Bits(regs[7], 18, 3);
        rec.m_uiHDRGain = Bits(regs[7], 15, 3);
        // The black level is split across two registers: six high bits in register 6 and eight low
        // bits in the top byte of register 5. 0x01 and 0x2C give 300.
        rec.m_uiBlackLevelAdjust = Bits(regs[6], 0, 6) << 8 | Bits(regs[5], 24, 8);
        rec.m_uiBlackLevelSun = Bits(regs[5], 0, 6);
        break;
    }
    rec.m_uiPostRowRefPixels = layout.uiPostRefPixels;
    rec.m_uiPreRowRefPixels = layout.uiPreRefPixels;

    uint8_t uControl = 0;
    uControl |= geo.bDualGain ? CMetaRecordEncoder::s_ucHDRMode : 0;
    uControl |= (regs[7] & (1u << 12)) ? CMetaRecordEncoder::s_ucHorzScanDirInvert : 0;
    // The sense is inverted compared with the horizontal bit: a cleared bit 2 sets the flag.
    uControl |= (regs[7] & (1u << 2)) ? 0 : CMetaRecordEncoder::s_ucVertScanDirInvert;
    uControl |= geo.uPixelBits == 16 && !bMirex ? CMetaRecordEncoder::s_ucPixelOrderedImage : 0;
    rec.m_ucControlBlock = uControl;

    rec.m_iShutterOpenDelay = SignMagnitude(regs[56] & 0xFFFF);
    rec.m_iShutterCloseDelay = SignMagnitude(regs[56] >> 16);
    rec.m_iIlluminStartDelay = SignMagnitude(regs[55] & 0xFFFF);
    rec.m_iIlluminStopDelay = SignMagnitude(regs[55] >> 16);
    // Column and row share one register, 14 bits each, with the column in the low part.
    rec.m_uiTrackingStartColumn = Bits(regs[50], 0, 14);
    rec.m_uiTrackingStartRow = Bits(regs[50], 14, 14);
    rec.m_uiTrackingStopColumn = Bits(regs[51], 0, 14);
    rec.m_uiTrackingStopRow = Bits(regs[51], 14, 14);
    rec.m_uiTrackingFramesPerImageFrame = regs[57] & 0xFFFF;

    rec.m_uiHorizontalBinning = layout.uiHorizontalBinning;
    rec.m_uiVerticalBinning = layout.uiVerticalBinning;
    rec.m_uiImageStartColumn = bMirex ? 0 : geo.uX;
    rec.m_uiImageStartRow = bMirex ? 0 : geo.uY;
    // Stop positions are inclusive: a start of 100 and a width of 50 give 149.
    rec.m_uiImageStopColumn = rec.m_uiImageStartColumn + layout.uiImageWidth - 1;
    rec.m_uiImageStopRow = rec.m_uiImageStartRow + layout.uiImageHeight - 1;
    rec.m_uiPreReferenceRows = layout.uiPreRefRows;
    rec.m_uiPostReferenceRows = layout.uiPostRefRows;
    // Dual gain takes precedence with 2 channels; 4 applies only to a Mirex reading all quadrants.
    rec.m_uiNumberOfDataChannels = geo.bDualGain ? 2 : bMirex && geo.uMirexQuadrants == 15 ? 4 : 1;
    // The record holds 16 bits, so frame 65537 appears as 1, while the CEmuFrame object can carry
    // the full number.
    rec.m_uiFrameNumber = uFrameNumber & 0xFFFF;

    uint8_t uControl2 = (regs[10] & (1u << 29)) ? CMetaRecordEncoder::s_ucBackSideIlluminated : 0;
    uControl2 |= bGpsLocked ? CMetaRecordEncoder::s_ucGPSLocked : 0;
    uControl2 |= (state.uGpsWord & 2) ? CMetaRecordEncoder::s_ucGPSError : 0;
    if (bMirex) {
        // The bit assignment must stay the same as in Layout: 1 is lower left, 2 lower right, 4
        // upper left and 8 upper right.
        uControl2 |= (geo.uMirexQuadrants & 4) ? CMetaRecordEncoder::s_ucQuadrantUL : 0;
        uControl2 |= (geo.uMirexQuadrants & 8) ? CMetaRecordEncoder::s_ucQuadrantUR : 0;
        uControl2 |= (geo.uMirexQuadrants & 1) ? CMetaRecordEncoder::s_ucQuadrantLL : 0;
        uControl2 |= (geo.uMirexQuadrants & 2) ? CMetaRecordEncoder::s_ucQuadrantLR : 0;
    }
    rec.m_ucControlBlock2 = uControl2;
    rec.m_uiLatitude = state.uLatitude;
    rec.m_uiLongitude = state.uLongitude;
    // A constant, not taken from the camera state.
    rec.m_iFPGATemperature = 40;
    rec.m_ucControlBlockTest = 0xC0;  // a raw frame
    rec.m_uiHorizontalPixelSize = profile.uPixelPitch;
    rec.m_uiVerticalPixelSize = profile.uPixelPitch;
    rec.m_aucPadding = {uint8_t(regs[12] >> 29)};  // frame type tag
    rec.m_bCorrelatedMultipleSample = geo.bCms;
    return rec.Encode();
}

}  // namespace ostxemu
