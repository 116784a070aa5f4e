// Frame metadata record: the binary header a camera writes in front of every raw
// frame. Decodes the three record versions, derives geometry and physical values,
// renders the text report and re-encodes the record as version 3.
#pragma once

#include "ostrix.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>

class CFrameMetaData {
public:
    static constexpr uint32_t s_uiMagic = 0x4D657461;  // "Meta"
    static constexpr uint32_t s_uiHeaderSize = 8;
    static constexpr uint32_t s_uiBinarizeSize = 384;  // version 3 record
    static constexpr uint32_t s_uiRawCopySize = 1024;
    static constexpr uint32_t s_uiPaddingV2 = 25;
    static constexpr uint32_t s_uiPaddingV3 = 163;
    static constexpr uint32_t s_uiReportSize = 32768;

    CFrameMetaData();

    void ReInitialize(bool bWithDefaults);

    // Decoding. Both return 0 on success and -1 on a short or damaged record;
    // fields decoded before the failure stay in place.
    int32_t Parse(const unsigned char* pBuffer, unsigned int uiLength);
    int32_t Parse(FILE* pFile);

    bool IsValid() const { return m_uiMagicNumber == s_uiMagic; }
    bool IsMerged() const { return !m_bHDRMode && m_uiDataPixelBitDepth == 16; }
    int32_t GetDeviceType(unsigned int& uiType) const;

    // Geometry. Every getter returns -1 for a reversed image window or a size that
    // does not fit 32 bits; a binning factor of 0 counts as 1.
    int32_t GetImageDimensions(unsigned int& uiWidth, unsigned int& uiHeight) const;
    int32_t GetFrameDimensions(unsigned int& uiWidth, unsigned int& uiHeight) const;
    int32_t GetImageSizePixels(unsigned int& uiPixels) const;
    int32_t GetFrameSizePixels(unsigned int& uiPixels) const;
    int32_t GetImageDimensionsBinned(unsigned int& uiWidth, unsigned int& uiHeight) const;
    int32_t GetFrameDimensionsBinned(unsigned int& uiWidth, unsigned int& uiHeight) const;
    int32_t GetImageSizePixelsBinned(unsigned int& uiPixels) const;
    int32_t GetFrameSizePixelsBinned(unsigned int& uiPixels) const;
    int32_t GetRefPixelsBinned(unsigned int& uiPre, unsigned int& uiPost) const;
    int32_t GetRefRowsBinned(unsigned int& uiPre, unsigned int& uiPost) const;
    int32_t GetImageSizeBytes(unsigned int& uiBytes) const;
    int32_t GetImageSizeBytes(uint64_t& ullBytes) const;
    int32_t GetPixelSize(unsigned int& uiBits) const;

    double GetLowGainValue() const;
    double GetHighGainValue() const;
    double GetSensorTemperature() const;
    double GetGPSLatitude() const;
    double GetGPSLongitude() const;

    int32_t GetCaptureDate(char* pText, unsigned int uiSize) const;
    int32_t TimeMetaToString2(char* pText, unsigned int uiSize) const;
    static int32_t GetApiString(unsigned char* pText, unsigned int uiSize);

    // Text report: the number of characters of the complete report, -1 for a null text.
    int32_t ToString(char* pText, unsigned int uiSize);
    int32_t ToString(wchar_t* pText, unsigned int uiSize);
    int32_t DoToString(char* pText, unsigned int uiSize);
    int32_t DoToString1(char* pText, unsigned int uiSize);
    int32_t DoToString2(char* pText, unsigned int uiSize);
    int32_t DoToString3(char* pText, unsigned int uiSize);
    static void GetClockFromMsecs(unsigned long ulMilliseconds, char* pText, unsigned int uiSize);

    // Encoding as version 3: 384 on success, -1 for a null or short output.
    int32_t Binarize(unsigned char* pOut, unsigned int uiSize);
    static unsigned int GetBinarizeSize() { return s_uiBinarizeSize; }
    int32_t GetRawMetaData(unsigned char* pOut, unsigned int uiSize) const;

    void SetBitsPerPixel(unsigned int uiBits);
    void SetHDRFrame(bool bHDR);
    void SetPixelEndianFormat(bool bLittleEndian);
    void SetDimensions(unsigned int uiWidth, unsigned int uiHeight);

    // Header
    uint32_t m_uiMagicNumber;
    uint32_t m_uiMetadataLength;
    uint32_t m_uiMetadataVersion;

    // Identity and time
    char m_szCameraModel[40 + 1];
    char m_szCameraSerialNumber[24 + 1];
    uint32_t m_uiFirmwareVersion;
    uint32_t m_uiCaptureYear;
    uint32_t m_uiCaptureMonth;
    uint32_t m_uiCaptureDay;
    uint64_t m_ullCaptureTime;  // version 1: 100 ns periods
    uint32_t m_uiCaptureHour;
    uint32_t m_uiCaptureMinute;
    uint32_t m_uiCaptureSecond;
    uint32_t m_uiCaptureFraction;  // nanoseconds, or milliseconds when m_bCaptureFractionMillis
    bool m_bCaptureFractionMillis;
    bool m_bCaptureTimeValid;
    char m_szCaptureTimeText[30 + 1];

