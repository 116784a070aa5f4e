/*
 * ostrix.h - public interface of libostrix.
 *
 * One header for C99 and C++ callers. Records have natural alignment on
 * x86-64 Linux (camera_capabilities_t alone is packed, as the camera sends
 * it); wchar_t is 4 bytes, bool 1 byte, enumerations 32 bits.
 *
 * Every entry point returns a signed 32-bit result: 0 (or a count, a handle,
 * a byte count) for success, a negative value for failure; -1 is the general
 * failure (null pointer, argument out of range, unknown or busy handle).
 */
#ifndef OSTRIX_H
#define OSTRIX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTX_API __attribute__((visibility("default")))

/* ---- Interface version: the one source of every version text ---------- */

#define OSTX_API_VERSION_MAJOR 1
#define OSTX_API_VERSION_MINOR 12
#define OSTX_API_VERSION_BUILD 59

#define OSTX_STRINGIFY_(x) #x
#define OSTX_STRINGIFY(x) OSTX_STRINGIFY_(x)
/* "1.12.59" */
#define OSTX_API_VERSION_STRING                                                                                        \
    OSTX_STRINGIFY(OSTX_API_VERSION_MAJOR)                                                                             \
    "." OSTX_STRINGIFY(OSTX_API_VERSION_MINOR) "." OSTX_STRINGIFY(OSTX_API_VERSION_BUILD)

/* ---- USB identity ------------------------------------------------------ */

#define OSTX_USB_VENDOR_ID 0x3A73
#define OSTX_USB_PRODUCT_ID_CAMERA 0x000E /* CKROCamDevice */
#define OSTX_USB_PRODUCT_ID_MIREX 0x000F  /* Mirex camera family */

/* ---- Enumerations ------------------------------------------------------ */

typedef enum { OSTX_CONNECTION_USB = 0, OSTX_CONNECTION_FIBRE = 1 } OSTXCONNECTION;

typedef enum {
    OSTX_USB_FULLSPEED = 0, /* low or full speed; also Fibre entries */
    OSTX_USB_HIGHSPEED = 1,
    OSTX_USB_SUPERSPEED = 2
} OSTXUSBSPEED;

/* Camera type code; the high byte groups sensor families. */
typedef enum {
    OSTXDEV_GSENSE400 = 0x01000400,
    OSTXDEV_GSENSE2020 = 0x01002020,
    OSTXDEV_GSENSE4040 = 0x01004040,
    OSTXDEV_GSENSE6060 = 0x01006060,
    OSTXDEV_MIREX_4320 = 0x03004320,
    OSTXDEV_MIREX_23042 = 0x03023042,
    OSTXDEV_MIREX_23084 = 0x03023084,
    OSTXDEV_IMX183 = 0x04000183,
    OSTXDEV_FTM_CAMERA = 0x04000F1F /* controller registers behind the FTM path */
} OSTXDEVICETYPE;

typedef enum { OSTX_GAIN_TABLE_LOW_CHANNEL = 0, OSTX_GAIN_TABLE_HIGH_CHANNEL = 1 } OSTXGAINTABLE;

typedef enum { OSTX_BLACK_ADJUST_CHAN_LOW = 0, OSTX_BLACK_ADJUST_CHAN_HIGH = 1 } OSTXBLACKADJUSTCHAN;

typedef enum { OSTX_IMAGE_FORMAT_RAW = 0, OSTX_IMAGE_FORMAT_TIFF = 1, OSTX_IMAGE_FORMAT_FITS = 2 } OSTX_IMAGE_FORMAT;

/* 0 and 1: FPGA test image generator; 2 to 7: IMX183 built-in patterns. */
typedef enum {
    OSTX_TEST_IMAGE_FPGA_0 = 0,
    OSTX_TEST_IMAGE_FPGA_1 = 1,
    OSTX_TEST_IMAGE_SENSOR_1 = 2,
    OSTX_TEST_IMAGE_SENSOR_2 = 3,
    OSTX_TEST_IMAGE_SENSOR_3 = 4,
    OSTX_TEST_IMAGE_SENSOR_4 = 5,
    OSTX_TEST_IMAGE_SENSOR_5 = 6,
    OSTX_TEST_IMAGE_SENSOR_6 = 7
} OSTXTESTIMAGETYPE;

/* A 4-bit set of read-out quadrants, one bit per quadrant. */
typedef enum {
    OSTX_SENS_READ_QUADRANT_1 = 0x1,
    OSTX_SENS_READ_QUADRANT_2 = 0x2,
    OSTX_SENS_READ_QUADRANT_3 = 0x4,
    OSTX_SENS_READ_QUADRANT_4 = 0x8,
    OSTX_SENS_READ_ALL_QUADRANTS = 0xF
} OSTXSENSREADCFG;

/* Bit 0 selects camera register 9 bit 2, bit 1 camera register 12 bit 6. */
typedef enum {
    OSTX_TRIGGER_TYPE_0 = 0,
    OSTX_TRIGGER_TYPE_1 = 1,
    OSTX_TRIGGER_TYPE_2 = 2,
    OSTX_TRIGGER_TYPE_3 = 3
} OSTXTRIGGERTYPE;

/* A pin's value is also its bit in the auxiliary I/O register. */
typedef enum { OSTX_AUX_PIN_1 = 0x1, OSTX_AUX_PIN_2 = 0x2, OSTX_AUX_PIN_3 = 0x4, OSTX_AUX_PIN_4 = 0x8 } OSTXAUXPIN;

