/*
 * Checks the text report that CFrameMetaData makes from a binary metadata record. GoldenRecord
 * fills an encoder with known values, Parsed encodes it and parses the bytes, and Report prints
 * the result and checks the returned length. The text is then compared with golden files or
 * searched for single lines. Other tests cover the differences between record versions, short
 * buffers in the narrow and wide forms, and the clock text. A changed value in GoldenRecord can
 * alter the expected text of several tests and the golden files with them.
 */
#include "algo/CFrameMetaData.h"
#include "emu/frames/CMetaRecordEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Records behind the golden reports: every field distinct, GPS in the southern and
// western hemispheres, a padding byte above 99.
CMetaRecordEncoder GoldenRecord(uint32_t uiVersion)
{
    CMetaRecordEncoder e;
    e.m_uiVersion = uiVersion;
    e.m_sCameraModel = "VORTAN VT2020 BSI";
    e.m_sSerialNumber = "SN-2020-0042";
    e.m_uiFirmwareVersion = 0x00030107;
    e.m_uiYear = 2024, e.m_uiMonth = 3, e.m_uiDay = 5;
    // Counted from midnight: 14 h, 7 min and 9.042 s are 50829.042 s, in steps of 100 ns.
    e.m_ullTime100ns = 508290420000ULL;  // 14:07:09.042
    e.m_sCaptureTimeText = "2024-03-05 14:07:09.042 NOGPS";
    e.m_iTemperatureSetPoint = -150;
    e.m_uiCoolerDutyCycle = 128;
    e.m_uiSensorPixelBitDepth = 12;
    e.m_uiDataPixelBitDepth = 12;
    e.m_uiDataZeroPoint = 1;
    e.m_uiHorizontalPixels = 2048;
    e.m_uiVerticalPixels = 2048;
    e.m_uiExposureTime = 123456;
    e.m_iSensorColdTemp = -153;
    e.m_iSensorTemp = 668;
    e.m_uiGlobalGain = 2;
    e.m_uiLDRGain = 3;
    e.m_uiHDRGain = 21;
    e.m_uiPostRowRefPixels = 16;
    e.m_uiPreRowRefPixels = 8;
    e.m_ucControlBlock = 0x65;
    e.m_uiHorizontalBinning = 2;
    e.m_uiVerticalBinning = 2;
    e.m_uiBlackLevelAdjust = 100;
    e.m_uiBlackLevelSun = 200;
    e.m_iShutterOpenDelay = -5;
    e.m_iShutterCloseDelay = 10;
    e.m_iIlluminStartDelay = -20;
    e.m_iIlluminStopDelay = 30;
    e.m_uiTrackingStartRow = 1, e.m_uiTrackingStartColumn = 2;
    e.m_uiTrackingStopRow = 3, e.m_uiTrackingStopColumn = 4;
    e.m_uiImageStartRow = 0, e.m_uiImageStartColumn = 0;
    e.m_uiImageStopRow = 2047, e.m_uiImageStopColumn = 2047;
    e.m_uiTrackingFramesPerImageFrame = 0;
    e.m_uiFrameNumber = 77;
    e.m_uiStartingExposureRow = 5;
    e.m_uiPostReferenceRows = 4;
    e.m_uiPreReferenceRows = 2;
    e.m_uiNumberOfDataChannels = 2;
    e.m_ucControlBlock2 = 0xA6;
    e.m_iBaseTemperature = 31;
    e.m_iFPGATemperature = 52;
    e.m_aucReservedV2[0] = 0x12, e.m_aucReservedV2[1] = 0xAB;
    e.m_ucControlBlockTest = 0x80;
    e.m_uiTestLowGainAbsolute = 150;
    e.m_uiTestHighGainAbsolute = 1625;
    // The negative degrees are what produce the S and W letters in the report.
    e.m_uiLatitude = CMetaRecordEncoder::GpsWord(-33.8568);
    e.m_uiLongitude = CMetaRecordEncoder::GpsWord(-70.5);
    e.m_sAppInfo = "ostx 1.0";
    e.m_sLibInfo = "kroalgo";
    e.m_uiHorizontalPixelSize = 65;
    e.m_uiVerticalPixelSize = 55;
    e.m_iBlackLevelAdjustHigh = -4;
    e.m_iBlackLevelSunHigh = 300;
    // These six bytes show the padding to two digits (5 prints as 05) next to three-digit values.
    // The resize keeps them and fills the rest with 1; the 99 at index 162 then marks the end, so
    // a full list can be told from a shortened one. It has to follow the resize, as that index
    // does not exist before.
    e.m_aucPadding = {5, 123, 7, 200, 0, 9};
    e.m_aucPadding.resize(163, 1);
    e.m_aucPadding[162] = 99;
    return e;
}

