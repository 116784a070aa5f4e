/*
 * Checks how CFrameMetaData parses, measures and writes camera frame metadata records. Most tests
 * fill a CMetaRecordEncoder, encode it to bytes, parse those bytes from memory and compare the
 * public fields, so an encoder and a parser that share a mistake would agree with each other. The
 * last test guards against that with a record written out byte by byte. Others set fields on a
 * CFrameMetaData directly to test geometry, packed sizes, device types and gains, or go through a
 * temporary file. The binarize test closes the loop by parsing what the class itself wrote.
 */
#include "algo/CFrameMetaData.h"
#include "emu/frames/CMetaRecordEncoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A record with a distinct value in every field, so that a field read from the
// wrong offset shows.
CMetaRecordEncoder DistinctRecord(uint32_t uiVersion)
{
    CMetaRecordEncoder e;
    e.m_uiVersion = uiVersion;
    e.m_sCameraModel = "VORTAN VT4040 LAB";
    e.m_sSerialNumber = "SN-42-0007";
    e.m_uiFirmwareVersion = 0x0A0B0C0D;
    e.m_uiYear = 2025, e.m_uiMonth = 7, e.m_uiDay = 30;
    // Needs five bytes, the width of the time field in a version 1 record, so a reader that stops
    // at 32 bits loses the leading 0x12.
    e.m_ullTime100ns = 0x123456789AULL;
    e.m_sCaptureTimeText = "2025-07-30 11:22:33.123456789";
    e.m_iTemperatureSetPoint = -155;
    e.m_uiCoolerDutyCycle = 201;
    e.m_uiSensorPixelBitDepth = 12;
    e.m_uiDataPixelBitDepth = 12;
    e.m_uiDataZeroPoint = 3;
    e.m_uiHorizontalPixels = 4104;
    e.m_uiVerticalPixels = 4098;
    e.m_uiExposureTime = 0x01020304;
    e.m_iSensorColdTemp = -201;
    e.m_iSensorTemp = 650;
    e.m_uiGlobalGain = 5;
    e.m_uiLDRGain = 25;
    e.m_uiHDRGain = 62;
    e.m_uiPostRowRefPixels = 7;
    e.m_uiPreRowRefPixels = 9;
    // Binary 1010 0101, so half of the flags are expected set and half clear. From bit 7 down, the
    // flag checks in the next test follow this pattern.
    e.m_ucControlBlock = 0xA5;
    e.m_uiHorizontalBinning = 2;
    e.m_uiVerticalBinning = 3;
    e.m_uiBlackLevelAdjust = 0x123456;
    e.m_uiBlackLevelSun = 0x789A;
    // The shutter and illumination delays are stored as sign and magnitude, not two's complement:
    // -5 becomes 0x80 0x05. The -32767 below is the most negative value this form can hold, with
    // all 16 bits set.
    e.m_iShutterOpenDelay = -5;
    e.m_iShutterCloseDelay = 300;
    e.m_iIlluminStartDelay = -32767;
    e.m_iIlluminStopDelay = 17;
    e.m_uiTrackingStartRow = 11, e.m_uiTrackingStartColumn = 12;
    e.m_uiTrackingStopRow = 13, e.m_uiTrackingStopColumn = 14;
    e.m_uiImageStartRow = 2, e.m_uiImageStartColumn = 4;
    e.m_uiImageStopRow = 101, e.m_uiImageStopColumn = 203;
    e.m_uiTrackingFramesPerImageFrame = 15;
    e.m_uiFrameNumber = 0xBEEF;
    e.m_uiStartingExposureRow = 16;
    // Both row counts are 12 bits wide and share three bytes, here AB C1 23. Using all three hex
    // digits of each shows a nibble that lands in the wrong count.
    e.m_uiPostReferenceRows = 0xABC;
    e.m_uiPreReferenceRows = 0x123;
    e.m_uiNumberOfDataChannels = 2;
    // With all bits set, a flag that reads false after parsing was suppressed because of the
    // record version, not because its bit was clear.
    e.m_ucControlBlock2 = 0xFF;
    e.m_iBaseTemperature = -12;
    e.m_iFPGATemperature = 47;
    e.m_aucReservedV2[0] = 0x5A, e.m_aucReservedV2[1] = 0xA5;
    e.m_ucControlBlockTest = 0x40;
    e.m_uiTestLowGainAbsolute = 1234;
    e.m_uiTestHighGainAbsolute = 5678;
    e.m_uiLatitude = CMetaRecordEncoder::GpsWord(45.5);
    e.m_uiLongitude = CMetaRecordEncoder::GpsWord(-7.25);
    e.m_sAppInfo = "APP-INFO";
    e.m_sLibInfo = "LIB-INFO";
    e.m_uiHorizontalPixelSize = 55;
    e.m_uiVerticalPixelSize = 65;
    e.m_iBlackLevelAdjustHigh = -70000;
    e.m_iBlackLevelSunHigh = -3;
    // Version 3 has room for 163 padding bytes, version 2 only for the first 25. As 7 and 256
    // share no factor, no two of these bytes are equal even after the cast wraps, so a shifted
    // copy shows.
    for (int i = 0; i < 163; ++i)
        e.m_aucPadding.push_back(static_cast<uint8_t>(i * 7 + 1));
    e.m_bCorrelatedMultipleSample = true;
    return e;
}

// Overwrites the big-endian 16-bit length field of an encoded record without changing its real
// size; 384 is stored as 0x01 0x80. The vector is taken by value, so the caller's record stays as
// it was. It must hold at least six bytes, and bits of the length above 16 are dropped.
std::vector<uint8_t> WithLength(std::vector<uint8_t> bytes, uint32_t uiLength)
{
    bytes[4] = static_cast<uint8_t>(uiLength >> 8);
    bytes[5] = static_cast<uint8_t>(uiLength);
    return bytes;
}