typedef enum { OSTX_AUX_PIN_INPUT = 0, OSTX_AUX_PIN_OUTPUT = 1 } OSTXAUXPINDIR;

typedef enum { OSTX_AUX_PIN_LOW = 0, OSTX_AUX_PIN_HIGH = 1 } OSTXAUXPINSTATE;

/* What the exposure-active output signals (camera register 12 bits 9-10). */
typedef enum {
    OSTX_EXP_SIGNAL_0 = 0,
    OSTX_EXP_SIGNAL_1 = 1,
    OSTX_EXP_SIGNAL_2 = 2,
    OSTX_EXP_SIGNAL_3 = 3
} OSTXEXPSIGNALTYPE;

/* Frame type tag the camera copies into the frame (register 12 bits 29-31). */
typedef enum {
    OSTX_FRAME_KIND_0 = 0,
    OSTX_FRAME_KIND_1 = 1,
    OSTX_FRAME_KIND_2 = 2,
    OSTX_FRAME_KIND_3 = 3,
    OSTX_FRAME_KIND_4 = 4,
    OSTX_FRAME_KIND_5 = 5,
    OSTX_FRAME_KIND_6 = 6,
    OSTX_FRAME_KIND_7 = 7
} OSTXFRAMEKIND;

/* Samples per pixel (GSENSE6060 only, camera register 61 bits 0-1). */
typedef enum { OSTX_PIXEL_SAMPLES_0 = 0, OSTX_PIXEL_SAMPLES_1 = 1, OSTX_PIXEL_SAMPLES_2 = 2 } OSTXPIXELSAMPLES;

/* Which frames the hardware merge delivers. */
typedef enum { OSTX_MERGE_FRAMES_0 = 0, OSTX_MERGE_FRAMES_1 = 1, OSTX_MERGE_FRAMES_2 = 2 } OSTXMERGEFRAMESEL;

/* Log threshold: a message passes when its level is at most the threshold
 * and the threshold is not OSTX_LOG_OFF. */
typedef enum {
    OSTX_LOG_OFF = 0,
    OSTX_LOG_ERROR = 1,
    OSTX_LOG_WARNING = 2,
    OSTX_LOG_INFO = 3,
    OSTX_LOG_REGRW = 4, /* register read/write trace */
    OSTX_LOG_DEBUG = 5,
    OSTX_LOG_TRACE = 6,
    OSTX_LOG_FIBRE = 7 /* fibre bulk data trace */
} OSTXLOGLEVEL;

/* ---- Records ----------------------------------------------------------- */

/* One camera as enumeration finds it; the key for opening it. */
typedef struct {
    wchar_t szFriendlyName[256];
    wchar_t szSerialNumber[256];
    wchar_t szDevicePath[1024]; /* Fibre: "/dev/kropcie_cam<n>"; USB: empty */
    OSTXCONNECTION eConnType;
    uint32_t uiVID; /* 0 for Fibre entries */
    uint32_t uiPID; /* 0 for Fibre entries; selects the device class */
    OSTXUSBSPEED eUSBSpeed;
} device_info_t;

/* NUL-terminated strings of at most 31 characters, empty when unknown. */
typedef struct {
    wchar_t szFirmwareVersion[32];
    wchar_t szHardwareVersion[32];
    wchar_t szControllerVersion[32];
    wchar_t szHostHardwareVersion[32];
} device_version_t;

typedef struct {
    uint32_t uiModeIndex;   /* 0xFFFFFFFF until the camera answered */
    wchar_t szModeName[32]; /* not terminated when 32 characters long */
} sensor_mode_t;

typedef struct {
    OSTXTRIGGERTYPE eTriggerType;
    bool bSingleFramePerTrigger;
    bool bEnable;
} ext_trigger_info_t;

typedef struct {
    uint32_t uiValue;       /* scaled gain; tables handed out sort by it */
    uint32_t uiDeviceIndex; /* index to write to select this gain */
} gain_value_t;

typedef struct {
    bool bMergeEnable;
    OSTX_IMAGE_FORMAT eMergeFormat;
    OSTXMERGEFRAMESEL eMergeFrames;
} hw_merge_enables_t;

/* Reference frames of width x height entries; a null pointer stands for an
 * identity frame. The receiver copies the arrays. */
typedef struct {
    uint32_t uiWidth;
    uint32_t uiHeight;
    int16_t* pAdditiveLowGain;
    int16_t* pAdditiveHighGain;
    uint16_t* pMultiplicativeLowGain;
    uint16_t* pMultiplicativeHighGain;
} ref_frames_t;

/* Request and result of unpacking a raw frame. A null pointer with its
 * request flag set is allocated by the library (malloc) and released with
 * OSTXFrame_FreeUnpackedBuffers; a caller buffer must be large enough. */
typedef struct {
    uint8_t* pMetaData;
    uint32_t uiMetaDataSize;
    bool bMetaDataRequest;
    uint16_t* pLowImage;
    uint64_t uiLowImageSize;  /* pixels */
    uint64_t uiLowBufferSize; /* bytes */
    bool bLowImageRequest;
    uint16_t* pHighImage;
    uint64_t uiHighImageSize;
    uint64_t uiHighBufferSize;
    bool bHighImageRequest;
    uint16_t* pMergedImage; /* preceded by room for a file header when a merge format is set */
    uint64_t uiMergedImageSize;
    uint64_t uiMergedBufferSize;
    bool bMergedImageRequest;
    uint32_t uiMergeAlgorithm; /* 1: hardware-merge reference frames; else the bias-frame path */
    uint8_t reserved[24];      /* carried with the request, never read */
} unpacked_images_t;

