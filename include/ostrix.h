/**
 * @file ostrix.h
 * @brief Public interface of libostrix.
 *
 * One header for C99 and C++ callers. Records have natural alignment on
 * x86-64 Linux (camera_capabilities_t alone is packed, as the camera sends
 * it); wchar_t is 4 bytes, bool 1 byte, enumerations 32 bits.
 *
 * Every entry point returns a signed 32-bit result: 0 (or a count, a handle,
 * a byte count) for success, a negative value for failure; -1 is the general
 * failure (null pointer, argument out of range, unknown or busy handle).
 *
 * Every entry point may be called from any thread. Calls on different
 * cameras run side by side; calls on one camera are serialised (a call waits
 * up to 10 s for a camera another thread is using, then fails with -1).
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

/** @cond OSTX_INTERNAL */
#define OSTX_API __attribute__((visibility("default")))
/** @endcond */

/* ---- Interface version: the one source of every version text ---------- */

/**
 * @defgroup ostx_version Interface version
 * @brief The interface's version, the one source of every version text (and
 * of the libraries' SONAME: libostrix.so.N for major version N).
 * @{
 */

/** Changes when a change breaks callers. */
#define OSTX_API_VERSION_MAJOR 1
/** Changes when entry points are added. */
#define OSTX_API_VERSION_MINOR 12
/** Changes with every release. */
#define OSTX_API_VERSION_BUILD 59

/** @cond OSTX_INTERNAL */
#define OSTX_STRINGIFY_(x) #x
#define OSTX_STRINGIFY(x) OSTX_STRINGIFY_(x)
/** @endcond */
/** The version as text: "1.12.59". */
#define OSTX_API_VERSION_STRING                                                                                        \
    OSTX_STRINGIFY(OSTX_API_VERSION_MAJOR)                                                                             \
    "." OSTX_STRINGIFY(OSTX_API_VERSION_MINOR) "." OSTX_STRINGIFY(OSTX_API_VERSION_BUILD)

/** @} */

/* ---- USB identity ------------------------------------------------------ */

/**
 * @defgroup ostx_usb_ids USB identity
 * @brief The USB identity of the cameras; listing keeps only devices that
 * carry it.
 * @{
 */

#define OSTX_USB_VENDOR_ID 0x3A73         /**< Vendor ID of every camera. */
#define OSTX_USB_PRODUCT_ID_CAMERA 0x000E /**< Product ID of the sCMOS and CMOS cameras (CKROCamDevice). */
#define OSTX_USB_PRODUCT_ID_MIREX 0x000F  /**< Product ID of the Mirex camera family. */

/** @} */

/* ---- Enumerations ------------------------------------------------------ */

/**
 * @defgroup ostx_enums Enumerations
 * @brief The values the entry points take and report; each is a 32-bit
 * number, and an entry point refuses (-1) a number its enumeration does not
 * name.
 * @{
 */

/** How a camera is attached. */
typedef enum {
    OSTX_CONNECTION_USB = 0,  /**< USB camera, reached through libusb. */
    OSTX_CONNECTION_FIBRE = 1 /**< Camera behind a fibre host adapter (PCIe card). */
} OSTXCONNECTION;

/** Link speed of a USB camera. */
typedef enum {
    OSTX_USB_FULLSPEED = 0, /**< Low or full speed; also Fibre entries. */
    OSTX_USB_HIGHSPEED = 1, /**< USB 2 high speed. */
    OSTX_USB_SUPERSPEED = 2 /**< USB 3 super speed. */
} OSTXUSBSPEED;

/** Camera type code; the high byte groups sensor families. */
typedef enum {
    OSTXDEV_GSENSE400 = 0x01000400,   /**< GSENSE400 sCMOS. */
    OSTXDEV_GSENSE2020 = 0x01002020,  /**< GSENSE2020 sCMOS (front- or back-illuminated). */
    OSTXDEV_GSENSE4040 = 0x01004040,  /**< GSENSE4040 sCMOS. */
    OSTXDEV_GSENSE6060 = 0x01006060,  /**< GSENSE6060 sCMOS. */
    OSTXDEV_MIREX_4320 = 0x03004320,  /**< Mirex family, CCD sensor 4320. */
    OSTXDEV_MIREX_23042 = 0x03023042, /**< Mirex family, CCD230-42. */
    OSTXDEV_MIREX_23084 = 0x03023084, /**< Mirex family, CCD230-84. */
    OSTXDEV_IMX183 = 0x04000183,      /**< IMX183 CMOS. */
    OSTXDEV_FTM_CAMERA = 0x04000F1F   /**< controller registers behind the FTM path */
} OSTXDEVICETYPE;

/** The read-out channel of a gain setting or gain table. */
typedef enum {
    OSTX_GAIN_TABLE_LOW_CHANNEL = 0, /**< The low-gain channel (the only one without HDR). */
    OSTX_GAIN_TABLE_HIGH_CHANNEL = 1 /**< The high-gain channel. */
} OSTXGAINTABLE;

/** The channel of a black level or black sun adjustment. */
typedef enum {
    OSTX_BLACK_ADJUST_CHAN_LOW = 0, /**< The low-gain channel. */
    OSTX_BLACK_ADJUST_CHAN_HIGH = 1 /**< The high-gain channel. */
} OSTXBLACKADJUSTCHAN;

/** File format of a conversion or of a merged plane's header room. */
typedef enum {
    OSTX_IMAGE_FORMAT_RAW = 0,  /**< The raw camera format; a conversion copies the file. */
    OSTX_IMAGE_FORMAT_TIFF = 1, /**< TIFF. */
    OSTX_IMAGE_FORMAT_FITS = 2  /**< FITS. */
} OSTX_IMAGE_FORMAT;

/** 0 and 1: FPGA test image generator; 2 to 7: IMX183 built-in patterns. */
typedef enum {
    OSTX_TEST_IMAGE_FPGA_0 = 0,   /**< FPGA test image 0. */
    OSTX_TEST_IMAGE_FPGA_1 = 1,   /**< FPGA test image 1. */
    OSTX_TEST_IMAGE_SENSOR_1 = 2, /**< IMX183 pattern 1. */
    OSTX_TEST_IMAGE_SENSOR_2 = 3, /**< IMX183 pattern 2. */
    OSTX_TEST_IMAGE_SENSOR_3 = 4, /**< IMX183 pattern 3. */
    OSTX_TEST_IMAGE_SENSOR_4 = 5, /**< IMX183 pattern 4. */
    OSTX_TEST_IMAGE_SENSOR_5 = 6, /**< IMX183 pattern 5. */
    OSTX_TEST_IMAGE_SENSOR_6 = 7  /**< IMX183 pattern 6. */
} OSTXTESTIMAGETYPE;

/** A 4-bit set of read-out quadrants, one bit per quadrant. */
typedef enum {
    OSTX_SENS_READ_QUADRANT_1 = 0x1,   /**< Quadrant 1. */
    OSTX_SENS_READ_QUADRANT_2 = 0x2,   /**< Quadrant 2. */
    OSTX_SENS_READ_QUADRANT_3 = 0x4,   /**< Quadrant 3. */
    OSTX_SENS_READ_QUADRANT_4 = 0x8,   /**< Quadrant 4. */
    OSTX_SENS_READ_ALL_QUADRANTS = 0xF /**< All four quadrants. */
} OSTXSENSREADCFG;

/** Bit 0 selects camera register 9 bit 2, bit 1 camera register 12 bit 6. */
typedef enum {
    OSTX_TRIGGER_TYPE_0 = 0, /**< Both bits clear. */
    OSTX_TRIGGER_TYPE_1 = 1, /**< Register 9 bit 2 set. */
    OSTX_TRIGGER_TYPE_2 = 2, /**< Register 12 bit 6 set. */
    OSTX_TRIGGER_TYPE_3 = 3  /**< Both bits set. */
} OSTXTRIGGERTYPE;

/** A pin's value is also its bit in the auxiliary I/O register. */
typedef enum {
    OSTX_AUX_PIN_1 = 0x1, /**< Auxiliary pin 1. */
    OSTX_AUX_PIN_2 = 0x2, /**< Auxiliary pin 2. */
    OSTX_AUX_PIN_3 = 0x4, /**< Auxiliary pin 3. */
    OSTX_AUX_PIN_4 = 0x8  /**< Auxiliary pin 4. */
} OSTXAUXPIN;

/** Direction of an auxiliary pin. */
typedef enum {
    OSTX_AUX_PIN_INPUT = 0, /**< The pin is read. */
    OSTX_AUX_PIN_OUTPUT = 1 /**< The pin is driven. */
} OSTXAUXPINDIR;

/** Level of an auxiliary pin. */
typedef enum {
    OSTX_AUX_PIN_LOW = 0, /**< Low level. */
    OSTX_AUX_PIN_HIGH = 1 /**< High level. */
} OSTXAUXPINSTATE;