// Passes the vector's real size as the buffer size, which is separate from the length the record
// claims in bytes 4 and 5. The tests for wrong lengths depend on the two being able to differ.
int32_t ParseBytes(CFrameMetaData& m, const std::vector<uint8_t>& bytes)
{
    return m.Parse(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Parses into a new object and checks the result code. The check does not stop the test, so the
// object comes back after a failed parse too, and callers that expect -1 may ignore it.
std::unique_ptr<CFrameMetaData> Parsed(const std::vector<uint8_t>& bytes, int32_t iExpected = 0)
{
    auto p = std::make_unique<CFrameMetaData>();
    EXPECT_EQ(ParseBytes(*p, bytes), iExpected);
    return p;
}

}  // namespace

// Runs one set of expectations over all three layouts, so a field that moves between versions must
// still arrive with the same value. The pre-row reference pixels are the one exception here.
TEST(FrameMetaData, DecodesEveryCommonFieldInEveryVersion)
{
    for (uint32_t uiVersion : {1u, 2u, 3u}) {
        SCOPED_TRACE(uiVersion);
        const auto e = DistinctRecord(uiVersion);
        const auto p = Parsed(e.Encode());
        const CFrameMetaData& m = *p;
        EXPECT_TRUE(m.IsValid());
        // The sizes are 156, 246 and 384 bytes for versions 1, 2 and 3, as the other tests spell
        // out.
        EXPECT_EQ(m.m_uiMetadataLength, CMetaRecordEncoder::RecordSize(uiVersion));
        EXPECT_EQ(m.m_uiMetadataVersion, uiVersion);
        EXPECT_STREQ(m.m_szCameraModel, "VORTAN VT4040 LAB");
        EXPECT_STREQ(m.m_szCameraSerialNumber, "SN-42-0007");
        EXPECT_EQ(m.m_uiFirmwareVersion, 0x0A0B0C0Du);
        EXPECT_EQ(m.m_uiSensorPixelBitDepth, 12u);
        EXPECT_EQ(m.m_uiDataPixelBitDepth, 12u);
        EXPECT_EQ(m.m_uiDataZeroPoint, 3u);
        EXPECT_EQ(m.m_uiHorizontalPixels, 4104u);
        EXPECT_EQ(m.m_uiVerticalPixels, 4098u);
        EXPECT_EQ(m.m_uiExposureTime, 0x01020304u);
        EXPECT_EQ(m.m_iSensorColdTemp, -201);
        EXPECT_EQ(m.m_iSensorTemp, 650);
        EXPECT_EQ(m.m_uiGlobalGain, 5u);
        EXPECT_EQ(m.m_uiLDRGain, 25u);
        EXPECT_EQ(m.m_uiHDRGain, 62u);
        EXPECT_EQ(m.m_uiPostRowRefPixels, 7u);
        // GSENSE4040 records of version 1 and 2 carry no pre-row reference pixels.
        EXPECT_EQ(m.m_uiPreRowRefPixels, uiVersion == 3 ? 9u : 0u);
        // 0xA5 is kept whole and also split into eight flags, checked from bit 7 (0x80) down to
        // bit 0. HDR mode is 0x20, which DefaultsAndSetters confirms from the setter side.
        EXPECT_EQ(m.m_uiControlBlock, 0xA5u);
        EXPECT_TRUE(m.m_bDeadPixelCorrection);
        EXPECT_FALSE(m.m_bPixelOrderedImage);
        EXPECT_TRUE(m.m_bHDRMode);
        EXPECT_FALSE(m.m_bLowNoise);
        EXPECT_FALSE(m.m_bLowDarkCurrent);
        EXPECT_TRUE(m.m_bHorzScanDirInvert);
        EXPECT_FALSE(m.m_bVertScanDirInvert);
        EXPECT_TRUE(m.m_bNonRowAllignedImage);
        EXPECT_EQ(m.m_uiHorizontalBinning, 2u);
        EXPECT_EQ(m.m_uiVerticalBinning, 3u);
        EXPECT_EQ(m.m_uiBlackLevelAdjust, 0x123456u);
        EXPECT_EQ(m.m_uiBlackLevelSun, 0x789Au);
        EXPECT_EQ(m.m_iShutterOpenDelay, -5);
        EXPECT_EQ(m.m_iShutterCloseDelay, 300);
        EXPECT_EQ(m.m_iIlluminStartDelay, -32767);
        EXPECT_EQ(m.m_iIlluminStopDelay, 17);
        EXPECT_EQ(m.m_uiTrackingStartRow, 11u);
        EXPECT_EQ(m.m_uiTrackingStartColumn, 12u);
        EXPECT_EQ(m.m_uiTrackingStopRow, 13u);
        EXPECT_EQ(m.m_uiTrackingStopColumn, 14u);
        EXPECT_EQ(m.m_uiImageStartRow, 2u);
        EXPECT_EQ(m.m_uiImageStartColumn, 4u);
        EXPECT_EQ(m.m_uiImageStopRow, 101u);
        EXPECT_EQ(m.m_uiImageStopColumn, 203u);
        EXPECT_EQ(m.m_uiTrackingFramesPerImageFrame, 15u);
        EXPECT_EQ(m.m_uiFrameNumber, 0xBEEFu);
        EXPECT_EQ(m.m_uiStartingExposureRow, 16u);
        EXPECT_EQ(m.m_uiPostReferenceRows, 0xABCu);
        EXPECT_EQ(m.m_uiPreReferenceRows, 0x123u);
        EXPECT_EQ(m.m_uiNumberOfDataChannels, 2u);
    }
}

// Covers what differs by layout. Version 1 holds the capture time as a packed date and a 100 ns
// count, while versions 2 and 3 hold it as text that the parser splits into its parts.
TEST(FrameMetaData, DecodesVersionSpecificFields)
{
    const auto p1 = Parsed(DistinctRecord(1).Encode());
    EXPECT_EQ(p1->m_uiCaptureYear, 2025u);
    EXPECT_EQ(p1->m_uiCaptureMonth, 7u);
    EXPECT_EQ(p1->m_uiCaptureDay, 30u);
    EXPECT_EQ(p1->m_ullCaptureTime, 0x123456789AULL);
    // The encoder was given 45.5 degrees, yet a version 1 record yields 0.0 because the position
    // is not decoded from that layout.
    EXPECT_EQ(p1->GetGPSLatitude(), 0.0);

    for (uint32_t uiVersion : {2u, 3u}) {
        SCOPED_TRACE(uiVersion);
        const bool bV3 = uiVersion == 3;
        const auto p = Parsed(DistinctRecord(uiVersion).Encode());
        const CFrameMetaData& m = *p;
        EXPECT_EQ(m.m_iTemperatureSetPoint, -155);
        EXPECT_EQ(m.m_uiCoolerDutyCycle, 201u);
        EXPECT_EQ(m.m_uiControlBlock2, 0xFFu);
        EXPECT_TRUE(m.m_bBackSideIlluminated);
        EXPECT_TRUE(m.m_bGPSLocked);
        // The quadrant, reset and GPS error bits exist from version 3 on.
        EXPECT_EQ(m.m_bSensorReadQuadrantUL, bV3);
        EXPECT_EQ(m.m_bSensorReadQuadrantLR, bV3);
        EXPECT_EQ(m.m_bGlobalReset, bV3);
        EXPECT_EQ(m.m_bGPSError, bV3);
        EXPECT_EQ(m.m_iBaseTemperature, -12);
        EXPECT_EQ(m.m_iFPGATemperature, 47);
        // Version 2 has two reserved bytes that version 3 does not keep, so there the array must
        // stay zero even though the encoder was given values.
        EXPECT_EQ(m.m_aucReservedV2[0], bV3 ? 0 : 0x5A);
        // 0x40 sets a single bit, so exactly one of the four test flags below may be true.
        EXPECT_EQ(m.m_uiControlBlockTest, 0x40u);
        EXPECT_TRUE(m.m_bTestUseShiftedAveraging);
        EXPECT_FALSE(m.m_bTestIsStackedFrame);
        EXPECT_FALSE(m.m_bTestIsHighFrame);
        EXPECT_FALSE(m.m_bTestIsMergedFrame);
        EXPECT_EQ(m.m_uiTestLowGainAbsolute, 1234u);
        EXPECT_EQ(m.m_uiTestHighGainAbsolute, 5678u);
        EXPECT_TRUE(m.m_bCaptureTimeValid);
        EXPECT_EQ(m.m_uiCaptureYear, 2025u);
        EXPECT_EQ(m.m_uiCaptureMonth, 7u);
        EXPECT_EQ(m.m_uiCaptureDay, 30u);
        EXPECT_EQ(m.m_uiCaptureHour, 11u);
        EXPECT_EQ(m.m_uiCaptureMinute, 22u);
        EXPECT_EQ(m.m_uiCaptureSecond, 33u);
        EXPECT_EQ(m.m_uiCaptureFraction, 123456789u);
        EXPECT_DOUBLE_EQ(m.GetGPSLatitude(), 45.5);
        EXPECT_DOUBLE_EQ(m.GetGPSLongitude(), -7.25);
        // 45.5 degrees is also offered as 45 whole degrees and 30 minutes, with the sign moved
        // into the north and east flags. The minutes come from a fractional part, hence the small
        // tolerance.
        EXPECT_EQ(m.m_uiLatitudeDegrees, 45u);
        EXPECT_NEAR(m.m_dblLatitudeMinutes, 30.0, 1e-9);
        EXPECT_TRUE(m.m_bLatitudeNorth);
        EXPECT_FALSE(m.m_bLongitudeEast);
        EXPECT_STREQ(m.m_szAppInfoString, "APP-INFO");
        EXPECT_STREQ(m.m_szLibInfoString, "LIB-INFO");
        EXPECT_EQ(m.m_uiHorizontalPixelSize, 55u);
        EXPECT_EQ(m.m_uiVerticalPixelSize, 65u);
        EXPECT_EQ(m.m_iBlackLevelAdjustHigh, -70000);
        EXPECT_EQ(m.m_iBlackLevelSunHigh, -3);
        EXPECT_EQ(m.m_aucPadding[0], 1);
        // Index 24 is the last padding byte of version 2 and index 162 the last of version 3. In a
        // version 2 object the tail must stay zero rather than pick up bytes from behind the
        // record.
        EXPECT_EQ(m.m_aucPadding[24], static_cast<uint8_t>(24 * 7 + 1));
        EXPECT_EQ(m.m_aucPadding[162], bV3 ? static_cast<uint8_t>(162 * 7 + 1) : 0);
        EXPECT_EQ(m.m_bCorrelatedMultipleSample, bV3);
    }
}

// Text fields are 40 bytes wide and need not be terminated. A field of zeros reads as "<MISSING>",
// leading zeros are skipped, and a full field must come back with all 40 characters and a
// terminator added. The second row passes its length because the literal would otherwise end at
// its first zero byte.
TEST(FrameMetaData, TextFields)
{
    struct {
        std::string sModel;
        const char* pszExpected;
    } aCases[] = {
        {std::string(40, '\0'), "<MISSING>"},
        {std::string("\0\0\0VT2020 X", 12), "VT2020 X"},
        {std::string(40, 'A'), nullptr},  // unterminated field of full width
    };
    for (const auto& c : aCases) {
        auto e = DistinctRecord(3);
        e.m_sCameraModel = c.sModel;
        const auto p = Parsed(e.Encode());
        EXPECT_STREQ(p->m_szCameraModel, c.pszExpected ? c.pszExpected : std::string(40, 'A').c_str());
    }
}

// The version number is kept as read, but the layout falls back to version 3. Vertical binning
// tells the layouts apart: version 1 has it in byte 100, which in version 3 is the low byte of
// horizontal binning and would give 2 instead of 3.
TEST(FrameMetaData, OtherVersionsDecodeAsVersion3)
{
    for (uint32_t uiVersion : {0u, 4u, 0xFFFFu}) {
        auto e = DistinctRecord(uiVersion);
        const auto p = Parsed(e.Encode());
        EXPECT_EQ(p->m_uiMetadataVersion, uiVersion);
        EXPECT_EQ(p->m_uiVerticalBinning, 3u);
        EXPECT_TRUE(p->m_bSensorReadQuadrantUL);
    }
}

// Separates three outcomes: text that does not start with a digit parses but is marked invalid,
// malformed text fails the whole parse, and the rest decodes. The unit of the fraction depends on
// the text: three digits before NOGPS or ERROR stay as 456 or 789, while plain digits are scaled
// to nanoseconds, so ".5" becomes 500000000.
TEST(FrameMetaData, CaptureTimeText)
{
    struct {
        const char* pszText;
        int32_t iResult;
        bool bValid;
        uint32_t uiFraction;
    } aCases[] = {
        {" 2025-07-30 11:22:33.123456789", 0, false, 0},
        {"", 0, false, 0},
        {"2025-07-30 11:22:33.456 NOGPS", 0, true, 456},
        {"2025-07-30 11:22:33.789 ERROR", 0, true, 789},
        {"2025-07-30T11:22:33.000000042", 0, true, 42},
        {"2O25-07-30 11:22:33.123456789", -1, true, 0},
        // fewer than nine digits are that many digits of a second
        {"2025-07-30 11:22:33.12345678x", 0, true, 123456780},
        {"2025/07/30 00:00:00.5", 0, true, 500000000},
        {"2025-07-30 11:22:33.", -1, true, 0},
        {"2025-07-30 11:22:33.45 NOGPS", -1, true, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszText);
        auto e = DistinctRecord(3);
        e.m_sCaptureTimeText = c.pszText;
        // The flag is true in a fresh object and the failing rows expect it to be true still, so a
        // caller has to look at the result code before the flag. That is also why the fraction is
        // compared only after a successful parse.
        auto p = std::make_unique<CFrameMetaData>();
        EXPECT_EQ(ParseBytes(*p, e.Encode()), c.iResult);
        EXPECT_EQ(p->m_bCaptureTimeValid, c.bValid);
        if (c.iResult == 0 && c.bValid) {
            EXPECT_EQ(p->m_uiCaptureFraction, c.uiFraction);
        }
    }
    // Bit 7 of the first character is cleared in the stored copy.
    auto e = DistinctRecord(2);
    // The literal is split because a hex escape takes in every hex digit that follows, and
    // "\xB2025" would be one oversized character. 0xB2 with bit 7 cleared is 0x32, the character
    // '2'.
    e.m_sCaptureTimeText = "\xB2"
                           "025-07-30 11:22:33.123456789";
    const auto p = Parsed(e.Encode());
    EXPECT_EQ(p->m_szCaptureTimeText[0], '2');
    char sz[64];
    // Clearing the flag by hand shows that the "ERROR: " prefix depends on it alone, as the date
    // and time behind it are still printed from the decoded parts.
    p->m_bCaptureTimeValid = false;
    p->TimeMetaToString2(sz, sizeof(sz));
    EXPECT_STREQ(sz, "ERROR: 2025/07/30 11:22:33.123456789");
}

// The model number is found anywhere in the text, and the brand word in any letter case. Once the
// brand word is present only its own models count, so "MIREX IMX183" fails although "IMX183 cam"
// succeeds. A failure still writes 0x1002020, the same value a real VT2020 gets, so only the
// result code tells them apart.
TEST(FrameMetaData, DeviceTypeFromModel)
{
    struct {
        const char* pszModel;
        int32_t iResult;
        unsigned int uiType;
    } aCases[] = {
        {"VORTAN VT400", 0, 0x1000400}, {"VT2020", 0, 0x1002020},       {"VT4040 BSI", 0, 0x1004040},
        {"x VT6060", 0, 0x1006060},     {"Mirex 230-42", 0, 0x3023042}, {"MIREX 230-84", 0, 0x3023084},
        {"mirex 4320", 0, 0x3004320},   {"IMX183 cam", 0, 0x4000183},   {"MIREX IMX183", -1, 0x1002020},
        {"MIREX", -1, 0x1002020},       {"unknown", -1, 0x1002020},
    };
    for (const auto& c : aCases) {
        CFrameMetaData m;
        // strcpy does no bounds check, so a model added to the table has to fit the fixed array
        // together with its terminator.
        strcpy(m.m_szCameraModel, c.pszModel);
        unsigned int uiType = 0;
        EXPECT_EQ(m.GetDeviceType(uiType), c.iResult) << c.pszModel;
        EXPECT_EQ(uiType, c.uiType) << c.pszModel;
    }
}

// Each record carries 7 post-row and 9 pre-row pixels, so any other expected number was put in by
// the parser. Depending on the model, versions 1 and 2 get both counts replaced, only the pre-row
// count cleared, or no change; the version 3 row keeps the record's values. The unknown model
// behaves like the VT2020 because that is the type the lookup falls back to.
TEST(FrameMetaData, ReferencePixelCorrectionOfOlderRecords)
{
    struct {
        const char* pszModel;
        uint32_t uiVersion;
        unsigned int uiPost, uiPre;
    } aCases[] = {
        {"VT6060", 1, 24, 32},     {"VT6060", 2, 24, 32}, {"VT6060", 3, 7, 9},  {"VT2020", 2, 7, 0},
        {"MIREX 4320", 1, 50, 50}, {"IMX183", 2, 7, 9},   {"no such", 1, 7, 0},
    };
    for (const auto& c : aCases) {
        auto e = DistinctRecord(c.uiVersion);
        e.m_sCameraModel = c.pszModel;
        const auto p = Parsed(e.Encode());
        EXPECT_EQ(p->m_uiPostRowRefPixels, c.uiPost) << c.pszModel << " v" << c.uiVersion;
        EXPECT_EQ(p->m_uiPreRowRefPixels, c.uiPre) << c.pszModel << " v" << c.uiVersion;
    }
}

// Binning rounds up, and it does so separately for the image and for each reference area. Width
// 100 by 3 gives 34, and the 4 and 5 reference columns give 2 each, 38 in total. Dividing the sum
// 109 by 3 would give only 37.
TEST(FrameMetaData, BinnedGeometry)
{
    CFrameMetaData m;
    m.SetDimensions(100, 50);
    m.m_uiHorizontalBinning = 3;
    m.m_uiPostRowRefPixels = 5;
    m.m_uiPreRowRefPixels = 4;
    m.m_uiVerticalBinning = 2;
    m.m_uiPreReferenceRows = 3;
    m.m_uiPostReferenceRows = 1;
    unsigned int w = 0, h = 0, n = 0;
    ASSERT_EQ(m.GetImageDimensionsBinned(w, h), 0);
    EXPECT_EQ(w, 34u);
    EXPECT_EQ(h, 25u);
    ASSERT_EQ(m.GetFrameDimensionsBinned(w, h), 0);
    EXPECT_EQ(w, 34u + 2 + 2);
    // Rows follow the same rule with factor 2: 50 gives 25, 3 gives 2 and 1 gives 1. The sum is
    // 28, not the 27 that 54 / 2 would give.
    EXPECT_EQ(h, 25u + 2 + 1);
    ASSERT_EQ(m.GetFrameSizePixelsBinned(n), 0);
    EXPECT_EQ(n, 38u * 28);
    ASSERT_EQ(m.GetFrameDimensions(w, h), 0);
    EXPECT_EQ(w, 109u);
    EXPECT_EQ(h, 54u);
    unsigned int uiPre = 0, uiPost = 0;
    // The pre count comes first in the argument list and the post count second, for columns and
    // rows alike.
    m.GetRefPixelsBinned(uiPre, uiPost);
    EXPECT_EQ(uiPre, 2u);
    EXPECT_EQ(uiPost, 2u);
    m.GetRefRowsBinned(uiPre, uiPost);
    EXPECT_EQ(uiPre, 2u);
    EXPECT_EQ(uiPost, 1u);

    // A binning factor of 0 from a record counts as 1.
    m.m_uiHorizontalBinning = 0;
    m.m_uiVerticalBinning = 0;
    ASSERT_EQ(m.GetFrameDimensionsBinned(w, h), 0);
    EXPECT_EQ(w, 109u);
    EXPECT_EQ(h, 54u);
    // The byte size depends on the model and the bit depth, so both must be set before the call.
    // It also divides by the binning factors, which are still 0 here, so the factor of 0 has to
    // count as 1 on this path as well.
    strcpy(m.m_szCameraModel, "VT4040");
    m.SetBitsPerPixel(12);
    unsigned int uiBytes = 0;
    EXPECT_EQ(m.GetImageSizeBytes(uiBytes), 0);
    EXPECT_GT(uiBytes, 0u);
}

TEST(FrameMetaData, ReversedWindowFailsAndLeavesOutputs)
{
    CFrameMetaData m;
    m.SetDimensions(100, 50);
    // SetDimensions made the last column 99, so the window now starts after it ends. Plain
    // unsigned arithmetic would turn 99 - 200 + 1 into a width of over four billion.
    m.m_uiImageStartColumn = 200;
    unsigned int w = 7, h = 7, n = 7;
    EXPECT_EQ(m.GetImageDimensions(w, h), -1);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 50u);  // the other axis is still set
    // The first call set the height to 50, so both are put back before the binned calls.
    w = h = 7;
    EXPECT_EQ(m.GetFrameDimensionsBinned(w, h), -1);
    EXPECT_EQ(m.GetImageSizePixels(n), -1);
    EXPECT_EQ(m.GetFrameSizePixelsBinned(n), -1);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(n, 7u);
    uint64_t ullBytes = 1;
    EXPECT_EQ(m.GetImageSizeBytes(ullBytes), -1);
}