typedef struct {
    uint32_t x;
    uint32_t y;
} int_point_t;

/* Statistics of one unpacked plane. */
typedef struct {
    uint32_t uiLowerBound;
    uint32_t uiUpperBound;
    uint32_t uiHistogramSize; /* entries available at pHistogram */
    double* pHistogram;       /* allocated by the library (65535 entries) when null */
    double dblMean;
    double dblMidpoint;
    double dblMode;
    double dblStandardDeviation;
    int_point_t ptMaxPixel;
    uint32_t uiMaxValue;
    int_point_t ptMinPixel;
    uint32_t uiMinValue;
    bool bStatsRequest;
} image_plane_stats_t;

typedef struct {
    image_plane_stats_t lowStats;
    image_plane_stats_t highStats;
    image_plane_stats_t mergedStats;
} unpacked_stats_t;

/* A file conversion request; both names null merges with identity frames. */
typedef struct {
    OSTX_IMAGE_FORMAT eConvFormat;
    wchar_t* pDSNUFileName;
    wchar_t* pPRNUFileName;
} conv_info_t;

typedef struct {
    uint32_t uiFramesEnqueued;
    uint64_t uiBytesEnqueued;
    uint64_t uiFilesWritten;
    double dblAverageRate;
    double dblPeakRate;
    double dblFramesPerSecond;
    double dblMBytesPerSecond;
    int32_t iStatus;             /* negative: the error that ended the run */
    uint32_t uiHostStreamStatus; /* filled only by OSTXFrame_StreamGetStatistics */
} ostx_stream_stats_t;

typedef struct {
    uint32_t uiFrameNumber;
    ostx_stream_stats_t streamStats;
} ostx_stream_preview_info_t;

/* The camera's capabilities record, packed as the camera sends it (in host
 * byte order once parsed). */
#pragma pack(push, 1)
typedef struct {
    uint32_t uiRecordLength;
    uint32_t uiRecordVersion; /* 2 and above carry the extension words */
    uint32_t uiDeviceType;    /* OSTXDEVICETYPE */
    uint32_t uiMaxWidth;
    uint32_t uiMaxHeight;
    uint32_t uiReserved20;
    uint32_t uiBinningTableSize; /* bytes, 4 per entry; 0 = no table */
    uint32_t uiReserved28;
    uint32_t uiReserved32;
    uint32_t uiLowGainTableEntries;
    uint32_t uiHighGainTableEntries;
    uint32_t uiReserved44;
    uint32_t uiRowScanTimeNs; /* 0 = not given */
    uint32_t uiDummyPixels;   /* bits 15..0 after the row, 31..16 before */
    uint8_t ucFlag56;
    uint8_t ucFlag57;
    uint32_t uiExtension58;
    uint32_t uiExtension62;
    uint32_t uiExtension66;
    uint32_t uiMetaDataSize; /* metadata bytes in front of every frame */
} camera_capabilities_t;
#pragma pack(pop)

/* ---- Entry points ------------------------------------------------------ */

/* Writes "1.12.59" into pBuffer, truncated to uiLength wide characters
 * (terminator included). -1 for a null buffer or a length of 0. */
OSTX_API int32_t OSTXCam_GetAPIVersion(wchar_t* pBuffer, uint32_t uiLength);

/* Enables logging up to eLevel, or switches all logging off. Always 0. */
OSTX_API int32_t OSTXDebug_EnableLevel(bool bEnable, OSTXLOGLEVEL eLevel);

/* Appends pPath to the log directory and creates it. Always 0. */
OSTX_API int32_t OSTXDebug_SetLogPath(const wchar_t* pPath);

/* Writes a wide-format line when eLevel passes the threshold; levels 1, 2,
 * 3, 5 and 6 are written, all others dropped. */
OSTX_API void OSTXDebug_Write(OSTXLOGLEVEL eLevel, const wchar_t* pFormat, ...);

/* ---- Camera lifecycle -------------------------------------------------- */

/* Fills up to *pNumDevices records (in: capacity) with the attached cameras,
 * USB first, and sets *pNumDevices to the number filled. Returns that number,
 * 0 for a capacity of 0, -1 for a null pointer. */
OSTX_API int32_t OSTXCam_GetCameraList(device_info_t* pDeviceInfo, uint32_t* pNumDevices);

/* Opens the camera a listed record names. Returns the new handle (also
 * stored in *pHandle) or -1 (then *pHandle is -1). */
OSTX_API int32_t OSTXCam_Open(device_info_t* pDevInfo, int32_t* pHandle);

/* Closes the camera of this handle. 0, also for a handle that names no open
 * camera; -1 when the camera stayed busy in another call and is still open. */
OSTX_API int32_t OSTXCam_Close(int32_t iHandle);

/* Copies the record the camera was opened with. */
OSTX_API int32_t OSTXCam_GetDeviceInfo(int32_t iHandle, device_info_t* pDeviceInfo);

/* Firmware, hardware, controller and host hardware versions. */
OSTX_API int32_t OSTXCam_GetDeviceVersion(int32_t iHandle, device_version_t* pVersion);

/* Serial numbers of the host-side hardware, two buffers of uiLength wide
 * characters each (a null buffer is skipped); -1 for a length of 0. */
OSTX_API int32_t OSTXCam_GetHostSerialNumbers(int32_t iHandle, wchar_t* pFirst, wchar_t* pSecond, uint32_t uiLength);

/* ---- Sensor ------------------------------------------------------------ */

