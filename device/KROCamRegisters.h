// The camera's register map: every register number and bit field the device
// and the API use, by name. FPGA registers (device 0x31 on the command
// channel, 256 words of 32 bits), the 8051 controller's 8-bit registers, the
// FTM controller's 16-bit registers and the IMX183 sensor registers behind the
// FPGA's sensor port, and the host adapter registers the device touches.
//
// A register number or bit is written here and nowhere else. A field is
// {register, shift, width}, so its mask, position and range come from one
// place; a whole-word register is a plain number.
#pragma once

#include <cstdint>

struct SRegField {
    uint32_t uiReg;
    uint32_t uiShift;
    uint32_t uiWidth;

    constexpr uint32_t Mask() const { return (uiWidth >= 32 ? ~0u : (1u << uiWidth) - 1u) << uiShift; }
    // The largest value the field holds.
    constexpr uint32_t Max() const { return Mask() >> uiShift; }
    constexpr bool Fits(uint64_t uiValue) const { return uiValue <= Max(); }
    // The field's value in a register word.
    constexpr uint32_t Get(uint32_t uiWord) const { return (uiWord & Mask()) >> uiShift; }
    constexpr bool IsSet(uint32_t uiWord) const { return (uiWord & Mask()) != 0; }
    // uiValue moved into place and cut to the field: for values that are
    // known to fit, or whose cut the camera defines.
    constexpr uint32_t Place(uint32_t uiValue) const { return (uiValue << uiShift) & Mask(); }
    // uiValue into its place in ruiWord; false, with ruiWord unchanged, when
    // it does not fit the field.
    constexpr bool Put(uint64_t uiValue, uint32_t& ruiWord) const
    {
        if (!Fits(uiValue))
            return false;
        ruiWord = (ruiWord & ~Mask()) | Place(static_cast<uint32_t>(uiValue));
        return true;
    }
};