// The number of rows is 10 + 2 = 12 and the full width 64 + 3 + 1 = 68. The first model counts its
// reference columns for only half the rows: 1152 + 36 = 1188 bytes, doubled for HDR. The VT2020
// and VT4040 rows are doubled even without HDR, the VT6060 only with it, and the IMX183 not even
// then. Binning divides the byte count by both factors.
TEST(FrameMetaData, PackedImageSize)
{
    // w x h = 64 x 10 image, 12 bits, 4 reference columns, 2 reference rows.
    struct {
        const char* pszModel;
        bool bHDR;
        unsigned int uiH, uiV;
        uint64_t ullBytes;
    } aCases[] = {
        {"VT400", false, 1, 1, 64 * 12 * 12 / 8 + 4 * 6 * 12 / 8},
        {"VT400", true, 1, 1, 2 * (64 * 12 * 12 / 8 + 4 * 6 * 12 / 8)},
        {"VT2020", false, 1, 1, 2 * (64 * 12 * 12 / 8 + 4 * 12 * 12 / 8)},
        {"VT4040", false, 2, 1, 2 * (64 * 12 * 12 / 8 + 4 * 12 * 12 / 8) / 2},
        {"VT6060", false, 1, 1, 68 * 12 * 12 / 8},
        {"VT6060", true, 1, 2, 2 * (68 * 12 * 12 / 8 / 2)},
        {"IMX183", true, 1, 1, 68 * 12 * 12 / 8},
        {"MIREX 230-84", false, 2, 2, 68 * 12 * 12 / 8 / 4},
    };
    for (const auto& c : aCases) {
        CFrameMetaData m;
        strcpy(m.m_szCameraModel, c.pszModel);
        m.SetDimensions(64, 10);
        m.SetBitsPerPixel(12);
        m.SetHDRFrame(c.bHDR);
        m.m_uiPostRowRefPixels = 3;
        m.m_uiPreRowRefPixels = 1;
        m.m_uiPreReferenceRows = 2;
        m.m_uiHorizontalBinning = c.uiH;
        m.m_uiVerticalBinning = c.uiV;
        uint64_t ull = 0;
        EXPECT_EQ(m.GetImageSizeBytes(ull), 0) << c.pszModel;
        EXPECT_EQ(ull, c.ullBytes) << c.pszModel << " hdr " << c.bHDR;
    }
    CFrameMetaData m;
    strcpy(m.m_szCameraModel, "none");
    // Starts at 5 to show that a failed size query clears its output, unlike the dimension
    // getters, which leave theirs alone.
    unsigned int uiBytes = 5;
    EXPECT_EQ(m.GetImageSizeBytes(uiBytes), -1);
    EXPECT_EQ(uiBytes, 0u);

    // Sizes above 32 bits fail the 32-bit form instead of wrapping.
    CFrameMetaData big;
    strcpy(big.m_szCameraModel, "VT2020");
    // With the 4095 reference rows this is 65535 x 69630 pixels at two bytes each, doubled for
    // this model, or about 18 GB. Only the 64-bit overload can report that.
    big.SetDimensions(65535, 65535);
    big.SetBitsPerPixel(16);
    big.m_uiPreReferenceRows = 4095;
    uint64_t ull = 0;
    EXPECT_EQ(big.GetImageSizeBytes(ull), 0);
    EXPECT_GT(ull, uint64_t(UINT32_MAX));
    EXPECT_EQ(big.GetImageSizeBytes(uiBytes), -1);
    unsigned int n = 0;
    EXPECT_EQ(big.GetFrameSizePixels(n), -1);  // 65535 x 69630 does not fit
    // 65535 x 65537 is exactly 4294967295, the largest 32-bit value, so this is the last size that
    // must still succeed.
    big.m_uiPreReferenceRows = 2;
    EXPECT_EQ(big.GetFrameSizePixels(n), 0);
    EXPECT_EQ(n, 65535u * 65537u);
}