/* Copies at most *pCapLength bytes of the capabilities record the camera sent
 * at open and sets *pCapLength to the bytes copied. */
OSTX_API int32_t OSTXSensor_GetCapabilities(int32_t iHandle, camera_capabilities_t* pCap, uint32_t* pCapLength);

/* Reads the gain index of a channel (0 low, 1 high); -1 for another table. */
OSTX_API int32_t OSTXSensor_GetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t* pGainIndex);

/* Selects the gain of a channel. Without HDR the low channel sets both, and
 * the high channel cannot be set (-1). An index the camera's gain field
 * cannot hold is refused (-1) before any camera traffic. */
OSTX_API int32_t OSTXSensor_SetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t uiGainIndex);

/* The gain table of a channel, sorted by gain. *pNumEntries: in, the capacity
 * of pGainValues; out, the entries copied. Returns the entries copied; -1 when
 * the capacity is short (*pNumEntries unchanged). */
OSTX_API int32_t OSTXSensor_GetGainTable(int32_t iHandle, OSTXGAINTABLE eTable, gain_value_t* pGainValues,
                                         uint32_t* pNumEntries);

/* IMX183 only: the sensor's analog gain (12 bits). */
OSTX_API int32_t OSTXSensor_SetAnalogGain(int32_t iHandle, int32_t iGainValue);

OSTX_API int32_t OSTXSensor_GetHDREnable(int32_t iHandle, bool* pEnable);
OSTX_API int32_t OSTXSensor_GetHighGainOnlyEnable(int32_t iHandle, bool* pHighGainOnly);
OSTX_API int32_t OSTXSensor_SetHighGainOnlyEnable(int32_t iHandle, bool bHighGainOnly);

OSTX_API int32_t OSTXSensor_GetBinning(int32_t iHandle, uint32_t* pXBin, uint32_t* pYBin);
/* A binning the camera's binning table does not list is refused. */
OSTX_API int32_t OSTXSensor_SetBinning(int32_t iHandle, uint32_t uiXBin, uint32_t uiYBin);

/* Copies the camera's binning table: 4-byte entries, horizontal binning in
 * bits 31..16 and vertical in 15..0, or the one entry 0xFFFFFFFF for any
 * binning. *pTableSizeBytes: in, the capacity; out, the table's size, which
 * is 0 for a camera without a table (only 1 x 1). -1 when the capacity is
 * short (then the size needed is reported). */
OSTX_API int32_t OSTXSensor_GetBinningTable(int32_t iHandle, uint8_t* pBinTable, uint32_t* pTableSizeBytes);

/* The sensor modes the camera offers: their count and the mode in force. */
OSTX_API int32_t OSTXSensor_GetModeCount(int32_t iHandle, uint32_t* pCount, uint32_t* pCurrentMode);
/* The mode's record: its index and name, or uiModeIndex 0xFFFFFFFF when the
 * camera does not know the mode. */
OSTX_API int32_t OSTXSensor_GetMode(int32_t iHandle, uint32_t uiModeIndex, sensor_mode_t* pMode);
OSTX_API int32_t OSTXSensor_SetMode(int32_t iHandle, uint32_t uiModeIndex);

/* The quadrants read out (Mirex family; other cameras read every quadrant and
 * accept any value). */
OSTX_API int32_t OSTXSensor_GetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG* pReadCfg);
OSTX_API int32_t OSTXSensor_SetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG eReadCfg);

/* GSENSE6060 only; other cameras report 0 and accept any value up to 2. */
OSTX_API int32_t OSTXSensor_GetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES* pSamplesPerPixel);
OSTX_API int32_t OSTXSensor_SetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES eSamplesPerPixel);

/* Read-out direction: mirrored horizontally, vertically. */
OSTX_API int32_t OSTXSensor_GetScanDirection(int32_t iHandle, bool* pHInverted, bool* pVInverted);
OSTX_API int32_t OSTXSensor_SetScanDirection(int32_t iHandle, bool bHInverted, bool bVInverted);

/* The sensor's training sequence. */
OSTX_API int32_t OSTXSensor_GetTrainingEnable(int32_t iHandle, bool* pEnable);
OSTX_API int32_t OSTXSensor_SetTrainingEnable(int32_t iHandle, bool bOn);

/* Black level (14 bits) of the GSENSE sensors (and, to set, the IMX183); the
 * plain forms act on the low-gain channel, the Ex forms on the channel named
 * (the GSENSE400 has one black level for both); a number that names no
 * channel is refused by the Ex setter. */
OSTX_API int32_t OSTXSensor_GetBlackLevelAdjust(int32_t iHandle, uint32_t* pAdjustValue);
OSTX_API int32_t OSTXSensor_GetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue);
OSTX_API int32_t OSTXSensor_SetBlackLevelAdjust(int32_t iHandle, uint32_t uiAdjustValue);
OSTX_API int32_t OSTXSensor_SetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue);

/* Black sun adjustment (6 bits; higher bits of a value are dropped):
 * GSENSE400 and GSENSE4040, per channel on the GSENSE4040; the GSENSE2020's
 * can only be read. */
OSTX_API int32_t OSTXSensor_GetBlackSunAdjust(int32_t iHandle, uint32_t* pAdjustValue);
OSTX_API int32_t OSTXSensor_GetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue);
OSTX_API int32_t OSTXSensor_SetBlackSunAdjust(int32_t iHandle, uint32_t uiAdjustValue);
OSTX_API int32_t OSTXSensor_SetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue);

/* ---- Control: exposure and triggers ------------------------------------- */

