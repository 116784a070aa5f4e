// The Mirex CCD cameras. The sensor is read out through a selectable set of
// quadrants; after every geometry change the device writes the row window and
// the binning bookkeeping (first bin, binned pixel counts) into the camera,
// which sizes its frames from them; binning has a register of its own; and the
// time a frame takes to read out, and with it the image transfer time-out,
// follows the camera's clocking registers. Everything else is the base's.
#pragma once

#include <cstdint>

#include "device/CKROCamDevice.h"
#include "ostrix.h"

class CKROCamDeviceMirex : public CKROCamDevice {
public:
    CKROCamDeviceMirex() = default;
    ~CKROCamDeviceMirex() override;

    int32_t ComputeFrameSize() override;
    // The pixel data size in bytes (no metadata); the binned grid of one
    // quadrant read in the outputs.
    int32_t ComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight) override;
    int32_t GetSensorReadoutConfiguration(OSTXSENSREADCFG* peConfig) override;
    int32_t SetBinning(uint32_t uiBx, uint32_t uiBy) override;
    int32_t SetExternalTriggerEnable(uint32_t uiFrameCount, ext_trigger_info_t* pInfo) override;
    int32_t SetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH) override;
    int32_t SetMode(uint32_t uiMode) override;
    int32_t SetSensorReadoutConfiguration(OSTXSENSREADCFG eConfig) override;
    int32_t SetShutterDelays(uint32_t uiOpen, int32_t iClose) override;
    int32_t SetTestImageEnable(bool bOn, OSTXTESTIMAGETYPE eType) override;
    int32_t UpdateImagePipeTransferTimeout() override;
    int32_t DoGetBinning(uint32_t& ruiBx, uint32_t& ruiBy) override;
    // Both from the capabilities' dummy word, whatever register 10 says.
    int32_t DoGetDummyPixels(uint32_t& ruiPre, uint32_t& ruiPost) override;
    int32_t DoSetDummyPixelEnable(bool bOn) override;
    int32_t DoSetReferenceRowPostFrameCount(uint32_t uiRows) override;
    int32_t DoSetReferenceRowPreFrameCount(uint32_t uiRows) override;
    int32_t DoUpdateImagePipeTransferTimeout() override;

    int32_t DoGetSensorReadoutConfiguration(OSTXSENSREADCFG& reConfig);
    // Columns of one quadrant and rows of the window the camera holds.
    int32_t GetCalculatedImageDimenstions(uint32_t& ruiWidth, uint32_t& ruiHeight);
    // The row window of an image area for a read-out: the sensor rows the
    // quadrants read, over the full width of the read-out.
    int32_t SetCalculatedStartStop(OSTXSENSREADCFG eConfig, uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH);
    // The partial first bin and the binned pixel counts of the current window.
    int32_t UpdateFirstBin(OSTXSENSREADCFG eConfig);
    // Adds the four byte counts (microseconds) of a vertical timing register.
    int32_t CalculateVerticalStateMachineDelayReg(uint32_t uiReg, uint32_t& ruiAccumulated);
    int32_t CalculateVerticalStateMachineDelay(double& rdblSeconds);
    // Read-out time of the read-out plus shutter delays and a margin.
    int32_t DoUpdateImagePipeTransferTimeout(OSTXSENSREADCFG& reConfig);

private:
    // The bytes of pixel data the camera sends, from the binned counts it
    // holds; the counts of one quadrant read in ruiColumns and ruiRows.
    int32_t DoComputePixelBytes(uint32_t& ruiColumns, uint32_t& ruiRows, uint64_t& ruiBytes);
    // The row window of the image area the camera holds, then the first bin
    // that follows from it; the result of the window's reads and writes.
    int32_t DoRewriteWindow(OSTXSENSREADCFG eConfig);
    // Brings the first bin up to date after a successful geometry change;
    // the result of the read-out configuration read.
    int32_t DoRefreshFirstBin(int32_t iChangeResult);
};