// Two sizes limit a parse: the bytes handed in and the length the record claims. Both must cover
// the layout of the record's version, and reading must stay inside the buffer whatever the claim
// says.
TEST(FrameMetaData, ShortAndLyingRecordsFailCleanly)
{
    for (uint32_t uiVersion : {1u, 2u, 3u}) {
        const std::vector<uint8_t> full = DistinctRecord(uiVersion).Encode();
        // Tries every truncation from an empty buffer to one byte short. The length field keeps
        // its full value, so the parser has to notice the missing bytes from the buffer size.
        for (size_t uiLength = 0; uiLength < full.size(); ++uiLength) {
            // An exact-size heap copy lets the address sanitizer see any over-read.
            std::vector<uint8_t> cut(full.begin(), full.begin() + uiLength);
            CFrameMetaData m;
            EXPECT_EQ(m.Parse(cut.data(), static_cast<unsigned int>(cut.size())), -1) << uiLength;
        }
    }
    // A record claiming more than the buffer holds is decoded only within the buffer.
    auto e = DistinctRecord(3);
    e.m_uiLength = 1000;
    Parsed(e.Encode(), 0);
    std::vector<uint8_t> bytes = e.Encode();
    // The claim of 1000 was harmless while all 384 bytes were there. With 300 the version 3 layout
    // no longer fits, so the parse fails.
    bytes.resize(300);
    Parsed(bytes, -1);
    // Lengths below the header size or below the version's record.
    for (uint32_t uiLength : {0u, 7u, 8u, 200u})
        Parsed(WithLength(DistinctRecord(3).Encode(), uiLength), -1);
    CFrameMetaData m;
    EXPECT_EQ(m.Parse(static_cast<const unsigned char*>(nullptr), 100), -1);
}