/* Exposure time and frame delay in nanoseconds; the frame interval becomes
 * their sum. bImmediate applies the exposure to the frame in progress. A time
 * the camera's registers cannot hold is refused (-1) with no register
 * written. */
OSTX_API int32_t OSTXCtrl_SetExposure(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate);

/* As OSTXCtrl_SetExposure, then reads back what the camera applied into each
 * output given (either may be null). */
OSTX_API int32_t OSTXCtrl_SetExposureEx(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay,
                                        bool bImmediate, uint64_t* pActualExposure, uint64_t* pActualDelay);

/* Exposure time and frame delay (interval less exposure, 0 when not larger)
 * in nanoseconds, and the immediate flag. */
OSTX_API int32_t OSTXCtrl_GetExposure(int32_t iHandle, uint64_t* pExposureTime, uint64_t* pFrameDelay,
                                      bool* pImmediate);

/* Enables or disables external triggering as the record says; uiFrameCount
 * frames per trigger (or per capture). While enabled a receive waits 1 s for
 * image data at a time. */
OSTX_API int32_t OSTXCtrl_SetExternalTriggerEnable(int32_t iHandle, uint32_t uiFrameCount, ext_trigger_info_t* pInfo);
OSTX_API int32_t OSTXCtrl_GetExternalTriggerEnable(int32_t iHandle, ext_trigger_info_t* pInfo);

/* ---- Control: read-out, cooling, outputs and status --------------------- */

/* Burst mode: buffered frames leave the camera as fast as the link takes them
 * (on) or one frame period apart (off). */
OSTX_API int32_t OSTXCtrl_SetBurstModeEnable(int32_t iHandle, bool bEnable);
OSTX_API int32_t OSTXCtrl_GetBurstModeEnable(int32_t iHandle, bool* pEnable);

/* Frames bypass the camera's frame buffer and the host adapter's; only over
 * fibre with a new-generation host adapter (-1 otherwise). */
OSTX_API int32_t OSTXCtrl_SetCameraBufferBypass(int32_t iHandle, bool bCameraBypassEnable, bool bHostBypassEnable);
OSTX_API int32_t OSTXCtrl_GetCameraBufferBypass(int32_t iHandle, bool* pCameraBypassEnable, bool* pHostBypassEnable);

/* Electrically black reference pixels; GSENSE6060 only (-1 otherwise). */
OSTX_API int32_t OSTXCtrl_SetElectricallyBlackPixelEnable(int32_t iHandle, bool bEnable);
OSTX_API int32_t OSTXCtrl_GetElectricallyBlackPixelEnable(int32_t iHandle, bool* pEnable);

/* The cooler's set point in degrees Celsius, in steps of 1/256; a value the
 * controller cannot hold (outside -128 to 128, or not a number) is refused
 * (-1) with nothing written. */
OSTX_API int32_t OSTXCtrl_SetTemperatureSetPoint(int32_t iHandle, double dblSetPoint);
OSTX_API int32_t OSTXCtrl_GetTemperatureSetPoint(int32_t iHandle, double* pSetPoint);

/* Ambient, base and cooler temperatures in degrees Celsius. */
OSTX_API int32_t OSTXCtrl_GetTemperatures(int32_t iHandle, double* pAmbientTemp, double* pBaseTemp,
                                          double* pCoolerTemp);

/* The cooler's duty cycle in percent, rounded. */
OSTX_API int32_t OSTXCtrl_GetCoolerDutyCycle(int32_t iHandle, uint32_t* pDutyCycle);

/* Samples and reads the sensor's own temperature (in the sensor's units);
 * the reading must be enabled first. */
OSTX_API int32_t OSTXCtrl_GetSensorTemperature(int32_t iHandle, int32_t* pTemp);
OSTX_API int32_t OSTXCtrl_SetSensorTemperatureReadEnable(int32_t iHandle, bool bEnable);
OSTX_API int32_t OSTXCtrl_GetSensorTemperatureReadEnable(int32_t iHandle, bool* pEnable);

OSTX_API int32_t OSTXCtrl_SetFanEnable(int32_t iHandle, bool bOn);
OSTX_API int32_t OSTXCtrl_GetFanEnable(int32_t iHandle, bool* pOn);

/* Heater power in percent; more than 100 counts as 100. */
OSTX_API int32_t OSTXCtrl_SetHeaterPower(int32_t iHandle, uint32_t uiPwrPercentage);
OSTX_API int32_t OSTXCtrl_GetHeaterPower(int32_t iHandle, uint32_t* pPwrPercentage);

/* Opens or closes the shutter. Shutters open at most once in 2 seconds over
 * all cameras of the process: an opening sooner after the previous attempt
 * is refused (-1) and starts the interval again. Closing is never refused. */
OSTX_API int32_t OSTXCtrl_SetShutterOpen(int32_t iHandle, bool bOpen);
OSTX_API int32_t OSTXCtrl_GetShutterOpen(int32_t iHandle, bool* pOpen);

/* With the override set the shutter follows OSTXCtrl_SetShutterOpen, without
 * it the exposure. */
OSTX_API int32_t OSTXCtrl_SetShutterOverride(int32_t iHandle, bool bOpen);
OSTX_API int32_t OSTXCtrl_GetShutterOverride(int32_t iHandle, bool* pOverride);

/* The illumination output and its delays (16 bits each; a larger delay is
 * refused, -1, with nothing written). */