/** What the exposure-active output signals (camera register 12 bits 9-10). */
typedef enum {
    OSTX_EXP_SIGNAL_0 = 0, /**< Field value 0. */
    OSTX_EXP_SIGNAL_1 = 1, /**< Field value 1. */
    OSTX_EXP_SIGNAL_2 = 2, /**< Field value 2. */
    OSTX_EXP_SIGNAL_3 = 3  /**< Field value 3. */
} OSTXEXPSIGNALTYPE;

/** Frame type tag the camera copies into the frame (register 12 bits 29-31). */
typedef enum {
    OSTX_FRAME_KIND_0 = 0, /**< Tag 0. */
    OSTX_FRAME_KIND_1 = 1, /**< Tag 1. */
    OSTX_FRAME_KIND_2 = 2, /**< Tag 2. */
    OSTX_FRAME_KIND_3 = 3, /**< Tag 3. */
    OSTX_FRAME_KIND_4 = 4, /**< Tag 4. */
    OSTX_FRAME_KIND_5 = 5, /**< Tag 5. */
    OSTX_FRAME_KIND_6 = 6, /**< Tag 6. */
    OSTX_FRAME_KIND_7 = 7  /**< Tag 7. */
} OSTXFRAMEKIND;

/** Samples per pixel (GSENSE6060 only, camera register 61 bits 0-1). */
typedef enum {
    OSTX_PIXEL_SAMPLES_0 = 0, /**< Field value 0. */
    OSTX_PIXEL_SAMPLES_1 = 1, /**< Field value 1. */
    OSTX_PIXEL_SAMPLES_2 = 2  /**< Field value 2. */
} OSTXPIXELSAMPLES;

/** Which frames the hardware merge delivers. */
typedef enum {
    OSTX_MERGE_FRAMES_0 = 0, /**< Selection 0. */
    OSTX_MERGE_FRAMES_1 = 1, /**< Selection 1. */
    OSTX_MERGE_FRAMES_2 = 2  /**< Selection 2. */
} OSTXMERGEFRAMESEL;

/** Log threshold: a message passes when its level is at most the threshold
 * and the threshold is not OSTX_LOG_OFF. */
typedef enum {
    OSTX_LOG_OFF = 0,     /**< Nothing is logged. */
    OSTX_LOG_ERROR = 1,   /**< Errors. */
    OSTX_LOG_WARNING = 2, /**< Warnings and above. */
    OSTX_LOG_INFO = 3,    /**< Information and above. */
    OSTX_LOG_REGRW = 4,   /**< register read/write trace */
    OSTX_LOG_DEBUG = 5,   /**< Debugging detail and above. */
    OSTX_LOG_TRACE = 6,   /**< Every entry point's entry and result, and above. */
    OSTX_LOG_FIBRE = 7    /**< fibre bulk data trace */
} OSTXLOGLEVEL;

/** @} */

/* ---- Records ----------------------------------------------------------- */

/**
 * @defgroup ostx_records Records
 * @brief The records the entry points fill and take. Wide strings are
 * NUL-terminated unless a field says otherwise.
 * @{
 */

/** One camera as enumeration finds it; the key for opening it. */
typedef struct {
    wchar_t szFriendlyName[256]; /**< Product name (USB product string, or as a Fibre camera reports it). */
    wchar_t szSerialNumber[256]; /**< Serial number of the camera. */
    wchar_t szDevicePath[1024];  /**< Fibre: "/dev/kropcie_cam<n>"; USB: empty */
    OSTXCONNECTION eConnType;    /**< How the camera is attached. */
    uint32_t uiVID;              /**< 0 for Fibre entries */
    uint32_t uiPID;              /**< 0 for Fibre entries; selects the device class */
    OSTXUSBSPEED eUSBSpeed;      /**< Link speed of a USB camera. */
} device_info_t;

/** NUL-terminated strings of at most 31 characters, empty when unknown. */
typedef struct {
    wchar_t szFirmwareVersion[32];     /**< Four decimal numbers separated by points. */
    wchar_t szHardwareVersion[32];     /**< The camera's hardware version. */
    wchar_t szControllerVersion[32];   /**< The controller's 16-bit version as "0x%x". */
    wchar_t szHostHardwareVersion[32]; /**< The host side's hardware (the fibre host adapter). */
} device_version_t;

/** A sensor mode: its index and name. */
typedef struct {
    uint32_t uiModeIndex;   /**< 0xFFFFFFFF until the camera answered */
    wchar_t szModeName[32]; /**< not terminated when 32 characters long */
} sensor_mode_t;

/** External trigger settings. */
typedef struct {
    OSTXTRIGGERTYPE eTriggerType; /**< The trigger's type. */
    bool bSingleFramePerTrigger;  /**< One frame per trigger event (else the frame count per event). */
    bool bEnable;                 /**< Triggering on or off. */
} ext_trigger_info_t;

/** One entry of a channel's gain table. */
typedef struct {
    uint32_t uiValue;       /**< scaled gain; tables handed out sort by it */
    uint32_t uiDeviceIndex; /**< index to write to select this gain */
} gain_value_t;

/** Hardware merge settings. */
typedef struct {
    bool bMergeEnable;              /**< Merge the two gains. */
    OSTX_IMAGE_FORMAT eMergeFormat; /**< Format of the merged frames. */
    OSTXMERGEFRAMESEL eMergeFrames; /**< Which frames are delivered. */
} hw_merge_enables_t;

/** Reference frames of width x height entries; a null pointer stands for an
 * identity frame. The receiver copies the arrays. */
typedef struct {
    uint32_t uiWidth;                  /**< Frame width in pixels. */
    uint32_t uiHeight;                 /**< Frame height in pixels. */
    int16_t* pAdditiveLowGain;         /**< Per-pixel offset correction of the low-gain channel. */
    int16_t* pAdditiveHighGain;        /**< Per-pixel offset correction of the high-gain channel. */
    uint16_t* pMultiplicativeLowGain;  /**< Per-pixel gain correction of the low-gain channel. */
    uint16_t* pMultiplicativeHighGain; /**< Per-pixel gain correction of the high-gain channel. */
} ref_frames_t;

/** Request and result of unpacking a raw frame. A null pointer with its
 * request flag set is allocated by the library (malloc) and released with
 * OSTXFrame_FreeUnpackedBuffers; a caller buffer must be large enough. */
typedef struct {
    uint8_t* pMetaData;          /**< The frame's metadata record, rewritten for the unpacked pixels. */
    uint32_t uiMetaDataSize;     /**< Bytes available / written at pMetaData. */
    bool bMetaDataRequest;       /**< Produce the metadata. */
    uint16_t* pLowImage;         /**< The low-gain (or only) plane. */
    uint64_t uiLowImageSize;     /**< pixels */
    uint64_t uiLowBufferSize;    /**< bytes */
    bool bLowImageRequest;       /**< Produce the low-gain plane. */
    uint16_t* pHighImage;        /**< The high-gain plane. */
    uint64_t uiHighImageSize;    /**< Pixels in the high-gain plane. */
    uint64_t uiHighBufferSize;   /**< Bytes available at pHighImage. */
    bool bHighImageRequest;      /**< Produce the high-gain plane. */
    uint16_t* pMergedImage;      /**< preceded by room for a file header when a merge format is set */
    uint64_t uiMergedImageSize;  /**< Pixels in the merged plane. */
    uint64_t uiMergedBufferSize; /**< Bytes available at pMergedImage. */
    bool bMergedImageRequest;    /**< Produce the merged plane. */
    uint32_t uiMergeAlgorithm;   /**< 1: hardware-merge reference frames; else the bias-frame path */
    uint8_t reserved[24];        /**< carried with the request, never read */
} unpacked_images_t;

/** A pixel position. */
typedef struct {
    uint32_t x; /**< Column. */
    uint32_t y; /**< Row. */
} int_point_t;

/** Statistics of one unpacked plane. */
typedef struct {
    uint32_t uiLowerBound;       /**< The value below which fewer than 5 % of the pixels lie. */
    uint32_t uiUpperBound;       /**< The value above which fewer than 0.1 % of the pixels lie. */
    uint32_t uiHistogramSize;    /**< entries available at pHistogram */
    double* pHistogram;          /**< allocated by the library (65535 entries) when null */
    double dblMean;              /**< Mean pixel value. */
    double dblMidpoint;          /**< Middle of the value range. */
    double dblMode;              /**< Most frequent pixel value. */
    double dblStandardDeviation; /**< Standard deviation of the pixel values. */
    int_point_t ptMaxPixel;      /**< Column and row of the first pixel with the maximum value. */
    uint32_t uiMaxValue;         /**< Maximum pixel value. */
    int_point_t ptMinPixel;      /**< Column and row of the first pixel with the minimum value. */
    uint32_t uiMinValue;         /**< Minimum pixel value. */
    bool bStatsRequest;          /**< Compute this plane's statistics. */
} image_plane_stats_t;

/** Statistics of the three planes of a frame. */
typedef struct {
    image_plane_stats_t lowStats;    /**< Of the low-gain plane. */
    image_plane_stats_t highStats;   /**< Of the high-gain plane. */
    image_plane_stats_t mergedStats; /**< Of the merged plane. */
} unpacked_stats_t;

