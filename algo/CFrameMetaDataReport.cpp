// Text report of a decoded metadata record: one line per field, one layout per
// record version.
#include "algo/CFrameMetaData.h"

#include <cstring>
#include <iterator>

namespace {

using FReportLine = int (*)(const CFrameMetaData&, char*, size_t);

// One line of a layout: a bounded print of its format and values.
#define REPORT_LINE(format, ...)                                                                                       \
    [](const CFrameMetaData& m, char* p, size_t n) {                                                                   \
        (void)m;                                                                                                       \
        return snprintf(p, n, format "\n" __VA_OPT__(, ) __VA_ARGS__);                                                 \
    }

// Returns string literals, which live for the whole program, so a layout line can hand the pointer
// straight to a %s without a buffer or any ownership.
const char* TF(bool b)
{
    return b ? "TRUE" : "FALSE";
}

// Prints the lines one after another into a text of uiSize bytes, keeping it
// terminated; returns the length of the complete report.
int32_t RenderLines(const CFrameMetaData& m, char* pText, unsigned int uiSize, const FReportLine* pLines,
                    size_t uiCount)
{
    // Zeroing the whole text first leaves it terminated even if no line prints, and removes
    // whatever an earlier, longer text left behind the new one. The pointer must not be null here;
    // the layout methods check that before they call.
    memset(pText, 0, uiSize);
    // Index of the last byte, which is kept for the terminator. The test for 0 is needed because
    // the subtraction is unsigned and would wrap to a huge limit.
    const size_t uiLimit = uiSize > 0 ? uiSize - 1 : 0;
    size_t uiTotal = 0;
    for (size_t i = 0; i < uiCount; ++i) {
        // The write position follows the total only while it is inside the text, then stays on the
        // last byte. With uiSize 10 the limit is 9: a first line of 6 characters puts the second
        // at 6 with room for 4, so 3 characters and the terminator fit. If that line was 8 long,
        // the total is 14 and the third line gets position 9 with room 1, which holds just a
        // terminator.
        const size_t uiPos = uiTotal < uiLimit ? uiTotal : uiLimit;
        // The room counts the terminator, as snprintf expects, hence the + 1. It is 0 only for a
        // text of size 0; the line function then gets a null pointer, which snprintf accepts
        // together with size 0, and merely measures.
        const size_t uiRoom = uiSize > 0 ? uiLimit - uiPos + 1 : 0;
        // snprintf returns the length the line would have had without a size limit. That is why
        // lines are still run after the text is full: their lengths are needed for the total.
        const int iLine = pLines[i](m, uiRoom ? pText + uiPos : nullptr, uiRoom);
        // A negative result means the line could not be formatted. It adds nothing, so the next
        // line is written over the same position and the total does not shrink.
        if (iLine > 0)
            uiTotal += static_cast<size_t>(iLine);
    }
    // The terminator is not counted and the total may exceed what was stored. A result of uiSize
    // or more tells the caller that the report was cut; a text of result + 1 bytes holds it
    // completely.
    return static_cast<int32_t>(uiTotal);
}

}  // namespace

// Not const, because rendering refills the clock and padding scratch texts in the object. Two
// threads must therefore not render the same object at the same time, even into separate outputs.
int32_t CFrameMetaData::ToString(char* pText, unsigned int uiSize)
{
    return pText ? DoToString(pText, uiSize) : -1;
}

// Renders the narrow report into the member scratch text, then widens it byte by byte. Here uiSize
// counts wide characters, not bytes, so a caller passing sizeof of a wchar_t array would overstate
// the room.
int32_t CFrameMetaData::ToString(wchar_t* pText, unsigned int uiSize)
{
    if (!pText)
        return -1;
    // The layouts read the clock and padding texts but not m_szReport, so the report can be
    // written there without overwriting its own sources. The scratch text holds at most 32767
    // characters plus the terminator.
    const int32_t iResult = DoToString(m_szReport, sizeof(m_szReport));
    // With uiSize 0 the output is left untouched and only the length is returned.
    if (iResult >= 0 && uiSize > 0) {
        // The zero fill also supplies the terminator: the copy loop stops one element before the
        // end, so the last element stays 0 when the report is longer than the output.
        wmemset(pText, 0, uiSize);
        // The report's own text is ASCII, widened one to one whatever the locale;
        // other bytes (from record texts) become '?' instead of ending the text.
        for (unsigned int i = 0; i + 1 < uiSize && m_szReport[i]; ++i) {
            // Plain char may be signed. Without this cast a byte such as 0xB0 could become
            // negative, pass the test below 0x80 and be widened to a wrong character.
            const unsigned char uc = static_cast<unsigned char>(m_szReport[i]);
            // 0x41 becomes L'A' and 0xB0 becomes '?'. One wide character is produced per byte, so
            // a two-byte UTF-8 character in a camera model shows as two question marks and
            // positions still match the narrow report.
            pText[i] = uc < 0x80 ? static_cast<wchar_t>(uc) : L'?';
        }
    }
    // This is the length of the complete narrow report, not the number of wide characters copied.
    // It can be larger than the output when uiSize is small.
    return iResult;
}