OSTX_API int32_t OSTXCtrl_SetIlluminationOn(int32_t iHandle, bool bOn);
OSTX_API int32_t OSTXCtrl_GetIlluminationOn(int32_t iHandle, bool* pOn);
OSTX_API int32_t OSTXCtrl_SetIlluminationDelay(int32_t iHandle, uint32_t uiOnDelay, uint32_t uiOffDelay);
OSTX_API int32_t OSTXCtrl_GetIlluminationDelay(int32_t iHandle, uint32_t* pOnDelay, uint32_t* pOffDelay);

/* The LED and how long it lights, in microseconds. */
OSTX_API int32_t OSTXCtrl_SetLED(int32_t iHandle, bool bOn);
OSTX_API int32_t OSTXCtrl_GetLED(int32_t iHandle, bool* pOn);
OSTX_API int32_t OSTXCtrl_SetLEDDuration(int32_t iHandle, uint32_t uiDuration);
OSTX_API int32_t OSTXCtrl_GetLEDDuration(int32_t iHandle, uint32_t* pDurationUsec);

/* The state word of the camera's GPS receiver. */
OSTX_API int32_t OSTXCtrl_GetGPSState(int32_t iHandle, uint32_t* pState);

/* The two temperatures of the fibre host adapter in degrees Celsius. A
 * negative handle reads the adapter without an open camera. -1 over USB. */
OSTX_API int32_t OSTXCtrl_GetPCIETemperatures(int32_t iHandle, double* pFirst, double* pSecond);

/* ---- Frame: capture control --------------------------------------------- */

/* Starts a capture of uiFrameCount frames (0: until stopped). */
OSTX_API int32_t OSTXFrame_CaptureStart(int32_t iHandle, uint32_t uiFrameCount);

/* Stop and abort are one operation: a receiver waiting for a frame of this
 * camera returns at once (cancelled), the capture ends and the image path is
 * reset. */
OSTX_API int32_t OSTXFrame_CaptureStop(int32_t iHandle);
OSTX_API int32_t OSTXFrame_CaptureAbort(int32_t iHandle);

/* Takes one thumbnail image; read it with OSTXFrame_GetThumbnailFrame. */
OSTX_API int32_t OSTXFrame_CaptureThumbnail(int32_t iHandle);

/* Whether image data waits to be received. */
OSTX_API int32_t OSTXFrame_IsAvailable(int32_t iHandle, bool* pAvailable);

/* ---- Frame: receiving --------------------------------------------------- */

/* Receives one raw frame (metadata record and packed pixels) into pFrameData.
 * *pSize: in, the buffer size, which must hold a whole frame
 * (OSTXFrame_ComputeFrameSize); out, the bytes received. Returns the bytes
 * received, 0 at once for a size of 0, or a negative failure: -1 also when a
 * stop or abort from another thread cancelled the wait, or the camera was
 * closed meanwhile. The camera stays free for other calls while the receiver
 * waits (time-outs of 1000 ms and more); the transfer itself is bounded by
 * the camera's image transfer time-out. */
OSTX_API int32_t OSTXFrame_GetVideoFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS);

/* Receives one raw frame without a time-out: waits until a frame arrives
 * (bytes received), the capture is stopped or aborted (0), or the camera is
 * closed or unplugged (negative). */
OSTX_API int32_t OSTXFrame_GetVideoFrameExt(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize);

/* OSTXFrame_GetVideoFrame, then unpacks the planes pImages requests, merges
 * them and computes the statistics pStats requests. Returns 0 (also for a
 * null pImages or one that requests nothing), the unpack failure, or the
 * receive failure. */
OSTX_API int32_t OSTXFrame_GetVideoFrameUnpacked(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize,
                                                 uint32_t uiTimeoutMS, unpacked_images_t* pImages,
                                                 unpacked_stats_t* pStats);

/* Receives the thumbnail image (0x60000 bytes; a smaller buffer is refused). */
OSTX_API int32_t OSTXFrame_GetThumbnailFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize);

/* Bytes of one raw frame with its metadata record, or -1. */
OSTX_API int32_t OSTXFrame_ComputeFrameSize(int32_t iHandle);

/* Width and height of the frame in pixels, reference rows and columns
 * included. */
OSTX_API int32_t OSTXFrame_ComputeFrameSizePixels(int32_t iHandle, uint32_t* pTotalWidth, uint32_t* pTotalHeight);

/* ---- Frame: unpacking and files ----------------------------------------- */

/* Unpacks a raw frame file as OSTXFrame_GetVideoFrameUnpacked unpacks a
 * frame; the DSNU and PRNU reference files may be null. No camera needed. */
OSTX_API int32_t OSTXFrame_UnpackFileEx(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                                        const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName);
OSTX_API int32_t OSTXFrame_UnpackFile(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats);

/* Converts a raw frame file into pOutFile, one file per plane ("_LOW",
 * "_HIGH", "_MERGED" before the extension) for a two-gain frame. */
OSTX_API int32_t OSTXFrame_ConvertFile(const wchar_t* pInRcdFile, conv_info_t* pConvInfo, const wchar_t* pOutFile);

/* The metadata of a raw frame file as text, at most uiLength wide
 * characters. */
OSTX_API int32_t OSTXFrame_MetaDataToString(const wchar_t* pFileName, wchar_t* pText, uint32_t uiLength);

/* Free what the library allocated into the records and clear their pointers
 * and sizes; a second call frees nothing. */
OSTX_API void OSTXFrame_FreeUnpackedBuffers(unpacked_images_t* pImages);
OSTX_API void OSTXFrame_FreeUnpackedStatistics(unpacked_stats_t* pStats);

/* Bias frames of uiWidth x uiHeight pixels subtracted when unpacking this
 * camera's frames. Flat-field frames are not supported (always -1). */