// The object keeps its own copy of the raw record, and the getter returns the number of bytes
// copied. A buffer one byte too small gets -1, not a partial copy.
TEST(FrameMetaData, RawCopy)
{
    const std::vector<uint8_t> bytes = DistinctRecord(2).Encode();
    std::vector<uint8_t> frame = bytes;
    frame.resize(5000, 0x77);  // pixels behind the record
    const auto p = Parsed(frame);
    std::vector<uint8_t> out(1024, 0);
    EXPECT_EQ(p->GetRawMetaData(out.data(), 245), -1);
    EXPECT_EQ(p->GetRawMetaData(out.data(), 246), 246);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    EXPECT_EQ(p->GetRawMetaData(nullptr, 1024), -1);

    // A length field beyond the raw copy never reads past it.
    auto e = DistinctRecord(3);
    e.m_uiLength = 0xFFFF;
    std::vector<uint8_t> big = e.Encode();
    big.resize(2000, 0x11);
    const auto q = Parsed(big);
    // The claimed 65535 bytes are cut to the 1024 that the raw copy holds. Bytes from 384 on are
    // the 0x11 filler, so the last byte shows that the copy runs on past the record proper up to
    // that limit.
    EXPECT_EQ(q->GetRawMetaData(out.data(), 1024), 1024);
    EXPECT_EQ(out[1023], 0x11);
}