/** A file conversion request; both names null merges with identity frames. */
typedef struct {
    OSTX_IMAGE_FORMAT eConvFormat; /**< Format of the files written. */
    wchar_t* pDSNUFileName;        /**< DSNU reference file, or null. */
    wchar_t* pPRNUFileName;        /**< PRNU reference file, or null. */
} conv_info_t;

/** Statistics of a stream to disk. */
typedef struct {
    uint32_t uiFramesEnqueued;   /**< Frames handed to the disk writers. */
    uint64_t uiBytesEnqueued;    /**< Bytes handed to the disk writers. */
    uint64_t uiFilesWritten;     /**< Files written, over all disks. */
    double dblAverageRate;       /**< Sum of the disks' average write rates. */
    double dblPeakRate;          /**< Sum of the disks' peak write rates. */
    double dblFramesPerSecond;   /**< Frames received per second since the stream started. */
    double dblMBytesPerSecond;   /**< MiB received per second since the stream started. */
    int32_t iStatus;             /**< negative: the error that ended the run */
    uint32_t uiHostStreamStatus; /**< filled only by OSTXFrame_StreamGetStatistics */
} ostx_stream_stats_t;

/** A preview frame's number and the stream statistics at its time. */
typedef struct {
    uint32_t uiFrameNumber;          /**< Number of the frame copied. */
    ostx_stream_stats_t streamStats; /**< The stream's statistics. */
} ostx_stream_preview_info_t;

/** The camera's capabilities record, packed as the camera sends it (in host
 * byte order once parsed). */
#pragma pack(push, 1)
typedef struct {
    uint32_t uiRecordLength;         /**< Bytes of the record. */
    uint32_t uiRecordVersion;        /**< 2 and above carry the extension words */
    uint32_t uiDeviceType;           /**< OSTXDEVICETYPE */
    uint32_t uiMaxWidth;             /**< Sensor width in pixels. */
    uint32_t uiMaxHeight;            /**< Sensor height in pixels. */
    uint32_t uiReserved20;           /**< Word at byte 20. */
    uint32_t uiBinningTableSize;     /**< bytes, 4 per entry; 0 = no table */
    uint32_t uiReserved28;           /**< Word at byte 28. */
    uint32_t uiReserved32;           /**< Word at byte 32. */
    uint32_t uiLowGainTableEntries;  /**< Entries of the low-gain channel's gain table. */
    uint32_t uiHighGainTableEntries; /**< Entries of the high-gain channel's gain table. */
    uint32_t uiReserved44;           /**< Word at byte 44. */
    uint32_t uiRowScanTimeNs;        /**< 0 = not given */
    uint32_t uiDummyPixels;          /**< bits 15..0 after the row, 31..16 before */
    uint8_t ucFlag56;                /**< Flag byte 56. */
    uint8_t ucFlag57;                /**< Flag byte 57. */
    uint32_t uiExtension58;          /**< Extension word at byte 58 (version 2). */
    uint32_t uiExtension62;          /**< Extension word at byte 62 (version 2). */
    uint32_t uiExtension66;          /**< Extension word at byte 66 (version 2). */
    uint32_t uiMetaDataSize;         /**< metadata bytes in front of every frame */
} camera_capabilities_t;
#pragma pack(pop)

/** @} */

/* ---- Entry points ------------------------------------------------------ */

/**
 * @defgroup ostx_debug Version and logging
 * @brief The interface version and the log files every call is traced into.
 *
 * The logger writes time-stamped text files into the folder "KROLogs" under
 * the working directory it was created in (by the first OSTXDebug_ call or
 * the first object that logs), extended by OSTXDebug_SetLogPath().
 *
 * @par Thread safety
 * Any thread. The log threshold is a process-wide setting without a lock of
 * its own: set it before other threads call the library.
 * @{
 */

/** Writes "1.12.59" into pBuffer, truncated to uiLength wide characters
 * (terminator included). -1 for a null buffer or a length of 0.
 * @param pBuffer receives the version text
 * @param uiLength wide characters available at pBuffer
 * @return 0, or -1 for a null buffer or a length of 0 (the buffer untouched) */
OSTX_API int32_t OSTXCam_GetAPIVersion(wchar_t* pBuffer, uint32_t uiLength);

/** Enables logging up to eLevel, or switches all logging off. Always 0.
 * The first call writes the library's banner (version, level) at the info
 * level whatever the level asked for.
 * @param bEnable true to log up to eLevel, false to switch all logging off
 * @param eLevel the threshold
 * @return 0 */
OSTX_API int32_t OSTXDebug_EnableLevel(bool bEnable, OSTXLOGLEVEL eLevel);

/** Appends pPath to the log directory and creates it. Always 0. The threshold
 * stays as it is, so nothing is logged until OSTXDebug_EnableLevel().
 * @param pPath text appended to the log directory's path, e.g. L"/run1"
 * @return 0 */
OSTX_API int32_t OSTXDebug_SetLogPath(const wchar_t* pPath);

/** Writes a wide-format line when eLevel passes the threshold; levels 1, 2,
 * 3, 5 and 6 are written, all others dropped.
 * @param eLevel the message's level
 * @param pFormat wide printf format (%ls or %S for wide text, %s for narrow)
 * @param ... the format's arguments */
OSTX_API void OSTXDebug_Write(OSTXLOGLEVEL eLevel, const wchar_t* pFormat, ...);

/** @} */

/* ---- Camera lifecycle -------------------------------------------------- */

/**
 * @defgroup ostx_lifecycle Camera lifecycle
 * @brief Listing, opening and closing cameras; identity and versions.
 *
 * A handle names one opening of a camera: it is never negative, and a
 * handle of a closed camera never names a camera opened later.
 *
 * @par Thread safety
 * Any thread; listing and opening may run beside calls on open cameras.
 * Closing waits for a call on the same camera to end (-1 when it does not
 * end within 10 s).
 * @{
 */

/** Fills up to *pNumDevices records (in: capacity) with the attached cameras,
 * USB first, and sets *pNumDevices to the number filled. Returns that number,
 * 0 for a capacity of 0, -1 for a null pointer.
 * @param pDeviceInfo room for *pNumDevices records
 * @param pNumDevices in: the capacity; out: the records filled
 * @return the number of records filled, or -1 */
OSTX_API int32_t OSTXCam_GetCameraList(device_info_t* pDeviceInfo, uint32_t* pNumDevices);

/** Opens the camera a listed record names. Returns the new handle (also
 * stored in *pHandle) or -1 (then *pHandle is -1). Opening a USB camera needs
 * read and write access to its device node (see the udev rule of the
 * runtime package).
 * @param pDevInfo a record OSTXCam_GetCameraList() filled
 * @param pHandle receives the handle
 * @return the new handle, or a negative failure */
OSTX_API int32_t OSTXCam_Open(device_info_t* pDevInfo, int32_t* pHandle);

/** Closes the camera of this handle. 0, also for a handle that names no open
 * camera; -1 when the camera stayed busy in another call and is still open.
 * @ostxhandle
 * @return 0, or -1 when the camera stays open */
OSTX_API int32_t OSTXCam_Close(int32_t iHandle);

/** Copies the record the camera was opened with.
 * @ostxhandle
 * @param pDeviceInfo receives the record
 * @ostxresult */
OSTX_API int32_t OSTXCam_GetDeviceInfo(int32_t iHandle, device_info_t* pDeviceInfo);

/** Firmware, hardware, controller and host hardware versions.
 * @ostxhandle
 * @param pVersion receives the versions
 * @ostxresult */
OSTX_API int32_t OSTXCam_GetDeviceVersion(int32_t iHandle, device_version_t* pVersion);

/** Serial numbers of the host-side hardware, two buffers of uiLength wide
 * characters each (a null buffer is skipped); -1 for a length of 0.
 * @ostxhandle
 * @param pFirst receives the first serial number, or null
 * @param pSecond receives the second serial number, or null
 * @param uiLength wide characters available in each buffer
 * @ostxresult */
OSTX_API int32_t OSTXCam_GetHostSerialNumbers(int32_t iHandle, wchar_t* pFirst, wchar_t* pSecond, uint32_t uiLength);

/** @} */

/* ---- Sensor ------------------------------------------------------------ */