OSTX_API int32_t OSTXFrame_SetUnpackingBiasFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight,
                                                  uint16_t* pLowFrame, uint16_t* pHighFrame);
OSTX_API int32_t OSTXFrame_SetUnpackingFlatFieldFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight,
                                                       uint16_t* pLowFrame, uint16_t* pHighFrame);

/* ---- Frame: camera settings --------------------------------------------- */

OSTX_API int32_t OSTXFrame_GetImageArea(int32_t iHandle, uint32_t* pColumnOffset, uint32_t* pRowOffset,
                                        uint32_t* pWidth, uint32_t* pHeight);
/* A width or height of 0 is refused. */
OSTX_API int32_t OSTXFrame_SetImageArea(int32_t iHandle, uint32_t uiColumnOffset, uint32_t uiRowOffset,
                                        uint32_t uiWidth, uint32_t uiHeight);

/* Bits per pixel (1 to 16) and the pixel's least significant bit. */
OSTX_API int32_t OSTXFrame_GetPixelConfig(int32_t iHandle, uint32_t* pPixelDepth, uint32_t* pPixelLSB);
/* A depth outside 1 to 16 or an LSB above 15 is refused. */
OSTX_API int32_t OSTXFrame_SetPixelConfig(int32_t iHandle, uint32_t uiPixelDepth, uint32_t uiPixelLSB);

/* Whether exposed frames are sent to the host. */
OSTX_API int32_t OSTXFrame_GetImageDataEnable(int32_t iHandle, bool* pEnable);
OSTX_API int32_t OSTXFrame_SetImageDataEnable(int32_t iHandle, bool bEnable);

/* The tag the camera writes into every frame; a value above 7 is refused. */
OSTX_API int32_t OSTXFrame_GetFrameType(int32_t iHandle, OSTXFRAMEKIND* pType);
OSTX_API int32_t OSTXFrame_SetFrameType(int32_t iHandle, OSTXFRAMEKIND eType);

/* Reference rows before and after the image: an even number below 4095. */
OSTX_API int32_t OSTXFrame_GetReferenceRowPreFrameCount(int32_t iHandle, uint32_t* pNumRows);
OSTX_API int32_t OSTXFrame_GetReferenceRowPostFrameCount(int32_t iHandle, uint32_t* pNumRows);
OSTX_API int32_t OSTXFrame_SetReferenceRowPreFrameCount(int32_t iHandle, uint32_t uiNumRows);
OSTX_API int32_t OSTXFrame_SetReferenceRowPostFrameCount(int32_t iHandle, uint32_t uiNumRows);

/* Rows of the tracking area (columns 0 to 2047) and the tracking frames per
 * image frame (0: none). A row the camera cannot hold is refused. */
OSTX_API int32_t OSTXFrame_SetTrackingArea(int32_t iHandle, uint32_t uiStartRow, uint32_t uiEndRow);
OSTX_API int32_t OSTXFrame_SetTrackingAreaEnable(int32_t iHandle, uint32_t uiNumTrackingFrames);

/* The camera's test image instead of the sensor's. */
OSTX_API int32_t OSTXFrame_GetTestImageEnable(int32_t iHandle, bool* pEnable, OSTXTESTIMAGETYPE* pFormat);
OSTX_API int32_t OSTXFrame_SetTestImageEnable(int32_t iHandle, bool bEnable, OSTXTESTIMAGETYPE eFormat);

/* Dummy pixels before and after each row. */
OSTX_API int32_t OSTXFrame_GetDummyPixelEnable(int32_t iHandle, bool* pEnable);
OSTX_API int32_t OSTXFrame_SetDummyPixelEnable(int32_t iHandle, bool bEnable);

/* ---- Streaming to disk ------------------------------------------------- */

/* Sets up the camera's streamer: frames of uiFrameSizeBytes bytes are written
 * as "<prefix>_NNNNNNN.rcd" into a new run directory YYYYMMDD_hh.mm.ss.mmm
 * below pRootPath. A set-up replaces the one before. -1 for a null path, a
 * size of 0, a prefix that is empty, ".", ".." or holds a '/', or names that
 * do not fit the system's limits (then nothing is created). */
OSTX_API int32_t OSTXFrame_StreamInitialize(int32_t iHandle, uint32_t uiFrameSizeBytes, const wchar_t* pRootPath,
                                            const wchar_t* pFilePrefix);
/* Stops and tears the streamer down. */
OSTX_API int32_t OSTXFrame_StreamDeinitialize(int32_t iHandle);
/* Starts the camera and the stream of uiNumFrames frames (0: until stopped);
 * an interval above 1000 ms paces the receiver. Each start writes into a
 * run directory of its own, numbering frames from 0. */
OSTX_API int32_t OSTXFrame_StreamStart(int32_t iHandle, uint32_t uiNumFrames, uint64_t uiFrameIntervalMS);
/* Stops the camera and the stream; every frame already accepted is written. */
OSTX_API int32_t OSTXFrame_StreamStop(int32_t iHandle);
/* Counters and rates of the stream; iStatus is -2 while a disk is full, the
 * writers' error (-114 a write, -115 an open failed) or the receiver's. */
OSTX_API int32_t OSTXFrame_StreamGetStatistics(int32_t iHandle, ostx_stream_stats_t* pStats);
/* Copies up to *pSize bytes of the frame written last, waiting up to
 * uiTimeoutMS for one; the bytes copied (also in *pSize) or -1. */
