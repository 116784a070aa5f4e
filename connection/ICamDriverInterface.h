// The camera connection: moves command bytes out, response and image bytes in,
// and reaches the host side of the link where there is one. The device talks to
// the camera only through this interface; no connection kind leaks into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ostrix.h"

// Forward declarations are enough because the interface handles these types only by pointer,
// reference or shared_ptr.
class IOSWaitObject;
class CStreamBufferPool;
class CStreamBuffer;
struct DRV_INFO;
struct pcie_patgen_config_ex_t;

// Pure virtual operations are those each connection must supply; the others have a default that
// refuses or does nothing. The class itself keeps only what is common to the connections: the
// wake-up object, the image timeout and the streamer flag. The factory hands out an instance as a
// plain pointer that the caller deletes through this type.
class ICamDriverInterface {
public:
    // In milliseconds, so an image transfer waits 10 seconds until another value is set.
    static constexpr uint32_t kDefaultImagePipeTransferTimeout = 10000;

    // Virtual operations in their fixed slot order; the defaults are what a
    // connection without the feature answers.
    virtual ~ICamDriverInterface();
    // Inserting, removing or moving a virtual function shifts the slots of those after it, so code
    // built against the old order would call the wrong one.
    virtual int32_t CancelPendingImageTransfer();
    virtual int32_t GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount) = 0;
    virtual OSTXCONNECTION GetConnectionType() = 0;
    // The default refuses and leaves *pInfo as it was.
    virtual int32_t GetHostDriverInfo(DRV_INFO* pInfo);
    virtual int32_t GetHostDriverVersion(uint32_t* puiVersion);
    virtual int32_t GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength) = 0;
    virtual int32_t GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength) = 0;
    virtual int32_t GetHostHardwareStatus(uint32_t& ruiStatus) = 0;
    virtual bool OpenNewDevice(device_info_t* pInfo, uint32_t uiNumber) = 0;
    virtual bool OpenHostDriver(uint32_t uiHandle) = 0;
    virtual void CloseDevice() = 0;
    virtual void CaptureStart() = 0;
    virtual void FlushResponseData() = 0;
    virtual int32_t IsCommandDataAvailable(bool* pbAvailable) = 0;
    virtual int32_t IsFrameDataAvailable(bool* pbAvailable) = 0;
    virtual int32_t RecvImageData(uint8_t* pBuf, uint32_t* puiLength) = 0;
    virtual int32_t RecvResponse(uint8_t* pBuf, uint32_t* puiLength) = 0;
    virtual int32_t ResetImageChannelHardware() = 0;
    virtual int32_t SendCommand(uint8_t* pCmd, uint32_t uiLength) = 0;
    virtual int32_t SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength) = 0;
    virtual void SetImageUSBTransferBlockMin(uint32_t uiBytes) = 0;
    // The base only holds and reports the timeout. An implementation has to store the value in
    // m_uiImagePipeTransferTimeout for GetImagePipeTransferTimeoutValue to return it.
    virtual void SetImagePipeTransferTimeout(uint32_t uiMs) = 0;
    virtual int32_t GetHardwareMergeEnables(hw_merge_enables_t* pEnables);
    virtual int32_t SetHardwareMergeEnables(hw_merge_enables_t& rEnables, bool bHdr);
    virtual int32_t SetHardwareMergeFrameOffsets(uint32_t uiX, uint32_t uiY, uint32_t uiMaxW, uint32_t uiMaxH);
    virtual int32_t GetHardwareMergeThresholds(uint16_t* puiHigh, uint16_t* puiDiff);
    virtual int32_t SetHardwareMergeThresholds(uint16_t uiHigh, uint16_t uiDiff);
    // Setup and teardown have no default, unlike StreamerStart and StreamerStop, so even a
    // connection without a streamer has to define them.
    virtual int32_t StreamerInit(CStreamBufferPool& rPool) = 0;
    virtual int32_t StreamerDeinit() = 0;
    virtual int32_t StreamerStart();
    virtual int32_t StreamerStop();
    virtual int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) = 0;
    virtual int32_t StreamerReadControlRegister(uint32_t uiReg, uint32_t* puiValue) = 0;
    virtual int32_t StreamerWriteControlRegister(uint32_t uiReg, uint32_t uiValue) = 0;
    // From here to the end of the virtual functions, the defaults all return -1 and leave output
    // arguments unchanged.
    virtual int32_t PCIEEnablePatternGeneratorPcie(bool bEnable, uint32_t uiA, uint32_t uiB);
    virtual int32_t PCIEEnablePixelGeneratorFibre(bool bEnable, uint32_t uiA, bool bB);
    virtual int32_t PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t* pConfig);
    virtual int32_t PCIEGetFpgaEEPROMDeviceId(uint8_t* pBuf, uint32_t* puiLength);
    virtual int32_t PCIEGetFpgaEEPROMStatus(uint8_t* pBuf, uint32_t* puiLength);
    virtual int32_t PCIEFpgaEEPROMClearFlagStatus();
    virtual int32_t PCIEFpgaEEPROMgetFlagStatus(uint8_t* pBuf, uint32_t* puiLength);
    virtual int32_t PCIESetFpgaEEPROMWriteEnable(bool bEnable);
    virtual int32_t PCIEISPSPIReset();
    virtual int32_t PCIEFpgaEEPROMEraseSector(uint32_t uiAddress);
    virtual int32_t PCIEFpgaEEPROMProgramBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength);
    virtual int32_t PCIEFpgaEEPROMReadBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength);
    virtual int32_t PCIEFpgaReadISPControl(uint32_t* puiValue);
    virtual int32_t PCIEFpgaWriteISPControl(uint32_t uiValue);
    virtual int32_t PCIESetISPDevice(uint32_t uiDevice);
    virtual int32_t PCIEReadRegister(uint32_t uiOffset, uint32_t* puiValue);
    virtual int32_t PCIEWriteRegister(uint32_t uiOffset, uint32_t uiValue);
    virtual int32_t PCIESetHardwareReferenceFrames(ref_frames_t* pFrames);
    virtual int32_t PCIESetFPGASerialNumbers(wchar_t** ppszSerials, uint32_t uiCount);

    // The wake-up object is shared so that a receiver waiting on it keeps it
    // alive even when the camera is closed under it.
    void SetWaitObject(std::shared_ptr<IOSWaitObject> pWaitObject) { m_pWaitObject = std::move(pWaitObject); }
    // Returns a counted copy. A receiver should keep that copy for its whole wait, since it is
    // what keeps the object alive if the connection goes away meanwhile.
    std::shared_ptr<IOSWaitObject> GetWaitObject() const { return m_pWaitObject; }

    uint32_t GetImagePipeTransferTimeoutValue() const { return m_uiImagePipeTransferTimeout; }
    // True from construction until StreamerStart, and again after StreamerStop.
    bool IsStreamerStopped() const { return m_bStreamerStopped; }

protected:
    // Protected, so only a derived connection can be constructed.
    ICamDriverInterface() = default;
    // Not copyable: a copy would share the wake-up object but have its own timeout and streamer
    // flag.
    ICamDriverInterface(const ICamDriverInterface&) = delete;
    ICamDriverInterface& operator=(const ICamDriverInterface&) = delete;

    // Null until SetWaitObject is called; the factory does so before it returns the connection.
    std::shared_ptr<IOSWaitObject> m_pWaitObject;
    // Set under the command lock while an image read under the image lock uses it.
    std::atomic<uint32_t> m_uiImagePipeTransferTimeout{kDefaultImagePipeTransferTimeout};
    // Starts as stopped, so a reader that asks before the first StreamerStart does not take the
    // streamer for running.
    bool m_bStreamerStopped = true;
};