// Prepares the derived texts first and then picks the layout, because the layout lines only read
// m_szClockExposure, m_szClockCapture and m_szPaddingList. Calling DoToString1, DoToString2 or
// DoToString3 directly prints whatever those scratch texts held from an earlier call.
int32_t CFrameMetaData::DoToString(char* pText, unsigned int uiSize)
{
    if (!pText)
        return -1;
    // The exposure counts 10 us periods, so 100 of them make a millisecond and the rest is
    // dropped: 12345 periods give 123 ms, shown as 0:0.0.123. The layouts print the raw count next
    // to the clock, which keeps the lost digits.
    GetClockFromMsecs(m_uiExposureTime / 100, m_szClockExposure, sizeof(m_szClockExposure));
    switch (m_uiMetadataVersion) {
    case 1:
        // The time counts 100 ns periods, 10000 to a millisecond: 36000000000 periods are 3600000
        // ms, shown as 1:0.0.0. The division is done in 64 bits before the cast, since unsigned
        // long has only 32 bits on some platforms; the milliseconds of a day, 86400000, fit
        // easily.
        GetClockFromMsecs(static_cast<unsigned long>(m_ullCaptureTime / 10000), m_szClockCapture,
                          sizeof(m_szClockCapture));
        return DoToString1(pText, uiSize);
    case 2:
        // This version takes its capture time from the date and time fields through
        // TimeMetaToString2, not from m_ullCaptureTime. It shares the scratch text with the
        // version 1 branch, so the text must be refilled on each render.
        TimeMetaToString2(m_szClockCapture, sizeof(m_szClockCapture));
        // Needed before the layout runs, as its last line prints the finished list. The version 1
        // layout has no padding line, so that branch skips the step.
        BuildPaddingList();
        return DoToString2(pText, uiSize);
    // Takes version 3 and also any value other than 1 and 2, so a record with an unknown version
    // still yields a report.
    default:
        TimeMetaToString2(m_szClockCapture, sizeof(m_szClockCapture));
        BuildPaddingList();
        return DoToString3(pText, uiSize);
    }
}

// Splits milliseconds into hours:minutes.seconds.milliseconds by repeated division. The parts are
// not zero padded and the hours do not wrap at 24. Example: 3723004 ms is 1 hour with 123004 left,
// then 2 minutes with 3004 left, giving 1:2.3.4, where the final 4 means 4 ms and not four tenths.
// A null text is ignored.
void CFrameMetaData::GetClockFromMsecs(unsigned long ulMilliseconds, char* pText, unsigned int uiSize)
{
    if (!pText)
        return;
    const unsigned long ulHours = ulMilliseconds / 3600000;
    unsigned long ulRest = ulMilliseconds % 3600000;
    const unsigned long ulMinutes = ulRest / 60000;
    ulRest %= 60000;
    // The bounded print cuts the text if it does not fit. The 64 byte scratch texts are ample:
    // even the largest 64-bit input has 13 digits of hours, followed by at most 10 more
    // characters.
    snprintf(pText, uiSize, "%lu:%lu.%lu.%lu", ulHours, ulMinutes, ulRest / 1000, ulRest % 1000);
}