OSTX_API int32_t OSTXFrame_StreamGetPreviewImage(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize,
                                                 uint32_t uiTimeoutMS);
/* The same, with the frame's number and a statistics sample in *pInfo
 * (may be null). */
OSTX_API int32_t OSTXFrame_StreamGetPreviewImageEx(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize,
                                                   ostx_stream_preview_info_t* pInfo, uint32_t uiTimeoutMS);

/* ---- Auxiliary I/O ----------------------------------------------------- */

/* A pin's direction and level: the level it drives as an output, the level
 * seen on it as an input. pState may be null. */
OSTX_API int32_t OSTXAuxIO_GetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR* pDirection,
                                  OSTXAUXPINSTATE* pState);
/* The level is stored for an input pin too, and driven once it is an output. */
OSTX_API int32_t OSTXAuxIO_SetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR eDirection, OSTXAUXPINSTATE eState);

/* The exposure-active output: its active level and what it signals. */
OSTX_API int32_t OSTXAuxIO_GetExposureActivePolarity(int32_t iHandle, bool* pActiveHigh);
OSTX_API int32_t OSTXAuxIO_SetExposureActivePolarity(int32_t iHandle, bool bActiveHigh);
OSTX_API int32_t OSTXAuxIO_GetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE* pType);
OSTX_API int32_t OSTXAuxIO_SetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE eType);

/* ---- Frame acknowledge ------------------------------------------------- */

/* In acknowledge mode the camera holds each frame it sent until the host
 * releases it, asks for it again or discards the frames held. */
OSTX_API int32_t OSTXFAck_GetEnable(int32_t iHandle, bool* pEnable);
OSTX_API int32_t OSTXFAck_SetEnable(int32_t iHandle, bool bEnable);
OSTX_API int32_t OSTXFAck_FrameAcknowledge(int32_t iHandle);
OSTX_API int32_t OSTXFAck_FrameResend(int32_t iHandle);
OSTX_API int32_t OSTXFAck_FlushImageQueue(int32_t iHandle);

/* ---- Algorithms: stacking ---------------------------------------------- */

/* Sizes the camera's stacker for its current frame; returns the frame size. */
OSTX_API int32_t OSTXAlgo_StackInitialize(int32_t iHandle);
/* Receives one frame as OSTXFrame_GetVideoFrame does and adds it to the
 * stack; the receive's failure, or the stacker's result. */
OSTX_API int32_t OSTXAlgo_StackNextFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS);
/* The means of the frames stacked, pixel by pixel (truncated), and their
 * metadata record; the stack starts again empty. The buffers stay the
 * stacker's, valid until the next finish or (de)initialisation; any output
 * pointer but pPixels may be null. */
OSTX_API int32_t OSTXAlgo_StackFinish(int32_t iHandle, uint16_t** ppLowImage, uint16_t** ppHighImage, uint32_t* pPixels,
                                      uint8_t** ppMetaData, uint32_t* pMetaDataSize);
OSTX_API int32_t OSTXAlgo_StackDeinitialize(int32_t iHandle);

/* ---- Algorithms: hardware merge ---------------------------------------- */

/* Merge settings go to a fibre host adapter that merges in hardware, and
 * always to the software merge of this camera's frames. */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeReferenceFrames(int32_t iHandle, ref_frames_t* pFrames);
/* Reference frames made from DSNU and PRNU reference files; one may be null. */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeReferenceFiles(int32_t iHandle, const wchar_t* pDSNUFileName,
                                                         const wchar_t* pPRNUFileName);
OSTX_API int32_t OSTXAlgo_GetHardwareMergeThresholds(int32_t iHandle, uint16_t* pLowThreshold,
                                                     uint16_t* pHighThreshold);
OSTX_API int32_t OSTXAlgo_SetHardwareMergeThresholds(int32_t iHandle, uint16_t usLowThreshold,
                                                     uint16_t usHighThreshold);
OSTX_API int32_t OSTXAlgo_GetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t* pEnables);
OSTX_API int32_t OSTXAlgo_SetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t enables);

/* ---- Non-volatile storage ---------------------------------------------- */

/* The camera's store; its first 1024 bytes hold the merge calibration. A
 * range beyond the store is refused. Returns the bytes transferred. */
OSTX_API int32_t OSTXNV_WriteNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);
OSTX_API int32_t OSTXNV_ReadNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);

/* ---- Raw commands and registers (service tools) ------------------------ */

/* Commands and answers of at most 272 bytes, passed through unchanged. */
OSTX_API int32_t OSTXCmd_SendRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength);
/* *pRxLength: in, the capacity of pRxData; out, the bytes received. */
OSTX_API int32_t OSTXCmd_SendRecvRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength, uint8_t* pRxData,
                                     uint32_t* pRxLength);

/* Camera FPGA registers 0 to 255; the write changes the bits of uiMask. */
OSTX_API int32_t OSTXCmd_ReadReg(int32_t iHandle, uint32_t uiRegister, uint32_t* pValue);
OSTX_API int32_t OSTXCmd_WriteReg(int32_t iHandle, uint32_t uiRegister, uint32_t uiValue, uint32_t uiMask);

/* Fibre host adapter registers by byte offset; -1 on USB. */
OSTX_API int32_t OSTXCmd_PCIEReadReg(int32_t iHandle, uint32_t uiOffset, uint32_t* pValue);
OSTX_API int32_t OSTXCmd_PCIEWriteReg(int32_t iHandle, uint32_t uiOffset, uint32_t uiValue);

#ifdef __cplusplus
}
#endif

#endif /* OSTRIX_H */
