/*
 * Builds what one emulated frame delivers: a frame pack with its pixel buffer, and the metadata
 * record that describes the frame. The record is filled field by field from the camera profile,
 * the frame geometry and a snapshot of register values, then turned into bytes by the encoder as
 * the last step. Small helpers cut bit fields out of registers, decode signed values and find the
 * time unit of the exposure count. The sensor family decides which registers hold gain and black
 * level, and nothing is kept between calls.
 */
#include "CEmuFrameBuilder.h"

#include "CMetaRecordEncoder.h"
#include "ostrix.h"

namespace ostxemu {

namespace {

// The mask is built by a 32-bit shift, so iCount must stay below 32. Bits(0x1230, 4, 4) shifts to
// 0x123 and keeps 3.
uint32_t Bits(uint32_t uValue, int iLow, int iCount) { return (uValue >> iLow) & ((1u << iCount) - 1); }

// 16-bit halves of the delay registers are sign and magnitude.
int32_t SignMagnitude(uint32_t uHalf) { return (uHalf & 0x8000) ? -int32_t(uHalf & 0x7FFF) : int32_t(uHalf & 0x7FFF); }

// Two's complement, unlike the delay halves: bytes 0xFF and 0x00 give -256.
int32_t Signed16(uint8_t uHigh, uint8_t uLow) { return int16_t(uint16_t(uHigh << 8 | uLow)); }

// Nanoseconds of one row unit of the exposure and interval registers.
uint32_t RowUnitNs(const CEmuSpec& spec, uint32_t uFpgaVersion)
{
  const CEmuProfile& profile = *spec.pProfile;
  // The FPGA version picks the unit for two families: a GSense400 at version 12 counts in the
  // profile's row time, at version 13 in units of 10000 ns. With 10000 ns the division in Metadata
  // cancels out and the register count is reported unchanged.
  switch (profile.eFamily) {
  case EEmuFamily::GSense400:
    return uFpgaVersion <= 12 ? profile.uRowTimeNs : 10000;
  case EEmuFamily::GSense4040:
    return uFpgaVersion <= 37 ? profile.uRowTimeNs : 10000;
  case EEmuFamily::GSense2020:
  case EEmuFamily::IMX183:
  case EEmuFamily::FTM:
    return profile.uRowTimeNs;
  default:
    return 10000;
  }
}

} // namespace

std::shared_ptr<CEmuFramePack> CEmuFrameBuilder::Pack(const CEmuSpec&, const CEmuGeometry& geometry,
                                                      const std::vector<uint16_t>&,
                                                      const std::vector<uint16_t>&)
{
  // Until the pixel packers are in, a frame carries the right number of zero bytes.
  auto pPack = std::make_shared<CEmuFramePack>();
  pPack->geometry = geometry;
  pPack->vecPixels.assign(geometry.uPixelBytes, 0);
  return pPack;
}

// The register pointers in state are dereferenced unchecked, so both must be set, and the 8051
// block must hold at least 0x42 bytes because index 0x41 is read.
std::vector<uint8_t> CEmuFrameBuilder::Metadata(const CEmuSpec& spec, const CEmuGeometry& geo,
                                                const CEmuFrameState& state, uint32_t uFrameNumber)
{
  const CEmuProfile& profile = *spec.pProfile;
  const FpgaRegisters& regs = *state.pFpga;
  const std::vector<uint8_t>& r8051 = *state.p8051;
  const bool bMirex = profile.eFamily == EEmuFamily::Mirex;
  CMetaRecordEncoder rec;
  // The record version follows from the size the geometry chose: 156 bytes is version 1, 246 is
  // version 2, and other sizes count as version 3.
  rec.m_uiVersion = geo.uMetadataSize == 156 ? 1 : geo.uMetadataSize == 246 ? 2 : 3;
  rec.m_uiLength = geo.uMetadataSize;
  rec.m_sCameraModel = profile.szModel;
  rec.m_sSerialNumber = spec.strSerialNumber;
  const uint8_t* pFw = profile.aFirmware;
  rec.m_uiFirmwareVersion = uint32_t(pFw[0]) << 24 | uint32_t(pFw[1]) << 16 | uint32_t(pFw[2]) << 8 | pFw[3];

  // The emulator's clock stands still: every frame carries the same capture time.
  const bool bGpsLocked = (state.uGpsWord & 1) != 0;
  rec.m_uiYear = 2026;
  rec.m_uiMonth = 1;
  rec.m_uiDay = 1;
  // Noon in 100 ns ticks, to agree with the text below. The product is 432,000,000,000, so the ull
  // suffix is needed to keep it from overflowing an int.
  rec.m_ullTime100ns = 12ull * 3600 * 10000000;
  rec.m_sCaptureTimeText = bGpsLocked ? "2026-01-01 12:00:00.000000000" : "2026-01-01 12:00:00.000 NOGPS";

  // The raw value counts 1/256 degree and the record wants tenths: 0xF600 is -2560, which becomes
  // -100, or -10.0 degrees.
  rec.m_iTemperatureSetPoint = Signed16(r8051[0x41], r8051[0x40]) * 10 / 256;
  // This pair has its high byte first, while the temperature pairs have it second. The raw value
  // is a percentage in 1/256 steps, rescaled to 0..255: 0x3200 is 50 percent and gives 127.
  rec.m_uiCoolerDutyCycle = uint32_t(Signed16(r8051[4], r8051[5]) * 255 / (100 * 256));
  rec.m_iSensorColdTemp = Signed16(r8051[1], r8051[0]) * 10 / 256;
  rec.m_iBaseTemperature = Signed16(r8051[3], r8051[2]) / 256;
  rec.m_iSensorTemp = int32_t(regs[127] & 0xFFFF);

  // These families report a 16-bit sensor depth whatever depth the delivered pixels have.
  const bool b16BitChip = profile.eFamily == EEmuFamily::IMX183 || bMirex;
  rec.m_uiSensorPixelBitDepth = b16BitChip ? 16 : geo.uPixelBits;
  rec.m_uiDataPixelBitDepth = geo.uPixelBits;
  rec.m_uiDataZeroPoint = Bits(regs[10], 4, 4);
  rec.m_uiHorizontalPixels = spec.uWidth;
  rec.m_uiVerticalPixels = spec.uHeight;

  const uint32_t uUnitNs = RowUnitNs(spec, regs[0]);
  uint64_t uExposureRows = profile.eFamily == EEmuFamily::FTM ? state.uFtmExposure : state.uAppliedExposure;
  if (profile.eFamily == EEmuFamily::GSense400 && regs[0] <= 15 && geo.bHdr) {
    uExposureRows *= 2; // old GSENSE400 FPGAs count the exposure twice in HDR
  }
  // Rows times nanoseconds, divided down to units of 10 microseconds. The product is formed in 64
  // bits: 1,000,000 rows of 10000 ns are already 10,000,000,000.
  rec.m_uiExposureTime = uint32_t(uExposureRows * uUnitNs / 10000);

  rec.m_uiGlobalGain = state.uGainIndex & 0xFF;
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
  case EEmuFamily::IMX183:
    rec.m_uiLDRGain = state.uImxGain;
    break;
  default:
    rec.m_uiLDRGain = Bits(regs[7], 18, 3);
    rec.m_uiHDRGain = Bits(regs[7], 15, 3);
    // The black level is split over two registers: six high bits in register 6, eight low bits at
    // the top of register 5. With 0x01 and 0x2C the result is 0x012C, or 300.
    rec.m_uiBlackLevelAdjust = Bits(regs[6], 0, 6) << 8 | Bits(regs[5], 24, 8);
    rec.m_uiBlackLevelSun = Bits(regs[5], 0, 6);
    break;
  }
  // a four-quadrant read-out has the pre-row pixels of the left halves on both sides
  const bool bAllQuadrants = bMirex && geo.uMirexQuadrants == 15;
  rec.m_uiPostRowRefPixels = bAllQuadrants ? geo.uDummyPre : geo.uDummyPost;
  rec.m_uiPreRowRefPixels = geo.uDummyPre;