/**
 * @defgroup ostx_sensor Sensor
 * @brief Capabilities, gains, binning, modes, read-out and black levels.
 *
 * A setting takes effect with the next capture; the camera keeps it in its
 * registers, the library caches none.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** Copies at most *pCapLength bytes of the capabilities record the camera sent
 * at open and sets *pCapLength to the bytes copied.
 * @ostxhandle
 * @param pCap receives the record
 * @param pCapLength in: bytes available at pCap; out: bytes copied
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetCapabilities(int32_t iHandle, camera_capabilities_t* pCap, uint32_t* pCapLength);

/** Reads the gain index of a channel (0 low, 1 high); -1 for another table.
 * @ostxhandle
 * @param eTable the channel
 * @param pGainIndex receives the index
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t* pGainIndex);

/** Selects the gain of a channel. Without HDR the low channel sets both, and
 * the high channel cannot be set (-1). An index the camera's gain field
 * cannot hold is refused (-1) before any camera traffic.
 * @ostxhandle
 * @param eTable the channel
 * @param uiGainIndex an index of the channel's gain table (gain_value_t::uiDeviceIndex)
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetGainIndex(int32_t iHandle, OSTXGAINTABLE eTable, uint32_t uiGainIndex);

/** The gain table of a channel, sorted by gain. *pNumEntries: in, the capacity
 * of pGainValues; out, the entries copied. Returns the entries copied; -1 when
 * the capacity is short (*pNumEntries unchanged).
 * @ostxhandle
 * @param eTable the channel
 * @param pGainValues receives the entries
 * @param pNumEntries in: the capacity; out: the entries copied
 * @return the entries copied, or a negative failure as for every entry point */
OSTX_API int32_t OSTXSensor_GetGainTable(int32_t iHandle, OSTXGAINTABLE eTable, gain_value_t* pGainValues,
                                         uint32_t* pNumEntries);

/** IMX183 only: the sensor's analog gain (12 bits).
 * @ostxhandle
 * @param iGainValue the gain
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetAnalogGain(int32_t iHandle, int32_t iGainValue);

/** Whether the sensor mode in force reads both gains (HDR).
 * @ostxhandle
 * @param pEnable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetHDREnable(int32_t iHandle, bool* pEnable);
/** Whether only the high-gain channel is read.
 * @ostxhandle
 * @param pHighGainOnly receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetHighGainOnlyEnable(int32_t iHandle, bool* pHighGainOnly);
/** Reads only the high-gain channel, or both again.
 * @ostxhandle
 * @param bHighGainOnly the flag
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetHighGainOnlyEnable(int32_t iHandle, bool bHighGainOnly);

/** Horizontal and vertical binning.
 * @ostxhandle
 * @param pXBin receives the horizontal binning
 * @param pYBin receives the vertical binning
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBinning(int32_t iHandle, uint32_t* pXBin, uint32_t* pYBin);
/** A binning the camera's binning table does not list is refused.
 * @ostxhandle
 * @param uiXBin horizontal binning
 * @param uiYBin vertical binning
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetBinning(int32_t iHandle, uint32_t uiXBin, uint32_t uiYBin);

/** Copies the camera's binning table: 4-byte entries, horizontal binning in
 * bits 31..16 and vertical in 15..0, or the one entry 0xFFFFFFFF for any
 * binning. *pTableSizeBytes: in, the capacity; out, the table's size, which
 * is 0 for a camera without a table (only 1 x 1). -1 when the capacity is
 * short (then the size needed is reported).
 * @ostxhandle
 * @param pBinTable receives the table
 * @param pTableSizeBytes in: the capacity in bytes; out: the table's size
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBinningTable(int32_t iHandle, uint8_t* pBinTable, uint32_t* pTableSizeBytes);

/** The sensor modes the camera offers: their count and the mode in force.
 * @ostxhandle
 * @param pCount receives the number of modes
 * @param pCurrentMode receives the index of the mode in force
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetModeCount(int32_t iHandle, uint32_t* pCount, uint32_t* pCurrentMode);
/** The mode's record: its index and name, or uiModeIndex 0xFFFFFFFF when the
 * camera does not know the mode.
 * @ostxhandle
 * @param uiModeIndex the mode
 * @param pMode receives its record
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetMode(int32_t iHandle, uint32_t uiModeIndex, sensor_mode_t* pMode);
/** Puts a sensor mode in force.
 * @ostxhandle
 * @param uiModeIndex the mode, below the count OSTXSensor_GetModeCount() reports
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetMode(int32_t iHandle, uint32_t uiModeIndex);

/** The quadrants read out (Mirex family; other cameras read every quadrant and
 * accept any value).
 * @ostxhandle
 * @param pReadCfg receives the set of quadrants
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG* pReadCfg);
/** Selects the quadrants read out (Mirex family).
 * @ostxhandle
 * @param eReadCfg the set of quadrants
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetReadoutConfiguration(int32_t iHandle, OSTXSENSREADCFG eReadCfg);

/** GSENSE6060 only; other cameras report 0 and accept any value up to 2.
 * @ostxhandle
 * @param pSamplesPerPixel receives the setting
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES* pSamplesPerPixel);
/** Samples per pixel of the GSENSE6060.
 * @ostxhandle
 * @param eSamplesPerPixel the setting
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetSamplesPerPixel(int32_t iHandle, OSTXPIXELSAMPLES eSamplesPerPixel);

/** Read-out direction: mirrored horizontally, vertically.
 * @ostxhandle
 * @param pHInverted receives whether rows are read mirrored
 * @param pVInverted receives whether columns are read mirrored
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetScanDirection(int32_t iHandle, bool* pHInverted, bool* pVInverted);
/** Mirrors the read-out horizontally, vertically.
 * @ostxhandle
 * @param bHInverted mirror the rows
 * @param bVInverted mirror the columns
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetScanDirection(int32_t iHandle, bool bHInverted, bool bVInverted);

/** The sensor's training sequence.
 * @ostxhandle
 * @param pEnable receives whether it runs
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetTrainingEnable(int32_t iHandle, bool* pEnable);
/** Runs or stops the sensor's training sequence.
 * @ostxhandle
 * @param bOn run it
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetTrainingEnable(int32_t iHandle, bool bOn);

/** Black level (14 bits) of the GSENSE sensors (and, to set, the IMX183); the
 * plain forms act on the low-gain channel, the Ex forms on the channel named
 * (the GSENSE400 has one black level for both); a number that names no
 * channel is refused by the Ex setter.
 * @ostxhandle
 * @param pAdjustValue receives the low-gain channel's black level
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBlackLevelAdjust(int32_t iHandle, uint32_t* pAdjustValue);
/** The black level of the channel named (see OSTXSensor_GetBlackLevelAdjust()).
 * @ostxhandle
 * @param eChan the channel
 * @param pAdjustValue receives its black level
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue);
/** Sets the low-gain channel's black level (see OSTXSensor_GetBlackLevelAdjust()).
 * @ostxhandle
 * @param uiAdjustValue the black level
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetBlackLevelAdjust(int32_t iHandle, uint32_t uiAdjustValue);
/** Sets the black level of the channel named (see OSTXSensor_GetBlackLevelAdjust()).
 * @ostxhandle
 * @param eChan the channel
 * @param uiAdjustValue the black level
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetBlackLevelAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue);

/** Black sun adjustment (6 bits; higher bits of a value are dropped):
 * GSENSE400 and GSENSE4040, per channel on the GSENSE4040; the GSENSE2020's
 * can only be read.
 * @ostxhandle
 * @param pAdjustValue receives the low-gain channel's adjustment
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBlackSunAdjust(int32_t iHandle, uint32_t* pAdjustValue);
/** The black sun adjustment of the channel named (see OSTXSensor_GetBlackSunAdjust()).
 * @ostxhandle
 * @param eChan the channel
 * @param pAdjustValue receives its adjustment
 * @ostxresult */
OSTX_API int32_t OSTXSensor_GetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t* pAdjustValue);
/** Sets the low-gain channel's black sun adjustment (see OSTXSensor_GetBlackSunAdjust()).
 * @ostxhandle
 * @param uiAdjustValue the adjustment
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetBlackSunAdjust(int32_t iHandle, uint32_t uiAdjustValue);
/** Sets the black sun adjustment of the channel named (see OSTXSensor_GetBlackSunAdjust()).
 * @ostxhandle
 * @param eChan the channel
 * @param uiAdjustValue the adjustment
 * @ostxresult */
OSTX_API int32_t OSTXSensor_SetBlackSunAdjustEx(int32_t iHandle, OSTXBLACKADJUSTCHAN eChan, uint32_t uiAdjustValue);

/** @} */

/* ---- Control: exposure and triggers ------------------------------------- */