namespace FpgaReg {

constexpr uint32_t kDeviceId = 0x31;
constexpr uint32_t kCount = 256;
// Command bytes of a register read and write: 2 x device id (+ 1 to read).
constexpr uint8_t kReadCommand = 2 * kDeviceId + 1;
constexpr uint8_t kWriteCommand = 2 * kDeviceId;

constexpr SRegField Bit(uint32_t uiReg, uint32_t uiBit)
{
    return {uiReg, uiBit, 1};
}

// ---- Identity --------------------------------------------------------------
constexpr uint32_t kFpgaVersion = 0;
// Second version word of the GSENSE2020 and GSENSE6060; also the read-back
// register of the FTM controller.
constexpr uint32_t kFpgaVersion2 = 115;

// ---- Black level and black sun adjust --------------------------------------
constexpr SRegField kBlackSunCoarse = {4, 7, 6};
constexpr SRegField kBlackSunCoarse2 = {165, 7, 6};  // second channel
constexpr SRegField kBlackSun = {5, 0, 6};
// GSENSE400: one 14-bit value split over two registers.
constexpr SRegField kBlackLevel400Low = {5, 24, 8};
constexpr SRegField kBlackLevel400High = {6, 0, 6};
// GSENSE2020, 4040 and 6060: one encoded word per gain channel.
constexpr SRegField kBlackLevelLowGain = {5, 5, 16};
constexpr SRegField kBlackLevelHighGain = {6, 3, 16};

// ---- Scan direction --------------------------------------------------------
constexpr SRegField kScanHorizontalInverted = Bit(7, 12);
constexpr SRegField kScanVerticalNormal = Bit(7, 2);  // clear: vertical inverted

// ---- Register 9: capture control -------------------------------------------
constexpr uint32_t kControl = 9;
constexpr SRegField kCaptureRun = Bit(kControl, 0);
constexpr SRegField kTriggerEnable = Bit(kControl, 1);
constexpr SRegField kTriggerTypeFirst = Bit(kControl, 2);
constexpr SRegField kDataPathReset = Bit(kControl, 3);  // pulsed
constexpr SRegField kTrainingEnable = Bit(kControl, 4);
constexpr SRegField kSensorTriggerWrite = Bit(kControl, 5);  // pulsed
constexpr SRegField kSensorTriggerRead = Bit(kControl, 6);   // pulsed
constexpr SRegField kLedOn = Bit(kControl, 7);
constexpr SRegField kShutterOverride = Bit(kControl, 8);
constexpr SRegField kShutterOpen = Bit(kControl, 9);
constexpr SRegField kIlluminationOn = Bit(kControl, 10);
constexpr SRegField kCaptureEndRequest = Bit(kControl, 11);
constexpr SRegField kBurstModeDisable = Bit(kControl, 13);
constexpr SRegField kHighGainOnly = Bit(kControl, 14);
constexpr SRegField kExposureActiveHigh = Bit(kControl, 15);
constexpr SRegField kCameraBufferBypass = Bit(kControl, 16);
constexpr SRegField kCmsMode = Bit(kControl, 17);  // GSENSE2020, read only
constexpr SRegField kExposureImmediate = Bit(kControl, 21);
constexpr SRegField kSensorTemperatureRead = Bit(kControl, 22);
constexpr SRegField kFramePerTrigger = Bit(kControl, 31);

// ---- Register 10: pixel configuration --------------------------------------
constexpr uint32_t kPixelConfig = 10;
constexpr SRegField kPixelFormat = {kPixelConfig, 0, 8};  // depth and LSB as one field
constexpr SRegField kPixelDepth = {kPixelConfig, 0, 4};   // bits per pixel - 1
constexpr SRegField kPixelLsb = {kPixelConfig, 4, 4};
constexpr SRegField kDummyPixelEnable = Bit(kPixelConfig, 8);
constexpr SRegField kImageDataEnable = Bit(kPixelConfig, 9);
constexpr SRegField kBinningX = {kPixelConfig, 19, 4};  // all types but the GSENSE6060
constexpr SRegField kBinningY = {kPixelConfig, 23, 4};
constexpr SRegField kHdrEnable = Bit(kPixelConfig, 27);
constexpr SRegField kBackSideIlluminated = Bit(kPixelConfig, 29);

// ---- Register 11: non-volatile storage -------------------------------------
constexpr SRegField kStorageWriteProtect = Bit(11, 0);

// ---- Register 12: capture configuration ------------------------------------
constexpr uint32_t kCaptureConfig = 12;
constexpr SRegField kThumbnailCapture = Bit(kCaptureConfig, 0);
constexpr SRegField kTestImageEnable = Bit(kCaptureConfig, 1);
constexpr SRegField kTestImageType0 = Bit(kCaptureConfig, 2);  // set: pattern 0
constexpr SRegField kTriggerTypeSecond = Bit(kCaptureConfig, 6);
constexpr SRegField kExposureSignalType = {kCaptureConfig, 9, 2};
constexpr SRegField kFrameAckEnable = Bit(kCaptureConfig, 11);
constexpr SRegField kThumbnailGet = Bit(kCaptureConfig, 27);
constexpr SRegField kFrameType = {kCaptureConfig, 29, 3};

// ---- Exposure and timing, in row-scan-time units ---------------------------
constexpr SRegField kFrameInterval = {13, 0, 31};
constexpr uint32_t kFrameCount = 14;  // 0: continuous
constexpr uint32_t kExposure = 15;
// As actually applied, on newer FPGAs.
constexpr uint32_t kExposureActual = 113;
constexpr uint32_t kFrameIntervalActual = 114;
// Sign and magnitude in the close half.
constexpr SRegField kShutterOpenDelay = {56, 0, 16};
constexpr SRegField kShutterCloseDelay = {56, 16, 16};
constexpr SRegField kShutterCloseSign = Bit(56, 31);
constexpr SRegField kShutterCloseMagnitude = {56, 16, 15};
constexpr uint32_t kLedDuration = 60;
constexpr SRegField kIlluminationOnDelay = {55, 0, 16};
constexpr SRegField kIlluminationOffDelay = {55, 16, 16};

// ---- Register 17: sensor serial command port -------------------------------
constexpr uint32_t kSensorPort = 17;
constexpr uint32_t kSensorPortIdle = 0xFFFFFFFF;
// IMX183 sensor write: data, sensor register, and the write code.
constexpr SRegField kSensorData = {kSensorPort, 24, 8};
constexpr SRegField kSensorRegister = {kSensorPort, 16, 8};
constexpr uint32_t kSensorWriteCode = 0x0081;
constexpr uint32_t SensorWrite(uint32_t uiRegister, uint32_t uiData)
{
    return kSensorData.Place(uiData) | kSensorRegister.Place(uiRegister) | kSensorWriteCode;
}
// FTM controller command: code, register and value; reads come back in
// register 115.
constexpr SRegField kFtmCommand = {kSensorPort, 24, 8};
constexpr SRegField kFtmRegister = {kSensorPort, 16, 8};
constexpr SRegField kFtmValue = {kSensorPort, 0, 16};
constexpr uint32_t kFtmWrite = 1;
constexpr uint32_t kFtmRead = 2;
constexpr SRegField kFtmReadBack = {kFpgaVersion2, 0, 16};

// ---- Image area ------------------------------------------------------------
constexpr SRegField kImageStartColumn = {52, 0, 14};
constexpr SRegField kImageStartRow = {52, 14, 14};
constexpr SRegField kImageLastColumn = {53, 0, 14};  // inclusive
constexpr SRegField kImageLastRow = {53, 14, 14};

// ---- Binning of the GSENSE6060 ---------------------------------------------
constexpr SRegField kBinning6060X = {243, 0, 16};
constexpr SRegField kBinning6060Y = {243, 16, 16};

// ---- Reference rows --------------------------------------------------------
constexpr SRegField kRefRowsPre = {162, 0, 12};
constexpr SRegField kRefRowsPost = {162, 12, 12};

// ---- Tracking area ---------------------------------------------------------
constexpr SRegField kTrackingStartRow = {50, 14, 14};
constexpr SRegField kTrackingEndRow = {51, 14, 14};
constexpr SRegField kTrackingEndColumn = {51, 0, 14};
constexpr uint32_t kTrackingFrames = 57;  // tracking frames per image frame, 0: off

// ---- Sensor read-out -------------------------------------------------------
constexpr SRegField kSamplesPerPixel = {61, 0, 2};           // GSENSE6060
constexpr SRegField kElectricallyBlackPixels = Bit(79, 31);  // GSENSE6060

// ---- Auxiliary pins and status ---------------------------------------------
// A pin is one bit of 1, 2, 4, 8: its output level at that bit, its
// direction (set: output) four bits higher.
constexpr SRegField kAuxPinLevels = {58, 0, 4};
constexpr SRegField kAuxPinDirections = {58, 4, 4};
constexpr uint32_t kStatus = 127;
constexpr SRegField kSensorTemperature = {kStatus, 0, 16};  // sign and magnitude
constexpr SRegField kSensorTemperatureSign = Bit(kStatus, 15);
constexpr SRegField kSensorTemperatureMagnitude = {kStatus, 0, 15};
constexpr SRegField kAuxInputLevels = {kStatus, 28, 4};

// ---- Frame acknowledge -----------------------------------------------------
constexpr SRegField kFrameAckCommand = {108, 0, 3};
constexpr uint32_t kFrameAckAcknowledge = 1;
constexpr uint32_t kFrameAckResend = 2;
constexpr uint32_t kFrameAckFlush = 4;

// ---- Mirex family ----------------------------------------------------------
constexpr uint32_t kMirexClocking = 16;
constexpr SRegField kMirexClockDivider = {kMirexClocking, 0, 8};  // divider - 1
constexpr SRegField kMirexRowExtraUs = {kMirexClocking, 20, 4};
constexpr SRegField kMirexPixelClock = {kMirexClocking, 29, 2};  // 1: 48 MHz, 2: 96 MHz, else 24 MHz
constexpr SRegField kMirexBinningX = {49, 0, 16};
constexpr SRegField kMirexBinningY = {49, 16, 16};
// Vertical state machine timing: four registers of four byte counts each.
constexpr uint32_t kMirexVerticalTiming = 135;
constexpr uint32_t kMirexVerticalTimingCount = 4;
constexpr SRegField kMirexFirstBinWidth = {171, 0, 16};
constexpr SRegField kMirexFirstBinHeight = {171, 16, 16};
constexpr SRegField kMirexBinnedColumns = {172, 0, 16};
constexpr SRegField kMirexBinnedRows = {172, 16, 16};
constexpr SRegField kMirexStartRow = {173, 16, 16};
constexpr SRegField kMirexStopRow = {174, 16, 16};
constexpr SRegField kMirexStopColumn = {174, 0, 16};
constexpr SRegField kMirexReadout = {175, 0, 4};  // quadrants

}  // namespace FpgaReg

