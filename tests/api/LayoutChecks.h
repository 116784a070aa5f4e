/* Byte layout of the public records, checked at compile time. Included by one
 * C and one C++ translation unit so that both languages see the same layout. */
#ifndef OSTX_TESTS_LAYOUT_CHECKS_H
#define OSTX_TESTS_LAYOUT_CHECKS_H

#include "ostrix.h"
#include <stddef.h>

#ifdef __cplusplus
/* The name becomes the message of a failed assertion in C++, and part of a typedef name in C. */
#define OSTX_LAYOUT(name, cond) static_assert(cond, #name)
#else
/* C99 has no static assertion: a negative array size stops the build. */
#define OSTX_LAYOUT(name, cond) typedef char ostx_layout_##name[(cond) ? 1 : -1]
#endif

/* The type is pasted into the check's name, so it must be a single identifier; "struct x" would
   not work. */
#define OSTX_SIZE(t, n) OSTX_LAYOUT(size_##t, sizeof(t) == (n))
/* Type and field together keep the names distinct, which the C variant needs because it declares
   one typedef for each check. */
#define OSTX_AT(t, f, o) OSTX_LAYOUT(at_##t##_##f, offsetof(t, f) == (o))

/* wchar_t has 2 bytes on some platforms and 4 on others, so a caller built with another width
   would misread wide text. */
OSTX_LAYOUT(wchar_is_4, sizeof(wchar_t) == 4);
OSTX_LAYOUT(bool_is_1, sizeof(bool) == 1);
/* C leaves the size of an enumeration to the compiler. Records hold enumerations as members, so
   another size would shift the fields behind them. */
OSTX_LAYOUT(enum_is_4, sizeof(OSTXDEVICETYPE) == 4 && sizeof(OSTXLOGLEVEL) == 4);

/* The last field starts at 6156 and takes 4 bytes, which gives 6160 without padding at the end. */
OSTX_SIZE(device_info_t, 6160);
OSTX_AT(device_info_t, szFriendlyName, 0);
OSTX_AT(device_info_t, szSerialNumber, 1024);
OSTX_AT(device_info_t, szDevicePath, 2048);
OSTX_AT(device_info_t, eConnType, 6144);
OSTX_AT(device_info_t, uiVID, 6148);
OSTX_AT(device_info_t, uiPID, 6152);
OSTX_AT(device_info_t, eUSBSpeed, 6156);

OSTX_SIZE(device_version_t, 512);
OSTX_AT(device_version_t, szFirmwareVersion, 0);
OSTX_AT(device_version_t, szHardwareVersion, 128);
OSTX_AT(device_version_t, szControllerVersion, 256);
OSTX_AT(device_version_t, szHostHardwareVersion, 384);

OSTX_SIZE(sensor_mode_t, 132);
OSTX_AT(sensor_mode_t, szModeName, 4);

/* The two flags sit at 4 and 5, and two bytes of padding round the size up to 8, a multiple of
   four. */
OSTX_SIZE(ext_trigger_info_t, 8);
OSTX_AT(ext_trigger_info_t, bSingleFramePerTrigger, 4);
OSTX_AT(ext_trigger_info_t, bEnable, 5);

OSTX_SIZE(gain_value_t, 8);
OSTX_AT(gain_value_t, uiDeviceIndex, 4);

OSTX_SIZE(hw_merge_enables_t, 12);
OSTX_AT(hw_merge_enables_t, eMergeFormat, 4);
OSTX_AT(hw_merge_enables_t, eMergeFrames, 8);

/* Four pointers of 8 bytes from offset 8 give 40, so a build with 32-bit pointers stops here. */
OSTX_SIZE(ref_frames_t, 40);
OSTX_AT(ref_frames_t, uiHeight, 4);
OSTX_AT(ref_frames_t, pAdditiveLowGain, 8);
OSTX_AT(ref_frames_t, pAdditiveHighGain, 16);
OSTX_AT(ref_frames_t, pMultiplicativeLowGain, 24);
OSTX_AT(ref_frames_t, pMultiplicativeHighGain, 32);

OSTX_SIZE(unpacked_images_t, 136);
OSTX_AT(unpacked_images_t, uiMetaDataSize, 8);
/* One byte followed by three of padding, since the pointer behind it must start at a multiple of
   8. The image request flags at 40 and 72 are followed by seven such bytes. */