namespace {

// Lets unique_ptr own a C file handle. A file from tmpfile is deleted when it is closed, so each
// test cleans up even when an assertion returns early. unique_ptr does not call the deleter for a
// null handle.
struct CFileCloser {
    void operator()(FILE* p) const { fclose(p); }
};
using FilePtr = std::unique_ptr<FILE, CFileCloser>;

FilePtr MemoryFile(const std::vector<uint8_t>& bytes)
{
    FilePtr f(tmpfile());
    if (!bytes.empty())
        fwrite(bytes.data(), 1, bytes.size(), f.get());
    return f;
}

}  // namespace

// After a parse the stream is expected to stand right behind the 384-byte record, so that a caller
// can go on to read pixels from it. The extra 0xAB byte checks exactly that.
TEST(FrameMetaData, ParseFile)
{
    std::vector<uint8_t> bytes = DistinctRecord(3).Encode();
    bytes.push_back(0xAB);  // first pixel byte
    FilePtr f = MemoryFile(bytes);
    CFrameMetaData m;
    ASSERT_EQ(m.Parse(f.get()), 0);
    EXPECT_EQ(ftell(f.get()), 384);
    EXPECT_EQ(fgetc(f.get()), 0xAB);
    EXPECT_EQ(m.m_uiFrameNumber, 0xBEEFu);
    std::vector<uint8_t> out(384);
    EXPECT_EQ(m.GetRawMetaData(out.data(), 384), 384);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));

    // Lengths outside 8..1024, a short file and a missing file fail.
    for (uint32_t uiLength : {0u, 1u, 7u, 1025u, 0xFFFFu}) {
        std::vector<uint8_t> big = WithLength(DistinctRecord(3).Encode(), uiLength);
        // Padding the file to 2000 bytes keeps the data long enough for a length of 1025, so that
        // case must fail on the limit and not on a short read.
        big.resize(2000);
        FilePtr g = MemoryFile(big);
        EXPECT_EQ(m.Parse(g.get()), -1) << uiLength;
    }
    bytes.resize(300);
    FilePtr h = MemoryFile(bytes);
    EXPECT_EQ(m.Parse(h.get()), -1);
    FilePtr empty = MemoryFile({});
    EXPECT_EQ(m.Parse(empty.get()), -1);
    EXPECT_EQ(m.Parse(static_cast<FILE*>(nullptr)), -1);
}