// Turns the padding bytes into one comma separated decimal text, so that the layout can print them
// with a single %s.
void CFrameMetaData::BuildPaddingList()
{
    // Only version 3 lists 163 bytes; other versions list the first 25. Both counts stay within
    // m_aucPadding, which is sized for version 3.
    const uint32_t uiCount = m_uiMetadataVersion == 3 ? s_uiPaddingV3 : s_uiPaddingV2;
    memset(m_szPaddingList, 0, sizeof(m_szPaddingList));
    size_t uiPos = 0;
    for (uint32_t i = 0; i < uiCount; ++i) {
        // The first entry has no separator. %02d sets a minimum of two digits, not a maximum, so
        // the bytes 0, 7 and 255 come out as 00, 07, 255.
        const int iLength = snprintf(m_szPaddingList + uiPos, sizeof(m_szPaddingList) - uiPos,
                                     i == 0 ? "%02d" : ", %02d", m_aucPadding[i]);
        // A result equal to the remaining room already means a cut entry, because the terminator
        // needs a byte too. Stopping before uiPos moves keeps the subtraction from wrapping. At
        // 163 entries the text needs at most 3 + 162 * 5 = 813 characters, so this only matters if
        // the counts grow or the scratch text shrinks.
        if (iLength < 0 || static_cast<size_t>(iLength) >= sizeof(m_szPaddingList) - uiPos)
            break;  // scratch space exhausted
        // The terminator is not counted, so the next entry overwrites it and the list stays one
        // continuous string.
        uiPos += static_cast<size_t>(iLength);
    }
}

// Version 1 layout. It relies on DoToString having filled both clock texts and returns the
// complete length even if the text was cut.
int32_t CFrameMetaData::DoToString1(char* pText, unsigned int uiSize)
{
    if (!pText)
        return -1;
    // Built once and shared by all objects, which works because the lines capture nothing and
    // receive the record as m. Table order is print order. DummyPixelsPerRow and UnusedByte print
    // the post and pre row reference pixel fields, which the version 3 layout labels as such.
    static const FReportLine s_aLines[] = {
        REPORT_LINE("MagicNumber         = 0x%x", m.m_uiMagicNumber),
        REPORT_LINE("MetadataLength      = %d", m.m_uiMetadataLength),
        REPORT_LINE("MetadataVersion     = %d", m.m_uiMetadataVersion),
        REPORT_LINE("CameraModel         = %s", m.m_szCameraModel),
        REPORT_LINE("CameraSerialNumber  = %s", m.m_szCameraSerialNumber),
        REPORT_LINE("CaptureYear         = %d", m.m_uiCaptureYear),
        REPORT_LINE("CaptureMonth        = %d", m.m_uiCaptureMonth),
        REPORT_LINE("CaptureDay          = %d", m.m_uiCaptureDay),
        REPORT_LINE("CaptureTime         = %s, %llu (100nsec periods)", m.m_szClockCapture,
                    static_cast<unsigned long long>(m.m_ullCaptureTime)),
        REPORT_LINE("SensorPixelBitDepth = %d", m.m_uiSensorPixelBitDepth),
        REPORT_LINE("DataPixelBitDepth   = %d", m.m_uiDataPixelBitDepth),
        REPORT_LINE("DataZeroPoint       = %d", m.m_uiDataZeroPoint),
        REPORT_LINE("HorizontalPixels    = %d", m.m_uiHorizontalPixels),
        REPORT_LINE("VerticalPixels      = %d", m.m_uiVerticalPixels),
        REPORT_LINE("ExposureTime        = %s, %d (10usec periods)", m.m_szClockExposure, m.m_uiExposureTime),
        REPORT_LINE("SensorColdTemp      = %f", m.m_iSensorColdTemp / 10.0),
        REPORT_LINE("SensorTemp          = %f", m.GetSensorTemperature()),
        REPORT_LINE("GlobalGain          = %d", m.m_uiGlobalGain),
        REPORT_LINE("LDRGain             = %d", m.m_uiLDRGain),
        REPORT_LINE("HDRGain             = %d", m.m_uiHDRGain),
        REPORT_LINE("DummyPixelsPerRow   = %d", m.m_uiPostRowRefPixels),
        REPORT_LINE("UnusedByte          = %d", m.m_uiPreRowRefPixels),
        REPORT_LINE("ControlBlock        = %d", m.m_uiControlBlock),
        REPORT_LINE("DeadPixelCorrection = %s", TF(m.m_bDeadPixelCorrection)),
        REPORT_LINE("PixelOrderedImage   = %s", TF(m.m_bPixelOrderedImage)),
        REPORT_LINE("HDRMode             = %s", TF(m.m_bHDRMode)),
        REPORT_LINE("LowNoise            = %s", TF(m.m_bLowNoise)),
        REPORT_LINE("LowDarkCurrent      = %s", TF(m.m_bLowDarkCurrent)),
        REPORT_LINE("HorzScanDirInvert   = %s", TF(m.m_bHorzScanDirInvert)),
        REPORT_LINE("VertScanDirInvert   = %s", TF(m.m_bVertScanDirInvert)),
        REPORT_LINE("NonRowAllignedImage = %s", TF(m.m_bNonRowAllignedImage)),
        REPORT_LINE("HorizontalBinning   = %d", m.m_uiHorizontalBinning),
        REPORT_LINE("VerticalBinning     = %d", m.m_uiVerticalBinning),
        REPORT_LINE("BlackLevelAdjust    = %d", m.m_uiBlackLevelAdjust),
        REPORT_LINE("BlackLevelSun       = %d", m.m_uiBlackLevelSun),
        REPORT_LINE("ShutterOpenDelay    = %d", m.m_iShutterOpenDelay),
        REPORT_LINE("ShutterCloseDelay   = %d", m.m_iShutterCloseDelay),
        REPORT_LINE("IlluminStartDelay   = %d", m.m_iIlluminStartDelay),
        REPORT_LINE("IlluminStopDelay    = %d", m.m_iIlluminStopDelay),
        REPORT_LINE("TrackingStartRow    = %d", m.m_uiTrackingStartRow),
        REPORT_LINE("TrackingStartColumn = %d", m.m_uiTrackingStartColumn),
        REPORT_LINE("TrackingStopRow     = %d", m.m_uiTrackingStopRow),
        REPORT_LINE("TrackingStopColumn  = %d", m.m_uiTrackingStopColumn),
        REPORT_LINE("ImageStartRow       = %d", m.m_uiImageStartRow),
        REPORT_LINE("ImageStartColumn    = %d", m.m_uiImageStartColumn),
        REPORT_LINE("ImageStopRow        = %d", m.m_uiImageStopRow),
        REPORT_LINE("ImageStopColumn     = %d", m.m_uiImageStopColumn),
        REPORT_LINE("TrackingFramesPerImageFrame = %d", m.m_uiTrackingFramesPerImageFrame),
        REPORT_LINE("FrameNumber         = %d", m.m_uiFrameNumber),
        REPORT_LINE("StartingExposureRow = %d", m.m_uiStartingExposureRow),
        REPORT_LINE("Pre Reference Rows        = %d", m.m_uiPreReferenceRows),
        REPORT_LINE("Post Reference Rows       = %d", m.m_uiPostReferenceRows),
        REPORT_LINE("NumberOfDataChannels = %d", m.m_uiNumberOfDataChannels),
        REPORT_LINE("FirmwareVersion     = 0x%x", m.m_uiFirmwareVersion),
    };
    // Taking the count from the table itself means lines can be added or removed without changing
    // anything else.
    return RenderLines(*this, pText, uiSize, s_aLines, std::size(s_aLines));
}