/**
 * @defgroup ostx_exposure Exposure and triggers
 * @brief Exposure time, frame interval and external triggering.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** Exposure time and frame delay in nanoseconds; the frame interval becomes
 * their sum. bImmediate applies the exposure to the frame in progress. A time
 * the camera's registers cannot hold is refused (-1) with no register
 * written.
 * @ostxhandle
 * @param uiExposureTime exposure time in ns
 * @param uiFrameDelay time between one exposure's end and the next one's start, in ns
 * @param bImmediate apply the exposure to the frame in progress
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetExposure(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay, bool bImmediate);

/** As OSTXCtrl_SetExposure, then reads back what the camera applied into each
 * output given (either may be null).
 * @ostxhandle
 * @param uiExposureTime exposure time in ns
 * @param uiFrameDelay frame delay in ns
 * @param bImmediate apply the exposure to the frame in progress
 * @param pActualExposure receives the exposure time applied, or null
 * @param pActualDelay receives the frame delay applied, or null
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetExposureEx(int32_t iHandle, uint64_t uiExposureTime, uint64_t uiFrameDelay,
                                        bool bImmediate, uint64_t* pActualExposure, uint64_t* pActualDelay);

/** Exposure time and frame delay (interval less exposure, 0 when not larger)
 * in nanoseconds, and the immediate flag.
 * @ostxhandle
 * @param pExposureTime receives the exposure time in ns
 * @param pFrameDelay receives the frame delay in ns
 * @param pImmediate receives the immediate flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetExposure(int32_t iHandle, uint64_t* pExposureTime, uint64_t* pFrameDelay,
                                      bool* pImmediate);

/** Enables or disables external triggering as the record says; uiFrameCount
 * frames per trigger (or per capture). While enabled a receive waits 1 s for
 * image data at a time.
 * @ostxhandle
 * @param uiFrameCount frames per trigger event, or per capture
 * @param pInfo the trigger settings
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetExternalTriggerEnable(int32_t iHandle, uint32_t uiFrameCount, ext_trigger_info_t* pInfo);
/** The external trigger settings in force.
 * @ostxhandle
 * @param pInfo receives the settings
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetExternalTriggerEnable(int32_t iHandle, ext_trigger_info_t* pInfo);

/** @} */

/* ---- Control: read-out, cooling, outputs and status --------------------- */

/**
 * @defgroup ostx_control Read-out, cooling, outputs and status
 * @brief Burst mode and buffers, cooling and temperatures, fan, heater,
 * shutter, illumination, LED, GPS and the host adapter's temperatures.
 *
 * Temperatures are in degrees Celsius.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised. The shutter's two-second
 * rule holds over all cameras and threads of the process.
 * @{
 */

/** Burst mode: buffered frames leave the camera as fast as the link takes them
 * (on) or one frame period apart (off).
 * @ostxhandle
 * @param bEnable on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetBurstModeEnable(int32_t iHandle, bool bEnable);
/** Whether burst mode is on.
 * @ostxhandle
 * @param pEnable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetBurstModeEnable(int32_t iHandle, bool* pEnable);

/** Frames bypass the camera's frame buffer and the host adapter's; only over
 * fibre with a new-generation host adapter (-1 otherwise).
 * @ostxhandle
 * @param bCameraBypassEnable bypass the camera's buffer
 * @param bHostBypassEnable bypass the host adapter's buffer
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetCameraBufferBypass(int32_t iHandle, bool bCameraBypassEnable, bool bHostBypassEnable);
/** Whether frames bypass the camera's and the host adapter's buffers.
 * @ostxhandle
 * @param pCameraBypassEnable receives the camera's flag
 * @param pHostBypassEnable receives the host adapter's flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetCameraBufferBypass(int32_t iHandle, bool* pCameraBypassEnable, bool* pHostBypassEnable);

/** Electrically black reference pixels; GSENSE6060 only (-1 otherwise).
 * @ostxhandle
 * @param bEnable on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetElectricallyBlackPixelEnable(int32_t iHandle, bool bEnable);
/** Whether the reference pixels are electrically black (GSENSE6060 only).
 * @ostxhandle
 * @param pEnable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetElectricallyBlackPixelEnable(int32_t iHandle, bool* pEnable);

/** The cooler's set point in degrees Celsius, in steps of 1/256; a value the
 * controller cannot hold (outside -128 to 128, or not a number) is refused
 * (-1) with nothing written.
 * @ostxhandle
 * @param dblSetPoint the set point
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetTemperatureSetPoint(int32_t iHandle, double dblSetPoint);
/** The cooler's set point.
 * @ostxhandle
 * @param pSetPoint receives the set point
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetTemperatureSetPoint(int32_t iHandle, double* pSetPoint);

/** Ambient, base and cooler temperatures in degrees Celsius.
 * @ostxhandle
 * @param pAmbientTemp receives the ambient temperature
 * @param pBaseTemp receives the base temperature
 * @param pCoolerTemp receives the cooler (cold side) temperature
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetTemperatures(int32_t iHandle, double* pAmbientTemp, double* pBaseTemp,
                                          double* pCoolerTemp);

/** The cooler's duty cycle in percent, rounded.
 * @ostxhandle
 * @param pDutyCycle receives the duty cycle
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetCoolerDutyCycle(int32_t iHandle, uint32_t* pDutyCycle);

/** Samples and reads the sensor's own temperature (in the sensor's units);
 * the reading must be enabled first.
 * @ostxhandle
 * @param pTemp receives the reading
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetSensorTemperature(int32_t iHandle, int32_t* pTemp);
/** Enables the reading of the sensor's own temperature.
 * @ostxhandle
 * @param bEnable on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetSensorTemperatureReadEnable(int32_t iHandle, bool bEnable);
/** Whether the sensor's own temperature can be read.
 * @ostxhandle
 * @param pEnable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetSensorTemperatureReadEnable(int32_t iHandle, bool* pEnable);

/** Switches the fan.
 * @ostxhandle
 * @param bOn on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetFanEnable(int32_t iHandle, bool bOn);
/** Whether the fan runs.
 * @ostxhandle
 * @param pOn receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetFanEnable(int32_t iHandle, bool* pOn);

/** Heater power in percent; more than 100 counts as 100.
 * @ostxhandle
 * @param uiPwrPercentage the power
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetHeaterPower(int32_t iHandle, uint32_t uiPwrPercentage);
/** Heater power in percent.
 * @ostxhandle
 * @param pPwrPercentage receives the power
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetHeaterPower(int32_t iHandle, uint32_t* pPwrPercentage);

/** Opens or closes the shutter. Shutters open at most once in 2 seconds over
 * all cameras of the process: an opening sooner after the previous attempt
 * is refused (-1) and starts the interval again. Closing is never refused.
 * @ostxhandle
 * @param bOpen open or close
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetShutterOpen(int32_t iHandle, bool bOpen);
/** Whether the shutter is open.
 * @ostxhandle
 * @param pOpen receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetShutterOpen(int32_t iHandle, bool* pOpen);

/** With the override set the shutter follows OSTXCtrl_SetShutterOpen, without
 * it the exposure.
 * @ostxhandle
 * @param bOpen set or clear the override
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetShutterOverride(int32_t iHandle, bool bOpen);
/** Whether the shutter override is set.
 * @ostxhandle
 * @param pOverride receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetShutterOverride(int32_t iHandle, bool* pOverride);

/** The illumination output and its delays (16 bits each; a larger delay is
 * refused, -1, with nothing written).
 * @ostxhandle
 * @param bOn on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetIlluminationOn(int32_t iHandle, bool bOn);
/** Whether the illumination output is on.
 * @ostxhandle
 * @param pOn receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetIlluminationOn(int32_t iHandle, bool* pOn);
/** The illumination output's delays (see OSTXCtrl_SetIlluminationOn()).
 * @ostxhandle
 * @param uiOnDelay delay of switching on
 * @param uiOffDelay delay of switching off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetIlluminationDelay(int32_t iHandle, uint32_t uiOnDelay, uint32_t uiOffDelay);
/** The illumination output's delays.
 * @ostxhandle
 * @param pOnDelay receives the delay of switching on
 * @param pOffDelay receives the delay of switching off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetIlluminationDelay(int32_t iHandle, uint32_t* pOnDelay, uint32_t* pOffDelay);

/** The LED and how long it lights, in microseconds.
 * @ostxhandle
 * @param bOn on or off
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetLED(int32_t iHandle, bool bOn);
/** Whether the LED is on.
 * @ostxhandle
 * @param pOn receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetLED(int32_t iHandle, bool* pOn);
/** How long the LED lights.
 * @ostxhandle
 * @param uiDuration the time in microseconds
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_SetLEDDuration(int32_t iHandle, uint32_t uiDuration);
/** How long the LED lights.
 * @ostxhandle
 * @param pDurationUsec receives the time in microseconds
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetLEDDuration(int32_t iHandle, uint32_t* pDurationUsec);

/** The state word of the camera's GPS receiver.
 * @ostxhandle
 * @param pState receives the state word
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetGPSState(int32_t iHandle, uint32_t* pState);

/** The two temperatures of the fibre host adapter in degrees Celsius. A
 * negative handle reads the adapter without an open camera. -1 over USB.
 * @param iHandle handle of a camera behind the adapter, or a negative number
 * @param pFirst receives the first temperature
 * @param pSecond receives the second temperature
 * @ostxresult */
OSTX_API int32_t OSTXCtrl_GetPCIETemperatures(int32_t iHandle, double* pFirst, double* pSecond);

/** @} */

/* ---- Frame: capture control --------------------------------------------- */

/**
 * @defgroup ostx_capture Capture control
 * @brief Starting, stopping and aborting captures, thumbnails.
 *
 * @par Thread safety
 * Any thread. A stop or abort from another thread ends a receive that waits
 * for a frame of the same camera.
 * @{
 */

/** Starts a capture of uiFrameCount frames (0: until stopped).
 * @ostxhandle
 * @param uiFrameCount frames to capture, 0 for a capture until stopped
 * @ostxresult */