// Writing uses the version 3 layout whatever version was read, so a version 2 source shows which
// values move, which are dropped and which are replaced.
TEST(FrameMetaData, BinarizeWritesVersion3)
{
    auto p = Parsed(DistinctRecord(2).Encode());
    // The 0xEE fill and the 16 spare bytes show what happens beyond the record: the result is 384,
    // the record size, not the 400 offered.
    std::vector<uint8_t> out(400, 0xEE);
    EXPECT_EQ(p->Binarize(out.data(), 383), -1);
    EXPECT_EQ(p->Binarize(nullptr, 384), -1);
    ASSERT_EQ(p->Binarize(out.data(), 400), 384);
    EXPECT_EQ(out[6], 0);
    EXPECT_EQ(out[7], 3);
    EXPECT_EQ(out[4] << 8 | out[5], 384);
    EXPECT_EQ(out[145] << 8 | out[146], 3);  // vertical binning, reserved bytes dropped
    EXPECT_EQ(out[99] << 8 | out[100], 2);
    EXPECT_EQ(out[106], 0x80);  // shutter open delay -5
    EXPECT_EQ(out[107], 0x05);
    EXPECT_EQ(out[399], 0);  // the whole output is cleared
    // The library text is the writer's own and replaces the "LIB-INFO" of the source record.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[202])), "1.12.59");
    EXPECT_EQ(out[190], 0);  // application text stays empty
    EXPECT_EQ(out[221], 1);  // version 2 padding
    // The source had 25 padding bytes, at 221 to 245, so the larger version 3 area is zero from
    // here on.
    EXPECT_EQ(out[246], 0);

    // Re-parsing the encoding gives the same values.
    out.resize(384);
    const auto q = Parsed(out);
    EXPECT_EQ(q->m_uiMetadataVersion, 3u);
    EXPECT_EQ(q->m_uiVerticalBinning, 3u);
    EXPECT_EQ(q->m_iIlluminStartDelay, -32767);
    EXPECT_EQ(q->m_iBlackLevelAdjustHigh, -70000);
    EXPECT_EQ(q->m_uiPostReferenceRows, 0xABCu);
    EXPECT_EQ(q->m_uiPreReferenceRows, 0x123u);
    EXPECT_STREQ(q->m_szCameraModel, p->m_szCameraModel);
    EXPECT_STREQ(q->m_szCaptureTimeText, p->m_szCaptureTimeText);
    EXPECT_EQ(q->m_uiLatitude, p->m_uiLatitude);

    // A version 1 object gets its capture date as text, at midnight.
    auto r = Parsed(DistinctRecord(1).Encode());
    ASSERT_EQ(r->Binarize(out.data(), 384), 384);
    // Only the date survives from version 1; the 100 ns count is not carried into the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&out[152]), 21), "2025/07/30 00:00:00.0");
    // ... which decodes again: processed version 1 frames stay readable.
    CFrameMetaData again;
    ASSERT_EQ(ParseBytes(again, out), 0);
    EXPECT_EQ(again.m_uiCaptureDay, 30u);
    EXPECT_EQ(again.m_uiCaptureFraction, 0u);
    EXPECT_STREQ(again.m_szCameraModel, r->m_szCameraModel);
}

// Follows one object from its constructed state through ReInitialize and the setters, so the steps
// depend on their order.
TEST(FrameMetaData, DefaultsAndSetters)
{
    CFrameMetaData m;
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.m_uiHorizontalBinning, 1u);
    EXPECT_EQ(m.m_uiVerticalPixelSize, 1u);
    EXPECT_TRUE(m.m_bCaptureTimeValid);
    m.ReInitialize(true);
    EXPECT_TRUE(m.IsValid());
    EXPECT_STREQ(m.m_szCameraModel, "VORTAN VT4040");
    EXPECT_TRUE(m.IsMerged());
    unsigned int w = 0, h = 0;
    EXPECT_EQ(m.GetImageDimensions(w, h), 0);
    EXPECT_EQ(w, 4096u);
    m.SetHDRFrame(true);
    m.SetPixelEndianFormat(true);
    // 0x60 is the HDR bit 0x20 together with the pixel order bit 0x40. Clearing HDR further down
    // must leave 0x40 in place.
    EXPECT_EQ(m.m_uiControlBlock, 0x60u);
    EXPECT_FALSE(m.IsMerged());
    m.SetHDRFrame(false);
    EXPECT_EQ(m.m_uiControlBlock, 0x40u);
    // A width of 0 is ignored, and the last column stays at 4095 from the 4096-wide default.
    m.SetDimensions(0, 10);
    EXPECT_EQ(m.m_uiImageStopColumn, 4095u);

    char sz[16];
    m.m_uiCaptureYear = 2024, m.m_uiCaptureMonth = 3, m.m_uiCaptureDay = 5, m.m_uiCaptureFraction = 42;
    // The text is cut to the 15 characters that fit beside the terminator, and the result counts
    // what was written, not the full length.
    EXPECT_EQ(m.GetCaptureDate(sz, sizeof(sz)), 15);
    EXPECT_STREQ(sz, "2024-03-05T00:0");
    EXPECT_EQ(m.GetCaptureDate(nullptr, 10), 0);

    // The date carries milliseconds, whatever unit the record's fraction has.
    struct {
        const char* pszText;
        const char* pszDate;
    } aDates[] = {
        {"2026-12-18 10:30:00.012345678", "2026-12-18T10:30:00.012"},
        {"2026-12-18 10:30:00.999999999", "2026-12-18T10:30:00.999"},
        {"2026-12-18 10:30:00.045 NOGPS", "2026-12-18T10:30:00.045"},
        {"2026/12/18 10:30:00.5", "2026-12-18T10:30:00.500"},
    };
    // The milliseconds are cut, not rounded: .999999999 gives .999. The NOGPS row stores 45 as its
    // fraction, already in milliseconds, and must come out as .045 and not be scaled down to .000.
    for (const auto& d : aDates) {
        auto e = DistinctRecord(3);
        e.m_sCaptureTimeText = d.pszText;
        const auto p = Parsed(e.Encode());
        char szDate[32];
        EXPECT_EQ(p->GetCaptureDate(szDate, sizeof(szDate)), 23);
        EXPECT_STREQ(szDate, d.pszDate);
    }
}