OSTX_AT(unpacked_images_t, bMetaDataRequest, 12);
OSTX_AT(unpacked_images_t, pLowImage, 16);
OSTX_AT(unpacked_images_t, uiLowImageSize, 24);
OSTX_AT(unpacked_images_t, uiLowBufferSize, 32);
OSTX_AT(unpacked_images_t, bLowImageRequest, 40);
OSTX_AT(unpacked_images_t, pHighImage, 48);
OSTX_AT(unpacked_images_t, uiHighImageSize, 56);
OSTX_AT(unpacked_images_t, uiHighBufferSize, 64);
OSTX_AT(unpacked_images_t, bHighImageRequest, 72);
OSTX_AT(unpacked_images_t, pMergedImage, 80);
OSTX_AT(unpacked_images_t, uiMergedImageSize, 88);
OSTX_AT(unpacked_images_t, uiMergedBufferSize, 96);
OSTX_AT(unpacked_images_t, bMergedImageRequest, 104);
OSTX_AT(unpacked_images_t, uiMergeAlgorithm, 108);
/* The reserved area runs from 112 to 136, which is 24 bytes. A new field has to be taken out of it
   to keep the size and the offsets above. */
OSTX_AT(unpacked_images_t, reserved, 112);

OSTX_SIZE(int_point_t, 8);

/* Padding occurs twice: four bytes before the pointer at 16, and the bytes behind the flag at 80
   up to 88. */
OSTX_SIZE(image_plane_stats_t, 88);
OSTX_AT(image_plane_stats_t, uiUpperBound, 4);
OSTX_AT(image_plane_stats_t, uiHistogramSize, 8);
OSTX_AT(image_plane_stats_t, pHistogram, 16);
OSTX_AT(image_plane_stats_t, dblMean, 24);
OSTX_AT(image_plane_stats_t, dblMidpoint, 32);
OSTX_AT(image_plane_stats_t, dblMode, 40);
OSTX_AT(image_plane_stats_t, dblStandardDeviation, 48);
OSTX_AT(image_plane_stats_t, ptMaxPixel, 56);
OSTX_AT(image_plane_stats_t, uiMaxValue, 64);
OSTX_AT(image_plane_stats_t, ptMinPixel, 68);
OSTX_AT(image_plane_stats_t, uiMinValue, 76);
OSTX_AT(image_plane_stats_t, bStatsRequest, 80);

/* Three image_plane_stats_t in a row, at 0, 88 and 176, so 3 * 88 = 264. A change to that record
   moves everything here. */
OSTX_SIZE(unpacked_stats_t, 264);
OSTX_AT(unpacked_stats_t, highStats, 88);
OSTX_AT(unpacked_stats_t, mergedStats, 176);

OSTX_SIZE(conv_info_t, 24);
OSTX_AT(conv_info_t, pDSNUFileName, 8);
OSTX_AT(conv_info_t, pPRNUFileName, 16);

OSTX_SIZE(ostx_stream_stats_t, 64);
OSTX_AT(ostx_stream_stats_t, uiBytesEnqueued, 8);
OSTX_AT(ostx_stream_stats_t, uiFilesWritten, 16);
OSTX_AT(ostx_stream_stats_t, dblAverageRate, 24);
OSTX_AT(ostx_stream_stats_t, dblPeakRate, 32);
OSTX_AT(ostx_stream_stats_t, dblFramesPerSecond, 40);
OSTX_AT(ostx_stream_stats_t, dblMBytesPerSecond, 48);
OSTX_AT(ostx_stream_stats_t, iStatus, 56);
OSTX_AT(ostx_stream_stats_t, uiHostStreamStatus, 60);

/* The embedded ostx_stream_stats_t takes 64 bytes from offset 8, which gives 72. */
OSTX_SIZE(ostx_stream_preview_info_t, 72);
OSTX_AT(ostx_stream_preview_info_t, streamStats, 8);

/* A packed record: 74 is no multiple of four, and the fields at 58, 62, 66 and 70 are not aligned
   to four bytes. Read them through the record, not through a pointer to the field, which may
   assume alignment. */
OSTX_SIZE(camera_capabilities_t, 74);
OSTX_AT(camera_capabilities_t, uiRowScanTimeNs, 48);
OSTX_AT(camera_capabilities_t, uiDummyPixels, 52);
OSTX_AT(camera_capabilities_t, ucFlag56, 56);
OSTX_AT(camera_capabilities_t, ucFlag57, 57);
OSTX_AT(camera_capabilities_t, uiExtension58, 58);
OSTX_AT(camera_capabilities_t, uiExtension62, 62);
OSTX_AT(camera_capabilities_t, uiExtension66, 66);
OSTX_AT(camera_capabilities_t, uiMetaDataSize, 70);

#endif