OSTX_API int32_t OSTXFrame_CaptureStart(int32_t iHandle, uint32_t uiFrameCount);

/** Stop and abort are one operation: a receiver waiting for a frame of this
 * camera returns at once (cancelled), the capture ends and the image path is
 * reset.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFrame_CaptureStop(int32_t iHandle);
/** The same operation as OSTXFrame_CaptureStop().
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFrame_CaptureAbort(int32_t iHandle);

/** Takes one thumbnail image; read it with OSTXFrame_GetThumbnailFrame.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFrame_CaptureThumbnail(int32_t iHandle);

/** Whether image data waits to be received.
 * @ostxhandle
 * @param pAvailable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXFrame_IsAvailable(int32_t iHandle, bool* pAvailable);

/** @} */

/* ---- Frame: receiving --------------------------------------------------- */

/**
 * @defgroup ostx_receive Receiving frames
 * @brief Raw frames and thumbnails into caller buffers, unpacked on request.
 *
 * A raw frame is the camera's metadata record followed by its packed pixels;
 * OSTXFrame_ComputeFrameSize() gives its size.
 *
 * @par Thread safety
 * Any thread. A receive with a time-out of 1000 ms and more leaves the
 * camera free for other threads while it waits (it first waits the time-out
 * less 500 ms for a stop, then receives); a stop or abort ends the wait.
 * @{
 */

/** Receives one raw frame (metadata record and packed pixels) into pFrameData.
 * *pSize: in, the buffer size, which must hold a whole frame
 * (OSTXFrame_ComputeFrameSize); out, the bytes received. Returns the bytes
 * received, 0 at once for a size of 0, or a negative failure: -1 also when a
 * stop or abort from another thread cancelled the wait, or the camera was
 * closed meanwhile. The camera stays free for other calls while the receiver
 * waits (time-outs of 1000 ms and more); the transfer itself is bounded by
 * the camera's image transfer time-out.
 * @ostxhandle
 * @param pFrameData receives the frame
 * @param pSize in: bytes available at pFrameData; out: bytes received
 * @param uiTimeoutMS time to wait for the frame, in ms
 * @return the bytes received, 0 for a size of 0, or a negative failure */
OSTX_API int32_t OSTXFrame_GetVideoFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS);

/** Receives one raw frame without a time-out: waits until a frame arrives
 * (bytes received), the capture is stopped or aborted (0), or the camera is
 * closed or unplugged (negative).
 * @ostxhandle
 * @param pFrameData receives the frame
 * @param pSize in: bytes available at pFrameData; out: bytes received
 * @return the bytes received, 0 after a stop or abort, or a negative failure */
OSTX_API int32_t OSTXFrame_GetVideoFrameExt(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize);

/** OSTXFrame_GetVideoFrame, then unpacks the planes pImages requests, merges
 * them and computes the statistics pStats requests. Returns 0 (also for a
 * null pImages or one that requests nothing), the unpack failure, or the
 * receive failure.
 * @ostxhandle
 * @param pFrameData receives the raw frame
 * @param pSize in: bytes available at pFrameData; out: bytes received
 * @param uiTimeoutMS time to wait for the frame, in ms
 * @param pImages the planes requested and where they go, or null
 * @param pStats the statistics requested, or null
 * @return 0, or the negative failure of the receive or of the unpacking */
OSTX_API int32_t OSTXFrame_GetVideoFrameUnpacked(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize,
                                                 uint32_t uiTimeoutMS, unpacked_images_t* pImages,
                                                 unpacked_stats_t* pStats);

/** Receives the thumbnail image (0x60000 bytes; a smaller buffer is refused).
 * @ostxhandle
 * @param pFrameData receives the thumbnail
 * @param pSize in: bytes available at pFrameData; out: bytes received
 * @return the bytes received, or a negative failure */
OSTX_API int32_t OSTXFrame_GetThumbnailFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize);

/** Bytes of one raw frame with its metadata record, or -1.
 * @ostxhandle
 * @return the frame's size in bytes, or a negative failure */
OSTX_API int32_t OSTXFrame_ComputeFrameSize(int32_t iHandle);

/** Width and height of the frame in pixels, reference rows and columns
 * included.
 * @ostxhandle
 * @param pTotalWidth receives the width
 * @param pTotalHeight receives the height
 * @ostxresult */
OSTX_API int32_t OSTXFrame_ComputeFrameSizePixels(int32_t iHandle, uint32_t* pTotalWidth, uint32_t* pTotalHeight);

/** @} */

/* ---- Frame: unpacking and files ----------------------------------------- */

/**
 * @defgroup ostx_files Unpacking and files
 * @brief Raw frame files unpacked, converted to FITS or TIFF and described;
 * buffers the library allocated released; bias frames.
 *
 * The file entry points need no camera. File names are wide strings.
 *
 * @par Thread safety
 * Any thread; the file entry points run side by side.
 * @{
 */

/** Unpacks a raw frame file as OSTXFrame_GetVideoFrameUnpacked unpacks a
 * frame; the DSNU and PRNU reference files may be null. No camera needed.
 * @param pFileName the raw frame file
 * @param pImages the planes requested and where they go
 * @param pStats the statistics requested, or null
 * @param pDSNUFileName DSNU reference file, or null
 * @param pPRNUFileName PRNU reference file, or null
 * @return 0, or a negative failure (also for a file that holds no raw frame) */
OSTX_API int32_t OSTXFrame_UnpackFileEx(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                                        const wchar_t* pDSNUFileName, const wchar_t* pPRNUFileName);
/** OSTXFrame_UnpackFileEx() without reference files.
 * @param pFileName the raw frame file
 * @param pImages the planes requested and where they go
 * @param pStats the statistics requested, or null
 * @return 0, or a negative failure */
OSTX_API int32_t OSTXFrame_UnpackFile(const wchar_t* pFileName, unpacked_images_t* pImages, unpacked_stats_t* pStats);

/** Converts a raw frame file into pOutFile, one file per plane ("_LOW",
 * "_HIGH", "_MERGED" before the extension) for a two-gain frame.
 * @param pInRcdFile the raw frame file
 * @param pConvInfo the format and the reference files
 * @param pOutFile the file to write; its extension is the format's
 * @return 0, or a negative failure */
OSTX_API int32_t OSTXFrame_ConvertFile(const wchar_t* pInRcdFile, conv_info_t* pConvInfo, const wchar_t* pOutFile);

/** The metadata of a raw frame file as text, at most uiLength wide
 * characters.
 * @param pFileName the raw frame file
 * @param pText receives the text, one "name = value" line per field
 * @param uiLength wide characters available at pText
 * @return 0, or a negative failure */
OSTX_API int32_t OSTXFrame_MetaDataToString(const wchar_t* pFileName, wchar_t* pText, uint32_t uiLength);

/** Free what the library allocated into the records and clear their pointers
 * and sizes; a second call frees nothing. Every pointer of the record is
 * released: take a caller's own buffers out of it first.
 * @param pImages the record an unpack filled */
OSTX_API void OSTXFrame_FreeUnpackedBuffers(unpacked_images_t* pImages);
/** Frees the histograms the library allocated into the record, as
 * OSTXFrame_FreeUnpackedBuffers() frees planes.
 * @param pStats the record an unpack filled */
OSTX_API void OSTXFrame_FreeUnpackedStatistics(unpacked_stats_t* pStats);

/** Bias frames of uiWidth x uiHeight pixels subtracted when unpacking this
 * camera's frames. Flat-field frames are not supported (always -1).
 * @ostxhandle
 * @param uiWidth frame width in pixels
 * @param uiHeight frame height in pixels
 * @param pLowFrame bias of the low-gain plane
 * @param pHighFrame bias of the high-gain plane
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetUnpackingBiasFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight,
                                                  uint16_t* pLowFrame, uint16_t* pHighFrame);
/** Not supported: flat-field frames are refused.
 * @ostxhandle
 * @param uiWidth frame width in pixels
 * @param uiHeight frame height in pixels
 * @param pLowFrame flat field of the low-gain plane
 * @param pHighFrame flat field of the high-gain plane
 * @return -1 */
OSTX_API int32_t OSTXFrame_SetUnpackingFlatFieldFrames(int32_t iHandle, uint32_t uiWidth, uint32_t uiHeight,
                                                       uint16_t* pLowFrame, uint16_t* pHighFrame);

/** @} */

/* ---- Frame: camera settings --------------------------------------------- */