// A failed parse marks the test as failed but still returns the object, so later checks run too
// and may fail as a consequence.
std::unique_ptr<CFrameMetaData> Parsed(const CMetaRecordEncoder& e)
{
    const std::vector<uint8_t> bytes = e.Encode();
    auto p = std::make_unique<CFrameMetaData>();
    EXPECT_EQ(p->Parse(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    return p;
}

std::string Report(CFrameMetaData& m)
{
    std::string s(CFrameMetaData::s_uiReportSize, '\0');
    const int32_t iLength = m.ToString(s.data(), static_cast<unsigned int>(s.size()));
    EXPECT_GT(iLength, 0);
    // Cuts the text at its first NUL. A std::string keeps a NUL after its last character, so
    // strlen stops even when the text fills the buffer. Comparing this length with the returned
    // one catches a truncated text or a stray NUL in the middle.
    s.resize(strlen(s.c_str()));
    EXPECT_EQ(static_cast<size_t>(iLength), s.size());
    return s;
}

std::string Golden(const char* pszName)
{
    // Binary mode keeps line ends as stored, which a byte-for-byte comparison needs. A file that
    // cannot be opened gives an empty string and no error, so the caller has to check for that.
    std::ifstream f(std::string(OSTX_FORMATS_GOLDEN_DIR) + "/" + pszName, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(MetadataReport, MatchesGoldenFilesByteForByte)
{
    struct {
        uint32_t uiVersion;
        const char* pszFile;
    } aCases[] = {
        {1, "report_v1.txt"},
        {2, "report_v2.txt"},
        {3, "report_v3.txt"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszFile);
        const std::string sGolden = Golden(c.pszFile);
        ASSERT_FALSE(sGolden.empty());
        auto p = Parsed(GoldenRecord(c.uiVersion));
        EXPECT_EQ(Report(*p), sGolden);
    }
}

TEST(MetadataReport, OtherVersionsUseTheVersion3Layout)
{
    auto p3 = Parsed(GoldenRecord(3));
    auto p4 = Parsed(GoldenRecord(4));
    std::string s3 = Report(*p3);
    const std::string s4 = Report(*p4);
    const std::string sFrom = "MetadataVersion         = 3";
    // The replacement has the same length as the original, so the padding position found in s3 is
    // valid for s4 as well.
    s3.replace(s3.find(sFrom), sFrom.size(), "MetadataVersion         = 4");
    // Only a record of exactly version 3 lists all 163 padding bytes, others 25.
    const size_t uiPadding = s3.find("Padding = ");
    EXPECT_EQ(s3.substr(0, uiPadding), s4.substr(0, uiPadding));
    EXPECT_NE(s3.find(", 99\n"), std::string::npos);
    // Commas separate the bytes, so 163 bytes give 162 and 25 give 24. The count runs to the end
    // of the text, so no comma may follow the padding list.
    EXPECT_EQ(std::count(s3.begin() + uiPadding, s3.end(), ','), 162);
    EXPECT_EQ(std::count(s4.begin() + uiPadding, s4.end(), ','), 24);
}

TEST(MetadataReport, ClockText)
{
    // The form is hours:minutes.seconds.milliseconds without zero padding, and hours do not wrap
    // at 24: 90061001 ms is 25 h (90000 s) + 1 min + 1 s + 1 ms.
    struct {
        unsigned long ulMs;
        const char* pszText;
    } aCases[] = {
        {0, "0:0.0.0"},
        {1234, "0:0.1.234"},
        {90061001, "25:1.1.1"},
        {3599999, "0:59.59.999"},
    };
    for (const auto& c : aCases) {
        char sz[64] = {};
        CFrameMetaData::GetClockFromMsecs(c.ulMs, sz, sizeof(sz));
        EXPECT_STREQ(sz, c.pszText);
    }
    // There is nothing to compare here; the call just has to return when given a null buffer.
    CFrameMetaData::GetClockFromMsecs(1, nullptr, 10);
}

TEST(MetadataReport, BoundsAndWideForm)
{
    auto p = Parsed(GoldenRecord(2));
    const std::string sFull = Report(*p);

    // The array is longer than the size passed, so the 'x' at index 10 reveals a write past the
    // limit. A size of 10 leaves 9 characters and the terminator, yet the result is the full
    // length, which tells a caller that the text was cut.
    char sz[20];
    memset(sz, 'x', sizeof(sz));
    EXPECT_EQ(p->ToString(sz, 10), static_cast<int32_t>(sFull.size()));
    EXPECT_EQ(std::string(sz), sFull.substr(0, 9));
    EXPECT_EQ(sz[10], 'x');
    EXPECT_EQ(p->ToString(sz, 0), static_cast<int32_t>(sFull.size()));
    EXPECT_EQ(sz[0], 'M');  // nothing written into an empty text
    // The cast picks the overload, since a bare nullptr would match the narrow and the wide form
    // alike.
    EXPECT_EQ(p->ToString(static_cast<char*>(nullptr), 10), -1);

    wchar_t wsz[12];
    wmemset(wsz, L'x', 12);
    // The size counts wide characters, not bytes, so 10 again means 9 letters and a terminator.
    EXPECT_EQ(p->ToString(wsz, 10), static_cast<int32_t>(sFull.size()));
    EXPECT_EQ(std::wstring(wsz), L"MagicNumb");
    EXPECT_EQ(wsz[10], L'x');
    EXPECT_EQ(p->ToString(static_cast<wchar_t*>(nullptr), 10), -1);
    // Bytes outside ASCII from a record text widen to '?' and do not end the text.
    p->m_szCameraSerialNumber[0] = static_cast<char>(0xE9);
    std::wstring wsFull(40000, L'\0');
    p->ToString(wsFull.data(), static_cast<unsigned int>(wsFull.size()));
    EXPECT_EQ(wcslen(wsFull.c_str()), sFull.size());
    EXPECT_NE(wsFull.find(L"CameraSerialNumber      = ?N-2020-0042\n"), std::wstring::npos);
}

TEST(MetadataReport, VersionDetailsInTheText)
{
    auto p2 = Parsed(GoldenRecord(2));
    const std::string s2 = Report(*p2);
    EXPECT_NE(s2.find("Reserved [0x12, 0xab]\n"), std::string::npos);
    EXPECT_NE(s2.find("Padding = 05, 123, 07, 200, 00, 09, 01"), std::string::npos);
    EXPECT_NE(s2.find("min S\n"), std::string::npos);
    EXPECT_NE(s2.find("min W\n"), std::string::npos);
    auto p3 = Parsed(GoldenRecord(3));
    // The encoder was given 0x12 and 0xAB for version 3 too, yet zeros are printed.
    EXPECT_NE(Report(*p3).find("Reserved [0x0, 0x0]\n"), std::string::npos);

    auto e = GoldenRecord(3);
    // A degree is 600000 units and a minute 10000, so the extra 300000 in the longitude is half a
    // degree and prints as 30.0000 min.
    e.m_uiLatitude = 0x80000000u + 600000u * 45;
    e.m_uiLongitude = 0x80000000u + 600000u * 45 + 300000;
    auto pNorth = Parsed(e);
    const std::string s = Report(*pNorth);
    EXPECT_NE(s.find("Latitude=      = 45 deg 0.0000 min N\n"), std::string::npos);
    EXPECT_NE(s.find("Longitude=     = 45 deg 30.0000 min E\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(pNorth->GetGPSLatitude(), 45.0);

    auto p1 = Parsed(GoldenRecord(1));
    // 123456 periods of 10 microseconds are 1234.56 ms; the clock text drops the fraction and does
    // not round up.
    EXPECT_NE(Report(*p1).find("ExposureTime        = 0:0.1.234, 123456 (10usec periods)\n"), std::string::npos);
}