// The 8051 controller: 8-bit registers with 16-bit numbers. A 16-bit
// quantity spans a register and its successor.
namespace ControllerReg {

constexpr uint8_t kReadCommand = 0xC5;
constexpr uint8_t kWriteCommand = 0xC4;

// Temperatures: low byte here, high byte in the next register.
constexpr uint32_t kCoolerTemperature = 0;
constexpr uint32_t kBaseTemperature = 2;
constexpr uint32_t kAmbientTemperature = 6;
constexpr uint32_t kCoolerDutyCycle = 4;  // high byte here, low byte in 5
constexpr uint32_t kVersionHigh = 14;
constexpr uint32_t kVersionLow = 15;
constexpr uint32_t kSetPointLow = 0x40;
constexpr uint32_t kSetPointHigh = 0x41;
constexpr uint32_t kFan = 0x42;
constexpr uint32_t kHeaterPower = 0x44;  // 0 to 255

}  // namespace ControllerReg

// The FTM controller's 16-bit registers, reached through the sensor port.
namespace FtmReg {

constexpr uint32_t kExposure = 6;

}  // namespace FtmReg

// IMX183 sensor registers, written through the sensor port.
namespace ImxSensorReg {

constexpr uint32_t kAnalogGainLow = 0x09;
constexpr uint32_t kAnalogGainHigh = 0x0A;  // bits 11..8 of the gain
constexpr uint32_t kGainIndex = 0x11;
constexpr uint32_t kTestPatternEnable = 0x3B;
constexpr uint32_t kTestPatternOn = 0x11;  // its value while a pattern shows
constexpr uint32_t kTestPattern = 0x3C;
constexpr uint32_t kBlackLevel = 0x45;

}  // namespace ImxSensorReg

// Host adapter registers the device uses, by byte offset; fibre connections
// only.
namespace AdapterReg {

// Adapters from this version on pack lines, merge and bypass on their side.
constexpr uint32_t kNewGeneration = 0x02000000;

constexpr uint32_t kLineGeometry = 0x60;  // metadata bytes above the line bytes
constexpr uint32_t kLineMetaDataShift = 16;
constexpr SRegField kLineHdr = {kLineGeometry, 28, 1};
constexpr uint32_t kLineLength = 0x70;
constexpr SRegField kBufferBypass = {0xA4, 1, 1};  // host side
constexpr uint32_t kFrameSize = 0xA8;
constexpr uint32_t kTemperature = 0xC0;  // tenths of a degree
constexpr uint32_t kTemperature2 = 0x10C0;
constexpr uint32_t kMergeControl = 0x1038;
constexpr SRegField kMergeOff = {kMergeControl, 0, 1};
constexpr SRegField kMergeFrames = {kMergeControl, 3, 2};
constexpr SRegField kMergeHdr = {kMergeControl, 5, 1};
constexpr SRegField kMergeFormat = {kMergeControl, 7, 1};

}  // namespace AdapterReg