/**
 * @defgroup ostx_frame_settings Frame settings
 * @brief Image area, pixel format, data enable, frame tag, reference rows,
 * tracking area, test images and dummy pixels.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** The image area: its offset on the sensor and its size, in pixels.
 * @ostxhandle
 * @param pColumnOffset receives the first column
 * @param pRowOffset receives the first row
 * @param pWidth receives the width
 * @param pHeight receives the height
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetImageArea(int32_t iHandle, uint32_t* pColumnOffset, uint32_t* pRowOffset,
                                        uint32_t* pWidth, uint32_t* pHeight);
/** A width or height of 0 is refused.
 * @ostxhandle
 * @param uiColumnOffset first column
 * @param uiRowOffset first row
 * @param uiWidth width in pixels
 * @param uiHeight height in pixels
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetImageArea(int32_t iHandle, uint32_t uiColumnOffset, uint32_t uiRowOffset,
                                        uint32_t uiWidth, uint32_t uiHeight);

/** Bits per pixel (1 to 16) and the pixel's least significant bit.
 * @ostxhandle
 * @param pPixelDepth receives the bits per pixel
 * @param pPixelLSB receives the least significant bit
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetPixelConfig(int32_t iHandle, uint32_t* pPixelDepth, uint32_t* pPixelLSB);
/** A depth outside 1 to 16 or an LSB above 15 is refused.
 * @ostxhandle
 * @param uiPixelDepth bits per pixel
 * @param uiPixelLSB least significant bit
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetPixelConfig(int32_t iHandle, uint32_t uiPixelDepth, uint32_t uiPixelLSB);

/** Whether exposed frames are sent to the host.
 * @ostxhandle
 * @param pEnable receives the flag
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetImageDataEnable(int32_t iHandle, bool* pEnable);
/** Has exposed frames sent to the host, or not.
 * @ostxhandle
 * @param bEnable send them
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetImageDataEnable(int32_t iHandle, bool bEnable);

/** The tag the camera writes into every frame; a value above 7 is refused.
 * @ostxhandle
 * @param pType receives the tag
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetFrameType(int32_t iHandle, OSTXFRAMEKIND* pType);
/** Sets the tag the camera writes into every frame.
 * @ostxhandle
 * @param eType the tag
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetFrameType(int32_t iHandle, OSTXFRAMEKIND eType);

/** Reference rows before and after the image: an even number below 4095.
 * @ostxhandle
 * @param pNumRows receives the rows before the image
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetReferenceRowPreFrameCount(int32_t iHandle, uint32_t* pNumRows);
/** Reference rows after the image.
 * @ostxhandle
 * @param pNumRows receives the rows
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetReferenceRowPostFrameCount(int32_t iHandle, uint32_t* pNumRows);
/** Sets the reference rows before the image (an even number below 4095).
 * @ostxhandle
 * @param uiNumRows the rows
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetReferenceRowPreFrameCount(int32_t iHandle, uint32_t uiNumRows);
/** Sets the reference rows after the image (an even number below 4095).
 * @ostxhandle
 * @param uiNumRows the rows
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetReferenceRowPostFrameCount(int32_t iHandle, uint32_t uiNumRows);

/** Rows of the tracking area (columns 0 to 2047) and the tracking frames per
 * image frame (0: none). A row the camera cannot hold is refused.
 * @ostxhandle
 * @param uiStartRow first row of the tracking area
 * @param uiEndRow last row of the tracking area
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetTrackingArea(int32_t iHandle, uint32_t uiStartRow, uint32_t uiEndRow);
/** Tracking frames per image frame (see OSTXFrame_SetTrackingArea()).
 * @ostxhandle
 * @param uiNumTrackingFrames tracking frames per image frame, 0 for none
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetTrackingAreaEnable(int32_t iHandle, uint32_t uiNumTrackingFrames);

/** The camera's test image instead of the sensor's.
 * @ostxhandle
 * @param pEnable receives whether the test image is on
 * @param pFormat receives which test image
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetTestImageEnable(int32_t iHandle, bool* pEnable, OSTXTESTIMAGETYPE* pFormat);
/** Switches the camera's test image on or off.
 * @ostxhandle
 * @param bEnable on or off
 * @param eFormat which test image
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetTestImageEnable(int32_t iHandle, bool bEnable, OSTXTESTIMAGETYPE eFormat);

/** Dummy pixels before and after each row.
 * @ostxhandle
 * @param pEnable receives whether they are sent
 * @ostxresult */
OSTX_API int32_t OSTXFrame_GetDummyPixelEnable(int32_t iHandle, bool* pEnable);
/** Sends the dummy pixels before and after each row, or not.
 * @ostxhandle
 * @param bEnable send them
 * @ostxresult */
OSTX_API int32_t OSTXFrame_SetDummyPixelEnable(int32_t iHandle, bool bEnable);

/** @} */

/* ---- Streaming to disk ------------------------------------------------- */

/**
 * @defgroup ostx_stream Streaming to disk
 * @brief Long frame sequences recorded at full camera speed, one raw frame
 * file per frame, with statistics and previews while the stream runs.
 *
 * A recording: OSTXFrame_StreamInitialize(), OSTXFrame_StreamStart(),
 * repeated OSTXFrame_StreamGetStatistics() and
 * OSTXFrame_StreamGetPreviewImage(), OSTXFrame_StreamStop(),
 * OSTXFrame_StreamDeinitialize(). All but OSTXFrame_StreamInitialize() fail
 * with -1 while no camera is open.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised. The stream runs on a
 * receiving thread and four writer threads of the library, so statistics and
 * previews may be taken from any thread while it runs.
 * @{
 */

/** Sets up the camera's streamer: frames of uiFrameSizeBytes bytes are written
 * as "<prefix>_NNNNNNN.rcd" into a new run directory YYYYMMDD_hh.mm.ss.mmm
 * below pRootPath. A set-up replaces the one before. -1 for a null path, a
 * size of 0, a prefix that is empty, ".", ".." or holds a '/', or names that
 * do not fit the system's limits (then nothing is created).
 * @ostxhandle
 * @param uiFrameSizeBytes bytes of one raw frame (OSTXFrame_ComputeFrameSize())
 * @param pRootPath folder the run directories are made in
 * @param pFilePrefix first part of every file's name
 * @ostxresult */
OSTX_API int32_t OSTXFrame_StreamInitialize(int32_t iHandle, uint32_t uiFrameSizeBytes, const wchar_t* pRootPath,
                                            const wchar_t* pFilePrefix);
/** Stops and tears the streamer down.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFrame_StreamDeinitialize(int32_t iHandle);
/** Starts the camera and the stream of uiNumFrames frames (0: until stopped);
 * an interval above 1000 ms paces the receiver. Each start writes into a
 * run directory of its own, numbering frames from 0.
 * @ostxhandle
 * @param uiNumFrames frames to record, 0 until stopped
 * @param uiFrameIntervalMS the frame interval in ms
 * @ostxresult */
OSTX_API int32_t OSTXFrame_StreamStart(int32_t iHandle, uint32_t uiNumFrames, uint64_t uiFrameIntervalMS);
/** Stops the camera and the stream; every frame already accepted is written.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFrame_StreamStop(int32_t iHandle);
/** Counters and rates of the stream; iStatus is -2 while a disk is full, the
 * writers' error (-114 a write, -115 an open failed) or the receiver's.
 * @ostxhandle
 * @param pStats receives the statistics
 * @ostxresult */
OSTX_API int32_t OSTXFrame_StreamGetStatistics(int32_t iHandle, ostx_stream_stats_t* pStats);
/** Copies up to *pSize bytes of the frame written last, waiting up to
 * uiTimeoutMS for one; the bytes copied (also in *pSize) or -1.
 * @ostxhandle
 * @param pBuffer receives the frame
 * @param pSize in: bytes available at pBuffer; out: bytes copied
 * @param uiTimeoutMS time to wait for a frame, in ms
 * @return the bytes copied, or a negative failure */
OSTX_API int32_t OSTXFrame_StreamGetPreviewImage(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize,
                                                 uint32_t uiTimeoutMS);
/** The same, with the frame's number and a statistics sample in *pInfo
 * (may be null).
 * @ostxhandle
 * @param pBuffer receives the frame
 * @param pSize in: bytes available at pBuffer; out: bytes copied
 * @param pInfo receives the frame's number and the statistics, or null
 * @param uiTimeoutMS time to wait for a frame, in ms
 * @return the bytes copied, or a negative failure */
OSTX_API int32_t OSTXFrame_StreamGetPreviewImageEx(int32_t iHandle, uint8_t* pBuffer, uint32_t* pSize,
                                                   ostx_stream_preview_info_t* pInfo, uint32_t uiTimeoutMS);

/** @} */

/* ---- Auxiliary I/O ----------------------------------------------------- */

/**
 * @defgroup ostx_auxio Auxiliary I/O
 * @brief The four auxiliary pins and the exposure-active output.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** A pin's direction and level: the level it drives as an output, the level
 * seen on it as an input. pState may be null.
 * @ostxhandle
 * @param eAuxIO the pin
 * @param pDirection receives its direction
 * @param pState receives its level, or null
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_GetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR* pDirection,
                                  OSTXAUXPINSTATE* pState);
/** The level is stored for an input pin too, and driven once it is an output.
 * @ostxhandle
 * @param eAuxIO the pin
 * @param eDirection its direction
 * @param eState its level
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_SetPin(int32_t iHandle, OSTXAUXPIN eAuxIO, OSTXAUXPINDIR eDirection, OSTXAUXPINSTATE eState);

/** The exposure-active output: its active level and what it signals.
 * @ostxhandle
 * @param pActiveHigh receives whether it is active high
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_GetExposureActivePolarity(int32_t iHandle, bool* pActiveHigh);
/** Sets the exposure-active output's active level.
 * @ostxhandle
 * @param bActiveHigh active high, else active low
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_SetExposureActivePolarity(int32_t iHandle, bool bActiveHigh);
/** What the exposure-active output signals.
 * @ostxhandle
 * @param pType receives the signal
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_GetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE* pType);
/** Selects what the exposure-active output signals.
 * @ostxhandle
 * @param eType the signal
 * @ostxresult */