    // Cooling
    int32_t m_iTemperatureSetPoint;  // tenths of a degree
    uint32_t m_uiCoolerDutyCycle;    // 0..255

    // Common block
    uint32_t m_uiSensorPixelBitDepth;
    uint32_t m_uiDataPixelBitDepth;
    uint32_t m_uiDataZeroPoint;
    uint32_t m_uiHorizontalPixels;
    uint32_t m_uiVerticalPixels;
    uint32_t m_uiExposureTime;  // 10 us periods
    int32_t m_iSensorColdTemp;  // tenths of a degree
    int32_t m_iSensorTemp;      // raw reading
    uint32_t m_uiGlobalGain;
    uint32_t m_uiLDRGain;
    uint32_t m_uiHDRGain;
    uint32_t m_uiPostRowRefPixels;
    uint32_t m_uiPreRowRefPixels;
    uint32_t m_uiControlBlock;
    bool m_bDeadPixelCorrection;
    bool m_bPixelOrderedImage;
    bool m_bHDRMode;
    bool m_bLowNoise;
    bool m_bLowDarkCurrent;
    bool m_bHorzScanDirInvert;
    bool m_bVertScanDirInvert;
    bool m_bNonRowAllignedImage;
    uint32_t m_uiHorizontalBinning;
    uint32_t m_uiVerticalBinning;
    uint32_t m_uiBlackLevelAdjust;
    uint32_t m_uiBlackLevelSun;
    int32_t m_iShutterOpenDelay;
    int32_t m_iShutterCloseDelay;
    int32_t m_iIlluminStartDelay;
    int32_t m_iIlluminStopDelay;
    uint32_t m_uiTrackingStartRow;
    uint32_t m_uiTrackingStartColumn;
    uint32_t m_uiTrackingStopRow;
    uint32_t m_uiTrackingStopColumn;
    uint32_t m_uiImageStartRow;
    uint32_t m_uiImageStartColumn;
    uint32_t m_uiImageStopRow;     // inclusive
    uint32_t m_uiImageStopColumn;  // inclusive
    uint32_t m_uiTrackingFramesPerImageFrame;
    uint32_t m_uiFrameNumber;
    uint32_t m_uiStartingExposureRow;
    uint32_t m_uiPostReferenceRows;
    uint32_t m_uiPreReferenceRows;
    uint32_t m_uiNumberOfDataChannels;

    // Versions 2 and 3
    uint32_t m_uiControlBlock2;
    bool m_bBackSideIlluminated;
    bool m_bGPSLocked;
    bool m_bSensorReadQuadrantUL;
    bool m_bSensorReadQuadrantUR;
    bool m_bSensorReadQuadrantLL;
    bool m_bSensorReadQuadrantLR;
    bool m_bGlobalReset;
    bool m_bGPSError;
    int32_t m_iBaseTemperature;
    int32_t m_iFPGATemperature;
    uint32_t m_uiControlBlockTest;
    bool m_bTestUseShiftedAveraging;
    bool m_bTestIsStackedFrame;
    bool m_bTestIsHighFrame;
    bool m_bTestIsMergedFrame;
    uint32_t m_uiTestLowGainAbsolute;   // hundredths
    uint32_t m_uiTestHighGainAbsolute;  // hundredths
    uint32_t m_uiLatitude;              // raw words
    bool m_bLatitudeNorth;
    uint32_t m_uiLatitudeDegrees;
    double m_dblLatitudeMinutes;
    uint32_t m_uiLongitude;
    bool m_bLongitudeEast;
    uint32_t m_uiLongitudeDegrees;
    double m_dblLongitudeMinutes;
    char m_szAppInfoString[12 + 1];
    char m_szLibInfoString[12 + 1];
    uint32_t m_uiHorizontalPixelSize;  // tenths
    uint32_t m_uiVerticalPixelSize;    // tenths
    int32_t m_iBlackLevelAdjustHigh;
    int32_t m_iBlackLevelSunHigh;
    bool m_bCorrelatedMultipleSample;  // version 3 only

    uint8_t m_aucReservedV1[12];
    uint8_t m_aucReservedV2[2];
    uint8_t m_aucPadding[s_uiPaddingV3];

    uint8_t m_aucRawMetaData[s_uiRawCopySize];
    uint32_t m_uiRawMetaDataSize;  // bytes held in the raw copy

private:
    double GetGainValue(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex) const;
    double GpsDegrees(uint32_t uiWord, bool bPositive) const;
    int32_t DecodeBody1(const uint8_t* pBody, uint32_t uiLength);
    int32_t DecodeBody23(const uint8_t* pBody, uint32_t uiLength, bool bVersion3);
    int32_t DecodeBody(const uint8_t* pBody, uint32_t uiLength);
    bool DecodeCaptureTimeText(const uint8_t* pText);
    void ApplyRefPixelCorrection();
    void SetControlBlockFlags();
    void SetControlBlock2Flags();
    void SetControlBlockTestFlags();
    void BuildPaddingList();
    int32_t RenderReport(char* pText, unsigned int uiSize, const char* pFormat, ...);

    // Scratch text space of the report
    char m_szReport[s_uiReportSize];
    char m_szClockExposure[64];
    char m_szClockCapture[64];
    char m_szPaddingList[8192];
};