int32_t CFrameMetaData::DoToString2(char* pText, unsigned int uiSize)
{
    // The layout methods are public and can be called without DoToString, and RenderLines writes
    // through the pointer unchecked, so each of them tests for null itself.
    if (!pText)
        return -1;
    // Scaled fields are converted while printing and stay raw in the record. A set point of -250
    // tenths prints as -25.0, a duty cycle of 128 out of 255 as 50.2 percent, a gain of 152
    // hundredths as 1.520, and a pixel size of 65 as 6.5 (0x41). An entry with an empty format
    // prints a blank line, since the macro adds the line break.
    static const FReportLine s_aLines[] = {
        REPORT_LINE("MagicNumber             = 0x%x", m.m_uiMagicNumber),
        REPORT_LINE("MetadataLength          = %d", m.m_uiMetadataLength),
        REPORT_LINE("MetadataVersion         = %d", m.m_uiMetadataVersion),
        REPORT_LINE("CameraModel             = %s", m.m_szCameraModel),
        REPORT_LINE("CameraSerialNumber      = %s", m.m_szCameraSerialNumber),
        REPORT_LINE("FirmwareVersion         = 0x%x", m.m_uiFirmwareVersion),
        REPORT_LINE("Temperature Set Point   = %.1f", m.m_iTemperatureSetPoint / 10.0),
        REPORT_LINE("Cooler Duty Cycle       = %.1f", m.m_uiCoolerDutyCycle / 2.55),
        REPORT_LINE("Sensor Pixel Bit Depth  = %d", m.m_uiSensorPixelBitDepth),
        REPORT_LINE("Data Pixel Bit Depth    = %d", m.m_uiDataPixelBitDepth),
        REPORT_LINE("Data Zero Point         = %d", m.m_uiDataZeroPoint),
        REPORT_LINE("Horizontal Pixels       = %d", m.m_uiHorizontalPixels),
        REPORT_LINE("Vertical Pixels         = %d", m.m_uiVerticalPixels),
        REPORT_LINE("Exposure Time           = %s, %d (10usec periods)", m.m_szClockExposure, m.m_uiExposureTime),
        REPORT_LINE("Sensor Cold Temp        = %f", m.m_iSensorColdTemp / 10.0),
        REPORT_LINE("Sensor Temp             = %f", m.GetSensorTemperature()),
        REPORT_LINE("Global Gain             = %d", m.m_uiGlobalGain),
        REPORT_LINE("LDR Gain                = %d", m.m_uiLDRGain),
        REPORT_LINE("HDR Gain                = %d", m.m_uiHDRGain),
        REPORT_LINE("Dummy Pixels Per Row    = %d", m.m_uiPostRowRefPixels),
        REPORT_LINE("UnusedByte              = %d", m.m_uiPreRowRefPixels),
        REPORT_LINE("Control Block           = %d", m.m_uiControlBlock),
        REPORT_LINE("  DeadPixel Correction    = %s", TF(m.m_bDeadPixelCorrection)),
        REPORT_LINE("  Pixel Ordered Image     = %s", TF(m.m_bPixelOrderedImage)),
        REPORT_LINE("  HDR Mode                = %s", TF(m.m_bHDRMode)),
        REPORT_LINE("  Low Noise               = %s", TF(m.m_bLowNoise)),
        REPORT_LINE("  Low Dark Current        = %s", TF(m.m_bLowDarkCurrent)),
        REPORT_LINE("  Horz Scan Dir Invert    = %s", TF(m.m_bHorzScanDirInvert)),
        REPORT_LINE("  Vert Scan Dir Invert    = %s", TF(m.m_bVertScanDirInvert)),
        REPORT_LINE("  Non Row Alligned Image  = %s", TF(m.m_bNonRowAllignedImage)),
        REPORT_LINE("Horizontal Binning      = %d", m.m_uiHorizontalBinning),
        REPORT_LINE("Vertical Binning        = %d", m.m_uiVerticalBinning),
        REPORT_LINE("BlackLevel Adjust       = %d", m.m_uiBlackLevelAdjust),
        REPORT_LINE("Black Level Sun         = %d", m.m_uiBlackLevelSun),
        REPORT_LINE("Shutter Open Delay      = %d", m.m_iShutterOpenDelay),
        REPORT_LINE("Shutter Close Delay     = %d", m.m_iShutterCloseDelay),
        REPORT_LINE("Illumin Start Delay     = %d", m.m_iIlluminStartDelay),
        REPORT_LINE("Illumin Stop Delay      = %d", m.m_iIlluminStopDelay),
        REPORT_LINE("Tracking Start Row      = %d", m.m_uiTrackingStartRow),
        REPORT_LINE("Tracking Start Column   = %d", m.m_uiTrackingStartColumn),
        REPORT_LINE("Tracking Stop Row       = %d", m.m_uiTrackingStopRow),
        REPORT_LINE("Tracking Stop Column    = %d", m.m_uiTrackingStopColumn),
        REPORT_LINE("Image Start Row         = %d", m.m_uiImageStartRow),
        REPORT_LINE("Image Start Column      = %d", m.m_uiImageStartColumn),
        REPORT_LINE("Image Stop Row          = %d", m.m_uiImageStopRow),
        REPORT_LINE("Image StopC olumn       = %d", m.m_uiImageStopColumn),
        REPORT_LINE("Tracking Frames Per Image Frame = %d", m.m_uiTrackingFramesPerImageFrame),
        REPORT_LINE("Frame Number            = %d", m.m_uiFrameNumber),
        REPORT_LINE("Starting Exposure Row   = %d", m.m_uiStartingExposureRow),
        REPORT_LINE("Pre Reference Rows      = %d", m.m_uiPreReferenceRows),
        REPORT_LINE("Post Reference Rows     = %d", m.m_uiPostReferenceRows),
        REPORT_LINE("Number Of Data Channels = %d", m.m_uiNumberOfDataChannels),
        REPORT_LINE(""),
        REPORT_LINE("Control Block 2         = %d (0x%x)", m.m_uiControlBlock2, m.m_uiControlBlock2),
        REPORT_LINE("  Back Side Illuminated   = %s", TF(m.m_bBackSideIlluminated)),
        REPORT_LINE("  GPS Locked              = %s", TF(m.m_bGPSLocked)),
        REPORT_LINE("  Sensor Read Quadrant UL = %s", TF(m.m_bSensorReadQuadrantUL)),
        REPORT_LINE("  Sensor Read Quadrant UR = %s", TF(m.m_bSensorReadQuadrantUR)),
        REPORT_LINE("  Sensor Read Quadrant LL = %s", TF(m.m_bSensorReadQuadrantLL)),
        REPORT_LINE("  Sensor Read Quadrant LR = %s", TF(m.m_bSensorReadQuadrantLR)),
        REPORT_LINE(""),
        REPORT_LINE("Base Temperature        = %d", m.m_iBaseTemperature),
        REPORT_LINE("FPGA Temperature        = %d", m.m_iFPGATemperature),
        REPORT_LINE("Reserved [0x%x, 0x%x]", m.m_aucReservedV2[0], m.m_aucReservedV2[1]),
        REPORT_LINE(""),
        REPORT_LINE("Control Block Test         = 0x%x", m.m_uiControlBlockTest),
        REPORT_LINE(" Test Use Shifted Averaging = %s", TF(m.m_bTestUseShiftedAveraging)),
        REPORT_LINE(" Test Is Stacked Frame      = %s", TF(m.m_bTestIsStackedFrame)),
        REPORT_LINE(" Test Is High Frame         = %s", TF(m.m_bTestIsHighFrame)),
        REPORT_LINE(" Test Is Merged Frame       = %s", TF(m.m_bTestIsMergedFrame)),
        REPORT_LINE(""),
        REPORT_LINE("Test Low Gain Absolute  = %.3f", m.m_uiTestLowGainAbsolute / 100.0),
        REPORT_LINE("Test High Gain Absolute = %.3f", m.m_uiTestHighGainAbsolute / 100.0),
        REPORT_LINE("Capture Time   = %s", m.m_szClockCapture),
        REPORT_LINE("Latitude=      = %d deg %.4f min %s", m.m_uiLatitudeDegrees, m.m_dblLatitudeMinutes,
                    m.m_bLatitudeNorth ? "N" : "S"),
        REPORT_LINE("Longitude=     = %d deg %.4f min %s", m.m_uiLongitudeDegrees, m.m_dblLongitudeMinutes,
                    m.m_bLongitudeEast ? "E" : "W"),
        REPORT_LINE(""),
        REPORT_LINE("App Info String = %s", m.m_szAppInfoString),
        REPORT_LINE("Lib Info String = %s", m.m_szLibInfoString),
        REPORT_LINE(""),
        REPORT_LINE("Horizontal Pixel Size    = %.1f (0x%x)", m.m_uiHorizontalPixelSize / 10.0,
                    m.m_uiHorizontalPixelSize),
        REPORT_LINE("Vertical Pixel Size      = %.1f (0x%x)", m.m_uiVerticalPixelSize / 10.0, m.m_uiVerticalPixelSize),
        REPORT_LINE("Black Level Adjust High  = %d (0x%x)", m.m_iBlackLevelAdjustHigh, m.m_iBlackLevelAdjustHigh),
        REPORT_LINE("Black Level Sun High     = %d (0x%x)", m.m_iBlackLevelSunHigh, m.m_iBlackLevelSunHigh),
        REPORT_LINE(""),
        REPORT_LINE("Padding = %s", m.m_szPaddingList),
    };
    return RenderLines(*this, pText, uiSize, s_aLines, std::size(s_aLines));
}