  uint8_t uControl = 0;
  uControl |= geo.bDualGain ? CMetaRecordEncoder::s_ucHDRMode : 0;
  uControl |= (regs[7] & (1u << 12)) ? CMetaRecordEncoder::s_ucHorzScanDirInvert : 0;
  // The polarity is the reverse of the horizontal flag: a clear bit 2 sets the invert flag.
  uControl |= (regs[7] & (1u << 2)) ? 0 : CMetaRecordEncoder::s_ucVertScanDirInvert;
  uControl |= geo.uPixelBits == 16 && !bMirex ? CMetaRecordEncoder::s_ucPixelOrderedImage : 0;
  rec.m_ucControlBlock = uControl;
  rec.m_uiHorizontalBinning = geo.uBinX;
  rec.m_uiVerticalBinning = geo.uBinY;

  // Bit 15 is the sign and the rest the magnitude, so a half of 0x8005 means -5.
  rec.m_iShutterOpenDelay = SignMagnitude(regs[56] & 0xFFFF);
  rec.m_iShutterCloseDelay = SignMagnitude(regs[56] >> 16);
  rec.m_iIlluminStartDelay = SignMagnitude(regs[55] & 0xFFFF);
  rec.m_iIlluminStopDelay = SignMagnitude(regs[55] >> 16);
  // Column and row share one register, 14 bits each: 0x194064 gives column 100 and row 101.
  rec.m_uiTrackingStartColumn = Bits(regs[50], 0, 14);
  rec.m_uiTrackingStartRow = Bits(regs[50], 14, 14);
  rec.m_uiTrackingStopColumn = Bits(regs[51], 0, 14);
  rec.m_uiTrackingStopRow = Bits(regs[51], 14, 14);
  rec.m_uiTrackingFramesPerImageFrame = regs[57] & 0xFFFF;