OSTX_API int32_t OSTXAuxIO_SetExposureActiveType(int32_t iHandle, OSTXEXPSIGNALTYPE eType);

/** @} */

/* ---- Frame acknowledge ------------------------------------------------- */

/**
 * @defgroup ostx_fack Frame acknowledge
 * @brief In acknowledge mode the camera holds each frame it sent until the
 * host releases it, asks for it again or discards the frames held.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** In acknowledge mode the camera holds each frame it sent until the host
 * releases it, asks for it again or discards the frames held.
 * @ostxhandle
 * @param pEnable receives whether acknowledge mode is on
 * @ostxresult */
OSTX_API int32_t OSTXFAck_GetEnable(int32_t iHandle, bool* pEnable);
/** Switches acknowledge mode on or off.
 * @ostxhandle
 * @param bEnable on or off
 * @ostxresult */
OSTX_API int32_t OSTXFAck_SetEnable(int32_t iHandle, bool bEnable);
/** Releases the frame the camera holds; it sends the next.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFAck_FrameAcknowledge(int32_t iHandle);
/** Has the camera send the frame it holds again.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFAck_FrameResend(int32_t iHandle);
/** Discards the frames the camera holds.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXFAck_FlushImageQueue(int32_t iHandle);

/** @} */

/* ---- Algorithms: stacking ---------------------------------------------- */

/**
 * @defgroup ostx_stack Stacking
 * @brief Frames received and averaged pixel by pixel.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised. The buffers
 * OSTXAlgo_StackFinish() hands out belong to the camera's stacker.
 * @{
 */

/** Sizes the camera's stacker for its current frame; returns the frame size.
 * @ostxhandle
 * @return the frame size in bytes, or a negative failure */
OSTX_API int32_t OSTXAlgo_StackInitialize(int32_t iHandle);
/** Receives one frame as OSTXFrame_GetVideoFrame does and adds it to the
 * stack; the receive's failure, or the stacker's result.
 * @ostxhandle
 * @param pFrameData receives the raw frame
 * @param pSize in: bytes available at pFrameData; out: bytes received
 * @param uiTimeoutMS time to wait for the frame, in ms
 * @return the stacker's result, or the negative failure of the receive */
OSTX_API int32_t OSTXAlgo_StackNextFrame(int32_t iHandle, uint8_t* pFrameData, uint32_t* pSize, uint32_t uiTimeoutMS);
/** The means of the frames stacked, pixel by pixel (truncated), and their
 * metadata record; the stack starts again empty. The buffers stay the
 * stacker's, valid until the next finish or (de)initialisation; any output
 * pointer but pPixels may be null.
 * @ostxhandle
 * @param ppLowImage receives the low-gain plane's means, or null
 * @param ppHighImage receives the high-gain plane's means, or null
 * @param pPixels receives the pixels of a plane
 * @param ppMetaData receives the metadata record, or null
 * @param pMetaDataSize receives the record's size, or null
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_StackFinish(int32_t iHandle, uint16_t** ppLowImage, uint16_t** ppHighImage, uint32_t* pPixels,
                                      uint8_t** ppMetaData, uint32_t* pMetaDataSize);
/** Releases the camera's stacker and its buffers.
 * @ostxhandle
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_StackDeinitialize(int32_t iHandle);

/** @} */

/* ---- Algorithms: hardware merge ---------------------------------------- */

/**
 * @defgroup ostx_merge Hardware merge
 * @brief Merge settings go to a fibre host adapter that merges in hardware,
 * and always to the software merge of this camera's frames.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** Merge settings go to a fibre host adapter that merges in hardware, and
 * always to the software merge of this camera's frames.
 * @ostxhandle
 * @param pFrames the reference frames (copied)
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeReferenceFrames(int32_t iHandle, ref_frames_t* pFrames);
/** Reference frames made from DSNU and PRNU reference files; one may be null.
 * @ostxhandle
 * @param pDSNUFileName DSNU reference file, or null
 * @param pPRNUFileName PRNU reference file, or null
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeReferenceFiles(int32_t iHandle, const wchar_t* pDSNUFileName,
                                                         const wchar_t* pPRNUFileName);
/** The merge's thresholds.
 * @ostxhandle
 * @param pLowThreshold receives the low threshold
 * @param pHighThreshold receives the high threshold
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_GetHardwareMergeThresholds(int32_t iHandle, uint16_t* pLowThreshold,
                                                     uint16_t* pHighThreshold);
/** Sets the merge's thresholds.
 * @ostxhandle
 * @param usLowThreshold the low threshold
 * @param usHighThreshold the high threshold
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeThresholds(int32_t iHandle, uint16_t usLowThreshold,
                                                     uint16_t usHighThreshold);
/** The merge's enables.
 * @ostxhandle
 * @param pEnables receives them
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_GetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t* pEnables);
/** Sets the merge's enables.
 * @ostxhandle
 * @param enables the enables
 * @ostxresult */
OSTX_API int32_t OSTXAlgo_SetHardwareMergeEnables(int32_t iHandle, hw_merge_enables_t enables);

/** @} */

/* ---- Non-volatile storage ---------------------------------------------- */

/**
 * @defgroup ostx_nv Non-volatile storage
 * @brief The camera's store; its first 1024 bytes hold the merge
 * calibration.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** The camera's store; its first 1024 bytes hold the merge calibration. A
 * range beyond the store is refused. Returns the bytes transferred.
 * @ostxhandle
 * @param uiOffset first byte of the store written
 * @param pData the bytes
 * @param uiLength their number
 * @return the bytes written, or a negative failure */
OSTX_API int32_t OSTXNV_WriteNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);
/** Reads a range of the camera's store (see OSTXNV_WriteNVStorage()).
 * @ostxhandle
 * @param uiOffset first byte of the store read
 * @param pData receives the bytes
 * @param uiLength their number
 * @return the bytes read, or a negative failure */
OSTX_API int32_t OSTXNV_ReadNVStorage(int32_t iHandle, uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);

/** @} */

/* ---- Raw commands and registers (service tools) ------------------------ */

/**
 * @defgroup ostx_raw Raw commands and registers
 * @brief Service tools: camera commands and registers, and the fibre host
 * adapter's registers, passed through unchanged.
 *
 * @par Thread safety
 * Any thread; calls on one camera are serialised.
 * @{
 */

/** Commands and answers of at most 272 bytes, passed through unchanged.
 * @ostxhandle
 * @param pTxData the command
 * @param uiTxLength its bytes
 * @ostxresult */
OSTX_API int32_t OSTXCmd_SendRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength);
/** *pRxLength: in, the capacity of pRxData; out, the bytes received.
 * @ostxhandle
 * @param pTxData the command
 * @param uiTxLength its bytes
 * @param pRxData receives the answer
 * @param pRxLength in: the capacity of pRxData; out: the bytes received
 * @ostxresult */
OSTX_API int32_t OSTXCmd_SendRecvRaw(int32_t iHandle, uint8_t* pTxData, uint32_t uiTxLength, uint8_t* pRxData,
                                     uint32_t* pRxLength);

/** Camera FPGA registers 0 to 255; the write changes the bits of uiMask.
 * @ostxhandle
 * @param uiRegister the register
 * @param pValue receives its value
 * @ostxresult */
OSTX_API int32_t OSTXCmd_ReadReg(int32_t iHandle, uint32_t uiRegister, uint32_t* pValue);
/** Writes the bits of uiMask of a camera FPGA register.
 * @ostxhandle
 * @param uiRegister the register
 * @param uiValue the value
 * @param uiMask the bits changed
 * @return 0, -2 when reading the register for the bits kept failed, or a negative failure as for every entry point */
OSTX_API int32_t OSTXCmd_WriteReg(int32_t iHandle, uint32_t uiRegister, uint32_t uiValue, uint32_t uiMask);

/** Fibre host adapter registers by byte offset; -1 on USB.
 * @ostxhandle
 * @param uiOffset byte offset of the register
 * @param pValue receives its value
 * @ostxresult */
OSTX_API int32_t OSTXCmd_PCIEReadReg(int32_t iHandle, uint32_t uiOffset, uint32_t* pValue);
/** Writes a fibre host adapter register by byte offset; -1 on USB.
 * @ostxhandle
 * @param uiOffset byte offset of the register
 * @param uiValue the value
 * @ostxresult */
OSTX_API int32_t OSTXCmd_PCIEWriteReg(int32_t iHandle, uint32_t uiOffset, uint32_t uiValue);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* OSTRIX_H */
