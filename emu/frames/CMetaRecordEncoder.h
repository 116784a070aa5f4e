// Builds the binary metadata record an emulated camera puts in front of a frame, in
// the layout of record version 1 (156 bytes), 2 (246 bytes) or 3 (384 bytes). Fields
// are set as plain values; Encode() lays them out. Any version other than 1 and 2
// uses the version 3 layout, so damaged records can be produced on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMetaRecordEncoder {
public:
    // ControlBlock bits
    static constexpr uint8_t s_ucDeadPixelCorrection = 0x80;
    static constexpr uint8_t s_ucPixelOrderedImage = 0x40;
    static constexpr uint8_t s_ucHDRMode = 0x20;
    static constexpr uint8_t s_ucLowNoise = 0x10;
    static constexpr uint8_t s_ucLowDarkCurrent = 0x08;
    static constexpr uint8_t s_ucHorzScanDirInvert = 0x04;
    static constexpr uint8_t s_ucVertScanDirInvert = 0x02;
    static constexpr uint8_t s_ucNonRowAllignedImage = 0x01;
    // ControlBlock2 bits
    static constexpr uint8_t s_ucBackSideIlluminated = 0x80;
    static constexpr uint8_t s_ucGPSLocked = 0x40;
    static constexpr uint8_t s_ucQuadrantUL = 0x20;
    static constexpr uint8_t s_ucQuadrantUR = 0x10;
    static constexpr uint8_t s_ucQuadrantLL = 0x08;
    static constexpr uint8_t s_ucQuadrantLR = 0x04;
    static constexpr uint8_t s_ucGlobalReset = 0x02;
    static constexpr uint8_t s_ucGPSError = 0x01;

    static constexpr uint32_t s_uiMagic = 0x4D657461;

    // Natural record size of a version: 156, 246 or 384.
    static uint32_t RecordSize(uint32_t uiVersion);
    // GPS word: bit 31 set for north/east, the angle in 1/600000 degree below.
    static uint32_t GpsWord(double dblDegrees);
    // Raw sensor reading of a temperature in degrees Celsius.
    static int32_t SensorTempRaw(double dblCelsius);

    // The record; its size is RecordSize(m_uiVersion).
    std::vector<uint8_t> Encode() const;

    uint32_t m_uiMagic = s_uiMagic;
    uint32_t m_uiVersion = 3;
    uint32_t m_uiLength = 0;  // 0: the natural size of the version

    std::string m_sCameraModel = "VORTAN VT4040";
    std::string m_sSerialNumber = "SN000001";
    uint32_t m_uiFirmwareVersion = 0x01020304;

    // Version 1 capture date and time of day in 100 ns periods
    uint32_t m_uiYear = 2026, m_uiMonth = 12, m_uiDay = 18;
    uint64_t m_ullTime100ns = 0;
    uint8_t m_aucReservedV1[12] = {};
    // Versions 2 and 3: the 30 characters of the capture time text
    std::string m_sCaptureTimeText = "2026-12-18 10:30:00.123456789";

    int32_t m_iTemperatureSetPoint = -100;  // tenths of a degree
    uint32_t m_uiCoolerDutyCycle = 128;

    uint32_t m_uiSensorPixelBitDepth = 12;
    uint32_t m_uiDataPixelBitDepth = 12;
    uint32_t m_uiDataZeroPoint = 0;
    uint32_t m_uiHorizontalPixels = 4096;
    uint32_t m_uiVerticalPixels = 4096;
    uint32_t m_uiExposureTime = 1000;  // 10 us periods
    int32_t m_iSensorColdTemp = -100;  // tenths of a degree
    int32_t m_iSensorTemp = 617;       // raw reading
    uint32_t m_uiGlobalGain = 0;
    uint32_t m_uiLDRGain = 0;
    uint32_t m_uiHDRGain = 0;
    uint32_t m_uiPostRowRefPixels = 0;
    uint32_t m_uiPreRowRefPixels = 0;
    uint8_t m_ucControlBlock = 0;
    uint32_t m_uiHorizontalBinning = 1;
    uint32_t m_uiVerticalBinning = 1;
    uint32_t m_uiBlackLevelAdjust = 0;
    uint32_t m_uiBlackLevelSun = 0;
    int32_t m_iShutterOpenDelay = 0;
    int32_t m_iShutterCloseDelay = 0;
    int32_t m_iIlluminStartDelay = 0;
    int32_t m_iIlluminStopDelay = 0;
    uint32_t m_uiTrackingStartRow = 0;
    uint32_t m_uiTrackingStartColumn = 0;
    uint32_t m_uiTrackingStopRow = 0;
    uint32_t m_uiTrackingStopColumn = 0;
    uint32_t m_uiImageStartRow = 0;
    uint32_t m_uiImageStartColumn = 0;
    uint32_t m_uiImageStopRow = 4095;
    uint32_t m_uiImageStopColumn = 4095;
    uint32_t m_uiTrackingFramesPerImageFrame = 0;
    uint32_t m_uiFrameNumber = 0;
    uint32_t m_uiStartingExposureRow = 0;
    uint32_t m_uiPostReferenceRows = 0;
    uint32_t m_uiPreReferenceRows = 0;
    uint32_t m_uiNumberOfDataChannels = 1;

    uint8_t m_ucControlBlock2 = 0;
    int32_t m_iBaseTemperature = 25;
    int32_t m_iFPGATemperature = 40;
    uint8_t m_aucReservedV2[2] = {};         // version 2 only
    uint8_t m_ucControlBlockTest = 0xC0;     // raw frame: not stacked, high, merged
    uint32_t m_uiTestLowGainAbsolute = 100;  // hundredths
    uint32_t m_uiTestHighGainAbsolute = 100;
    uint32_t m_uiLatitude = 0;
    uint32_t m_uiLongitude = 0;
    std::string m_sAppInfo;
    std::string m_sLibInfo;
    uint32_t m_uiHorizontalPixelSize = 90;  // tenths of a micrometre
    uint32_t m_uiVerticalPixelSize = 90;
    int32_t m_iBlackLevelAdjustHigh = 0;
    int32_t m_iBlackLevelSunHigh = 0;
    std::vector<uint8_t> m_aucPadding;         // from offset 221, cut to the version's room
    bool m_bCorrelatedMultipleSample = false;  // version 3 layout: bit 0 of byte 232
};