  if (bMirex) {
    // the delivered grid is the image window; quadrant flags name the corners read
    const uint32_t uGridW = geo.uMirexQuadrants == 15 ? 2 * geo.uMirexNX : geo.uMirexNX;
    // Stop positions are inclusive, hence the -1 below: four quadrants with a uMirexNX of 3000
    // make a grid 6000 wide and a stop column of 5999.
    const uint32_t uGridH = geo.uMirexQuadrants == 15 ? 2 * geo.uMirexNY : geo.uMirexNY;
    rec.m_uiImageStartColumn = 0;
    rec.m_uiImageStartRow = 0;
    rec.m_uiImageStopColumn = uGridW - 1;
    rec.m_uiImageStopRow = uGridH - 1;
    rec.m_uiNumberOfDataChannels = geo.uMirexQuadrants == 15 ? 4 : 1;
  } else {
    rec.m_uiImageStartColumn = geo.uX;
    rec.m_uiImageStartRow = geo.uY;
    rec.m_uiImageStopColumn = geo.uX + geo.uW - 1;
    rec.m_uiImageStopRow = geo.uY + geo.uH - 1;
    rec.m_uiPreReferenceRows = geo.uRefPre;
    rec.m_uiPostReferenceRows = geo.uRefPost;
    rec.m_uiNumberOfDataChannels = geo.bDualGain ? 2 : 1;
  }
  // Only 16 bits are reported, so frame 65536 shows as 0 again.
  rec.m_uiFrameNumber = uFrameNumber & 0xFFFF;

  uint8_t uControl2 = (regs[10] & (1u << 29)) ? CMetaRecordEncoder::s_ucBackSideIlluminated : 0;
  uControl2 |= bGpsLocked ? CMetaRecordEncoder::s_ucGPSLocked : 0;
  uControl2 |= (state.uGpsWord & 2) ? CMetaRecordEncoder::s_ucGPSError : 0;
  if (bMirex) {
    uControl2 |= (geo.uMirexQuadrants & 4) ? CMetaRecordEncoder::s_ucQuadrantUL : 0;
    uControl2 |= (geo.uMirexQuadrants & 8) ? CMetaRecordEncoder::s_ucQuadrantUR : 0;
    uControl2 |= (geo.uMirexQuadrants & 1) ? CMetaRecordEncoder::s_ucQuadrantLL : 0;
    uControl2 |= (geo.uMirexQuadrants & 2) ? CMetaRecordEncoder::s_ucQuadrantLR : 0;
  }
  rec.m_ucControlBlock2 = uControl2;
  rec.m_iFPGATemperature = 40;
  rec.m_ucControlBlockTest = 0xC0; // a raw frame
  rec.m_uiHorizontalPixelSize = profile.uPixelPitch;
  rec.m_uiVerticalPixelSize = profile.uPixelPitch;
  // The tag is the top three bits: a register value of 0xA0000000 gives 5.
  rec.m_aucPadding = {uint8_t(regs[12] >> 29)}; // frame type tag
  rec.m_bCorrelatedMultipleSample = geo.bCms;
  return rec.Encode();
}

} // namespace ostxemu
