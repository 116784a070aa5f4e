/*
 * Serialises plain field values into a fixed-offset binary record whose layout depends on the
 * version. Encode sizes a zeroed buffer with RecordSize, writes the part common to the versions,
 * then either returns early for version 1 or adds the later fields. GpsWord and SensorTempRaw are
 * not called by Encode: they convert values that the caller stores in the fields beforehand.
 * Encode changes no member, so it can be called repeatedly.
 */
#include "emu/frames/CMetaRecordEncoder.h"

#include "emu/frames/RecordBytes.h"

#include <cmath>

namespace {

uint32_t SignMagnitude(int32_t iValue)
{
    // Negating in 64 bits keeps the lowest int32_t value from overflowing. A delay of -5 becomes
    // 0x8005, and magnitudes above 0x7FFF lose their upper bits.
    const uint32_t uiMagnitude = static_cast<uint32_t>(iValue < 0 ? -static_cast<int64_t>(iValue) : iValue);
    return (uiMagnitude & 0x7FFF) | (iValue < 0 ? 0x8000u : 0u);
}

}  // namespace

uint32_t CMetaRecordEncoder::RecordSize(uint32_t uiVersion)
{
    return uiVersion == 1 ? 156 : uiVersion == 2 ? 246 : 384;
}

uint32_t CMetaRecordEncoder::GpsWord(double dblDegrees)
{
    // Bit 31 is kept free for the direction. 47.5 degrees gives 28500000 with the bit set, and
    // -47.5 the same number without it; zero counts as north or east.
    const uint32_t uiAngle = static_cast<uint32_t>(std::llround(std::fabs(dblDegrees) * 600000.0)) & 0x7FFFFFFF;
    return uiAngle | (dblDegrees >= 0 ? 0x80000000u : 0u);
}

int32_t CMetaRecordEncoder::SensorTempRaw(double dblCelsius)
{
    // A linear conversion rounded to the nearest count: -10 degrees gives 597.241, so 597.
    return static_cast<int32_t>(std::lround(617.45 + 2.0209 * dblCelsius));
}