// Layout for version 3 and for unknown versions. It is a separate table rather than an extension
// of version 2, because labels, indentation and the order of some lines differ; a field shown in
// both has to be changed in both.
int32_t CFrameMetaData::DoToString3(char* pText, unsigned int uiSize)
{
    if (!pText)
        return -1;
    // Compared with version 2 this adds the correlated multiple sample, GPS error and global reset
    // flags, lists the control block 2 flags in the opposite order and has no blank line before
    // the padding. The Reserved line prints constant zeros here and does not read m_aucReservedV2.
    static const FReportLine s_aLines[] = {
        REPORT_LINE("MagicNumber             = 0x%x", m.m_uiMagicNumber),
        REPORT_LINE("MetadataLength          = %d", m.m_uiMetadataLength),
        REPORT_LINE("MetadataVersion         = %d", m.m_uiMetadataVersion),
        REPORT_LINE("CameraModel             = %s", m.m_szCameraModel),
        REPORT_LINE("CameraSerialNumber      = %s", m.m_szCameraSerialNumber),
        REPORT_LINE("FirmwareVersion         = 0x%x", m.m_uiFirmwareVersion),
        REPORT_LINE("Temperature Set Point   = %.1f", m.m_iTemperatureSetPoint / 10.0),
        REPORT_LINE("Cooler Duty Cycle       = %.1f", m.m_uiCoolerDutyCycle / 2.55),
        REPORT_LINE("Sensor Pixel Bit Depth  = %d", m.m_uiSensorPixelBitDepth),
        REPORT_LINE("Data Pixel Bit Depth    = %d", m.m_uiDataPixelBitDepth),
        REPORT_LINE("Data Zero Point         = %d", m.m_uiDataZeroPoint),
        REPORT_LINE("Horizontal Pixels       = %d", m.m_uiHorizontalPixels),
        REPORT_LINE("Vertical Pixels         = %d", m.m_uiVerticalPixels),
        REPORT_LINE("Exposure Time           = %s, %d (10usec periods)", m.m_szClockExposure, m.m_uiExposureTime),
        REPORT_LINE("Sensor Cold Temp        = %f", m.m_iSensorColdTemp / 10.0),
        REPORT_LINE("Sensor Temp             = %f", m.GetSensorTemperature()),
        REPORT_LINE("Global Gain             = %d", m.m_uiGlobalGain),
        REPORT_LINE("LDR Gain                = %d", m.m_uiLDRGain),
        REPORT_LINE("HDR Gain                = %d", m.m_uiHDRGain),
        REPORT_LINE("PostRowRefPixels        = %d", m.m_uiPostRowRefPixels),
        REPORT_LINE("PreRowRefPixels         = %d", m.m_uiPreRowRefPixels),
        REPORT_LINE("Control Block           = %d", m.m_uiControlBlock),
        REPORT_LINE("    DeadPixel Correction   = %s", TF(m.m_bDeadPixelCorrection)),
        REPORT_LINE("    Pixel Ordered Image    = %s", TF(m.m_bPixelOrderedImage)),
        REPORT_LINE("    HDR Mode               = %s", TF(m.m_bHDRMode)),
        REPORT_LINE("    Low Noise              = %s", TF(m.m_bLowNoise)),
        REPORT_LINE("    Low Dark Current       = %s", TF(m.m_bLowDarkCurrent)),
        REPORT_LINE("    Horz Scan Dir Invert   = %s", TF(m.m_bHorzScanDirInvert)),
        REPORT_LINE("    Vert Scan Dir Invert   = %s", TF(m.m_bVertScanDirInvert)),
        REPORT_LINE("    Non Row Alligned Image = %s", TF(m.m_bNonRowAllignedImage)),
        REPORT_LINE("Correlated Multiple Sample = %s", TF(m.m_bCorrelatedMultipleSample)),
        REPORT_LINE("Horizontal Binning         = %d", m.m_uiHorizontalBinning),
        REPORT_LINE("Vertical Binning           = %d", m.m_uiVerticalBinning),
        REPORT_LINE("BlackLevel Adjust          = %d", m.m_uiBlackLevelAdjust),
        REPORT_LINE("Black Level Sun            = %d", m.m_uiBlackLevelSun),
        REPORT_LINE("Shutter Open Delay         = %d", m.m_iShutterOpenDelay),
        REPORT_LINE("Shutter Close Delay        = %d", m.m_iShutterCloseDelay),
        REPORT_LINE("Illumin Start Delay        = %d", m.m_iIlluminStartDelay),
        REPORT_LINE("Illumin Stop Delay         = %d", m.m_iIlluminStopDelay),
        REPORT_LINE("Tracking Start Row         = %d", m.m_uiTrackingStartRow),
        REPORT_LINE("Tracking Start Column      = %d", m.m_uiTrackingStartColumn),
        REPORT_LINE("Tracking Stop Row          = %d", m.m_uiTrackingStopRow),
        REPORT_LINE("Tracking Stop Column       = %d", m.m_uiTrackingStopColumn),
        REPORT_LINE("Image Start Row            = %d", m.m_uiImageStartRow),
        REPORT_LINE("Image Start Column         = %d", m.m_uiImageStartColumn),
        REPORT_LINE("Image Stop Row             = %d", m.m_uiImageStopRow),
        REPORT_LINE("Image StopC olumn          = %d", m.m_uiImageStopColumn),
        REPORT_LINE("Tracking Frames Per Image Frame = %d", m.m_uiTrackingFramesPerImageFrame),
        REPORT_LINE("Frame Number               = %d", m.m_uiFrameNumber),
        REPORT_LINE("Starting Exposure Row      = %d", m.m_uiStartingExposureRow),
        REPORT_LINE("Pre Reference Rows         = %d", m.m_uiPreReferenceRows),
        REPORT_LINE("Post Reference Rows        = %d", m.m_uiPostReferenceRows),
        REPORT_LINE("Number Of Data Channels    = %d", m.m_uiNumberOfDataChannels),
        REPORT_LINE(""),
        REPORT_LINE("Control Block 2         = %d (0x%x)", m.m_uiControlBlock2, m.m_uiControlBlock2),
        REPORT_LINE("    GPS Error               = %s", TF(m.m_bGPSError)),
        REPORT_LINE("    Global Reset            = %s", TF(m.m_bGlobalReset)),
        REPORT_LINE("    Sensor Read Quadrant LR = %s", TF(m.m_bSensorReadQuadrantLR)),
        REPORT_LINE("    Sensor Read Quadrant LL = %s", TF(m.m_bSensorReadQuadrantLL)),
        REPORT_LINE("    Sensor Read Quadrant UR = %s", TF(m.m_bSensorReadQuadrantUR)),
        REPORT_LINE("    Sensor Read Quadrant UL = %s", TF(m.m_bSensorReadQuadrantUL)),
        REPORT_LINE("    GPS Locked              = %s", TF(m.m_bGPSLocked)),
        REPORT_LINE("    Back Side Illuminated   = %s", TF(m.m_bBackSideIlluminated)),
        REPORT_LINE(""),
        REPORT_LINE("Base Temperature        = %d", m.m_iBaseTemperature),
        REPORT_LINE("FPGA Temperature        = %d", m.m_iFPGATemperature),
        REPORT_LINE("Reserved [0x%x, 0x%x]", 0, 0),
        REPORT_LINE(""),
        REPORT_LINE("Control Block Test         = 0x%x", m.m_uiControlBlockTest),
        REPORT_LINE("    Test Use Shifted Averaging = %s", TF(m.m_bTestUseShiftedAveraging)),
        REPORT_LINE("    Test Is Stacked Frame      = %s", TF(m.m_bTestIsStackedFrame)),
        REPORT_LINE("    Test Is High Frame         = %s", TF(m.m_bTestIsHighFrame)),
        REPORT_LINE("    Test Is Merged Frame       = %s", TF(m.m_bTestIsMergedFrame)),
        REPORT_LINE(""),
        REPORT_LINE("Test Low Gain Absolute  = %.3f", m.m_uiTestLowGainAbsolute / 100.0),
        REPORT_LINE("Test High Gain Absolute = %.3f", m.m_uiTestHighGainAbsolute / 100.0),
        REPORT_LINE("Capture Time   = %s", m.m_szClockCapture),
        REPORT_LINE("Latitude=      = %d deg %.4f min %s", m.m_uiLatitudeDegrees, m.m_dblLatitudeMinutes,
                    m.m_bLatitudeNorth ? "N" : "S"),
        REPORT_LINE("Longitude=     = %d deg %.4f min %s", m.m_uiLongitudeDegrees, m.m_dblLongitudeMinutes,
                    m.m_bLongitudeEast ? "E" : "W"),
        REPORT_LINE(""),
        REPORT_LINE("App Info String = %s", m.m_szAppInfoString),
        REPORT_LINE("Lib Info String = %s", m.m_szLibInfoString),
        REPORT_LINE(""),
        REPORT_LINE("Horizontal Pixel Size    = %.1f (0x%x)", m.m_uiHorizontalPixelSize / 10.0,
                    m.m_uiHorizontalPixelSize),
        REPORT_LINE("Vertical Pixel Size      = %.1f (0x%x)", m.m_uiVerticalPixelSize / 10.0, m.m_uiVerticalPixelSize),
        REPORT_LINE("Black Level Adjust High  = %d (0x%x)", m.m_iBlackLevelAdjustHigh, m.m_iBlackLevelAdjustHigh),
        REPORT_LINE("Black Level Sun High     = %d (0x%x)", m.m_iBlackLevelSunHigh, m.m_iBlackLevelSunHigh),
        REPORT_LINE("Padding = %s", m.m_szPaddingList),
    };
    // A caller can size its text in two passes: a non-null pointer with size 0 returns the length
    // without writing, and a second call with that length + 1 receives the whole report, provided
    // the record does not change in between.
    return RenderLines(*this, pText, uiSize, s_aLines, std::size(s_aLines));
}