// The gain fields are indexes into tables chosen by the model text, and the low and high gain use
// separate ones. A model without a table entry here reads 1.0.
TEST(FrameMetaData, GainValuesFromGainTables)
{
    CFrameMetaData m;
    strcpy(m.m_szCameraModel, "VT400");
    m.m_uiLDRGain = 0;
    m.m_uiHDRGain = 7;
    EXPECT_DOUBLE_EQ(m.GetLowGainValue(), 47.8469);
    EXPECT_DOUBLE_EQ(m.GetHighGainValue(), 0.5549);
    strcpy(m.m_szCameraModel, "MIREX 4320");
    EXPECT_DOUBLE_EQ(m.GetLowGainValue(), 1.0);
    strcpy(m.m_szCameraModel, "VT4040");
    m.m_uiLDRGain = 25;
    m.m_uiHDRGain = 62;
    EXPECT_DOUBLE_EQ(m.GetLowGainValue() / m.GetHighGainValue(), 18.6916 / 0.8194);
}

TEST(FrameMetaData, HandMadeVersion1Record)
{
    // Laid out byte by byte from the record tables, independently of the encoder.
    std::vector<uint8_t> r(156, 0);
    // Copies without a bounds check, so offset plus byte count must stay within 156. The last
    // call, four bytes at 152, ends exactly there.
    auto put = [&](size_t uiOffset, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<long>(uiOffset));
    };
    // Bytes 4 and 5 hold the length 0x009C, which is 156 and must match the vector, and bytes 6
    // and 7 hold version 1.
    put(0, {0x4D, 0x65, 0x74, 0x61, 0x00, 0x9C, 0x00, 0x01});
    put(8, {0, 0, 'V', 'T', '6', '0', '6', '0'});
    // 0x3065 packs the date into 16 bits: the low five give day 5, the next four month 3, and the
    // top seven 24, counted from the year 2000.
    put(72, {0x30, 0x65});                    // 2024-03-05
    put(74, {0x00, 0x00, 0x00, 0x01, 0x00});  // 256 x 100 ns
    // The second byte holds two values: the high nibble is the zero point 2, and the low nibble
    // 0xB is the data bit depth less one, so 11 reads as 12.
    put(79, {0x0C, 0x2B});                    // 12 bits, zero point 2
    put(81, {0x08, 0x00});
    put(85, {0x00, 0x01, 0xE2, 0x40});  // 123456
    // The temperature is two's complement, unlike the delay at 106, where 0x80 0x05 means -5.
    put(89, {0xFF, 0x9C});              // -100
    put(96, {5, 4, 0x20, 3, 2, 0x01, 0x02, 0x03});
    put(106, {0x80, 0x05});
    put(126, {0x00, 0x63, 0x00, 0xC7});
    // The three bytes 00 30 02 split into the 12-bit counts 0x003 for the post rows and 0x002 for
    // the pre rows; the byte after them is the number of channels.
    put(136, {0x00, 0x30, 0x02, 2});
    put(152, {0xDE, 0xAD, 0xBE, 0xEF});
    const auto p = Parsed(r);
    const CFrameMetaData& m = *p;
    EXPECT_STREQ(m.m_szCameraModel, "VT6060");
    // The serial number bytes were never filled in, so the field is all zeros and gives the
    // placeholder.
    EXPECT_STREQ(m.m_szCameraSerialNumber, "<MISSING>");
    EXPECT_EQ(m.m_uiCaptureYear, 2024u);
    EXPECT_EQ(m.m_uiCaptureMonth, 3u);
    EXPECT_EQ(m.m_uiCaptureDay, 5u);
    EXPECT_EQ(m.m_ullCaptureTime, 256u);
    EXPECT_EQ(m.m_uiSensorPixelBitDepth, 12u);
    EXPECT_EQ(m.m_uiDataPixelBitDepth, 12u);
    EXPECT_EQ(m.m_uiDataZeroPoint, 2u);
    EXPECT_EQ(m.m_uiHorizontalPixels, 2048u);
    EXPECT_EQ(m.m_uiExposureTime, 123456u);
    EXPECT_EQ(m.m_iSensorColdTemp, -100);
    EXPECT_EQ(m.m_uiPostRowRefPixels, 24u);  // GSENSE6060 correction
    EXPECT_EQ(m.m_uiPreRowRefPixels, 32u);
    EXPECT_TRUE(m.m_bHDRMode);
    EXPECT_EQ(m.m_uiHorizontalBinning, 3u);
    EXPECT_EQ(m.m_uiVerticalBinning, 2u);
    EXPECT_EQ(m.m_uiBlackLevelAdjust, 0x010203u);
    EXPECT_EQ(m.m_iShutterOpenDelay, -5);
    EXPECT_EQ(m.m_uiImageStopRow, 99u);
    EXPECT_EQ(m.m_uiImageStopColumn, 199u);
    EXPECT_EQ(m.m_uiPostReferenceRows, 3u);
    EXPECT_EQ(m.m_uiPreReferenceRows, 2u);
    EXPECT_EQ(m.m_uiNumberOfDataChannels, 2u);
    EXPECT_EQ(m.m_uiFirmwareVersion, 0xDEADBEEFu);
}