std::vector<uint8_t> CMetaRecordEncoder::Encode() const
{
    using emu::PutBE;
    const bool bV1 = m_uiVersion == 1;
    const bool bV3 = !bV1 && m_uiVersion != 2;
    std::vector<uint8_t> out(RecordSize(m_uiVersion), 0);

    PutBE(out, 0, 4, m_uiMagic);
    // An explicit length changes just this field; the buffer keeps the version's size.
    PutBE(out, 4, 2, m_uiLength ? m_uiLength : out.size());
    PutBE(out, 6, 2, m_uiVersion);
    emu::PutText(out, 8, 40, m_sCameraModel);
    emu::PutText(out, 48, 24, m_sSerialNumber);

    if (bV1) {
        // Year, month and day share 16 bits as 7, 4 and 5 bits: 2026-12-18 gives 26 << 9 | 12 << 5
        // | 18 = 0x3592. Years before 2000 would wrap.
        PutBE(out, 72, 2, ((m_uiYear - 2000) << 9) | ((m_uiMonth & 0xF) << 5) | (m_uiDay & 0x1F));
        PutBE(out, 74, 5, m_ullTime100ns);
    } else {
        PutBE(out, 72, 4, m_uiFirmwareVersion);
        PutBE(out, 76, 2, static_cast<uint32_t>(m_iTemperatureSetPoint));
        PutBE(out, 78, 1, m_uiCoolerDutyCycle);
    }

    PutBE(out, 79, 1, m_uiSensorPixelBitDepth);
    // The depth is stored minus one so that 16 fits in four bits; 12 bits with zero point 0 gives
    // 0x0B.
    PutBE(out, 80, 1, ((m_uiDataPixelBitDepth - 1) & 0xF) | ((m_uiDataZeroPoint & 0xF) << 4));
    PutBE(out, 81, 2, m_uiHorizontalPixels);
    PutBE(out, 83, 2, m_uiVerticalPixels);
    PutBE(out, 85, 4, m_uiExposureTime);
    PutBE(out, 89, 2, static_cast<uint32_t>(m_iSensorColdTemp));
    PutBE(out, 91, 2, static_cast<uint32_t>(m_iSensorTemp));
    PutBE(out, 93, 1, m_uiGlobalGain);
    PutBE(out, 94, 1, m_uiLDRGain);
    PutBE(out, 95, 1, m_uiHDRGain);
    PutBE(out, 96, 1, m_uiPostRowRefPixels);
    PutBE(out, 97, 1, m_uiPreRowRefPixels);
    PutBE(out, 98, 1, m_ucControlBlock);
    // Version 3 widens horizontal binning over byte 100, where the older layouts keep the vertical
    // factor, so the vertical one moves to 145.
    if (bV3) {
        PutBE(out, 99, 2, m_uiHorizontalBinning);
        PutBE(out, 145, 2, m_uiVerticalBinning);
    } else {
        PutBE(out, 99, 1, m_uiHorizontalBinning);
        PutBE(out, 100, 1, m_uiVerticalBinning);
    }
    PutBE(out, 101, 3, m_uiBlackLevelAdjust);
    PutBE(out, 104, 2, m_uiBlackLevelSun);
    PutBE(out, 106, 2, SignMagnitude(m_iShutterOpenDelay));
    PutBE(out, 108, 2, SignMagnitude(m_iShutterCloseDelay));
    PutBE(out, 110, 2, SignMagnitude(m_iIlluminStartDelay));
    PutBE(out, 112, 2, SignMagnitude(m_iIlluminStopDelay));
    PutBE(out, 114, 2, m_uiTrackingStartRow);
    PutBE(out, 116, 2, m_uiTrackingStartColumn);
    PutBE(out, 118, 2, m_uiTrackingStopRow);
    PutBE(out, 120, 2, m_uiTrackingStopColumn);
    PutBE(out, 122, 2, m_uiImageStartRow);
    PutBE(out, 124, 2, m_uiImageStartColumn);
    PutBE(out, 126, 2, m_uiImageStopRow);
    PutBE(out, 128, 2, m_uiImageStopColumn);
    PutBE(out, 130, 2, m_uiTrackingFramesPerImageFrame);
    PutBE(out, 132, 2, m_uiFrameNumber);
    PutBE(out, 134, 2, m_uiStartingExposureRow);
    // Two 12-bit row counts share three bytes, with the rows after the image in the upper half.
    PutBE(out, 136, 3, ((m_uiPostReferenceRows & 0xFFF) << 12) | (m_uiPreReferenceRows & 0xFFF));
    PutBE(out, 139, 1, m_uiNumberOfDataChannels);

    // Version 1 ends at byte 156, so it must return here; the writes below would run past its
    // buffer.
    if (bV1) {
        memcpy(out.data() + 140, m_aucReservedV1, sizeof(m_aucReservedV1));
        PutBE(out, 152, 4, m_uiFirmwareVersion);
        return out;
    }

    PutBE(out, 140, 1, m_ucControlBlock2);
    PutBE(out, 141, 2, static_cast<uint32_t>(m_iBaseTemperature));
    PutBE(out, 143, 2, static_cast<uint32_t>(m_iFPGATemperature));
    // In version 3 these two bytes already hold the vertical binning, which this copy would
    // overwrite.
    if (!bV3)
        memcpy(out.data() + 145, m_aucReservedV2, sizeof(m_aucReservedV2));
    PutBE(out, 147, 1, m_ucControlBlockTest);
    PutBE(out, 148, 2, m_uiTestLowGainAbsolute);
    PutBE(out, 150, 2, m_uiTestHighGainAbsolute);
    emu::PutText(out, 152, 30, m_sCaptureTimeText);
    PutBE(out, 182, 4, m_uiLatitude);
    PutBE(out, 186, 4, m_uiLongitude);
    emu::PutText(out, 190, 12, m_sAppInfo);
    emu::PutText(out, 202, 12, m_sLibInfo);
    PutBE(out, 214, 1, m_uiHorizontalPixelSize);
    PutBE(out, 215, 1, m_uiVerticalPixelSize);
    PutBE(out, 216, 3, static_cast<uint32_t>(m_iBlackLevelAdjustHigh));
    PutBE(out, 219, 2, static_cast<uint32_t>(m_iBlackLevelSunHigh));
    // Leaves 25 bytes for version 2 and 163 for version 3; longer padding is cut to fit.
    const size_t uiRoom = out.size() - 221;
    if (!m_aucPadding.empty())
        memcpy(out.data() + 221, m_aucPadding.data(), m_aucPadding.size() < uiRoom ? m_aucPadding.size() : uiRoom);
    // Must follow the padding copy, which also covers byte 232 and would erase the flag. The OR
    // keeps the other bits the padding put there.
    if (bV3 && m_bCorrelatedMultipleSample)
        out[232] |= 0x01;
    return out;
}
