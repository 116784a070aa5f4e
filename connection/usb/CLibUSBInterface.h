// USB connection: the camera is a USB device on interface 0 with a command
// pipe (0x01 out, 0x81 in), an image pipe (0x82 in) and two vendor requests.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

#include "connection/ICamDriverInterface.h"

class CLibUSBInterface : public ICamDriverInterface {
public:
    // Longest wait of one streamed receive for data.
    static constexpr uint32_t kStreamReceiveSliceMs = 250;

    CLibUSBInterface();
    ~CLibUSBInterface() override;

    // puiCount is the room in pList on entry and the number of entries filled on return;
    // CKROCamDevice appends its fibre cameras after that many.
    int32_t GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount) override;
    OSTXCONNECTION GetConnectionType() override { return OSTX_CONNECTION_USB; }
    int32_t GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength) override;
    int32_t GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength) override;
    int32_t GetHostHardwareStatus(uint32_t& ruiStatus) override;
    bool OpenNewDevice(device_info_t* pInfo, uint32_t uiNumber) override;
    // Reports success without touching m_pDeviceHandle, so true here does not mean that a camera
    // can be reached.
    bool OpenHostDriver(uint32_t) override { return true; }
    void CloseDevice() override;
    void CaptureStart() override {}
    void FlushResponseData() override;
    int32_t IsCommandDataAvailable(bool* pbAvailable) override;
    int32_t IsFrameDataAvailable(bool* pbAvailable) override;
    int32_t RecvImageData(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t RecvResponse(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t ResetImageChannelHardware() override;
    int32_t SendCommand(uint8_t* pCmd, uint32_t uiLength) override;
    // puiRespLength holds the room in pResp on entry and the bytes received on return; callers
    // compare it with the size they need to detect a short answer.
    int32_t SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength) override;
    void SetImageUSBTransferBlockMin(uint32_t uiBytes) override;
    void SetImagePipeTransferTimeout(uint32_t uiMs) override;
    int32_t StreamerInit(CStreamBufferPool&) override { return 0; }
    int32_t StreamerDeinit() override { return 0; }
    int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) override;
    // Returns 0 but leaves the output word unwritten, so a caller has to initialise it first.
    int32_t StreamerReadControlRegister(uint32_t, uint32_t*) override { return 0; }
    int32_t StreamerWriteControlRegister(uint32_t, uint32_t) override { return 0; }

    static bool IsCameraSupported(uint16_t uiVendorId, uint16_t uiProductId);

    uint32_t GetMaxPacketSize() const { return m_uiMaxPacketSize; }
    uint32_t GetChunkLimit() const { return m_uiChunkLimit; }
    uint32_t GetImageTransferBlockMin() const { return m_uiImageTransferBlockMinBytes; }

    // Lock-free forms the virtual operations forward to.
    int32_t DoSendCommand(uint8_t* pCmd, uint32_t uiLength);
    int32_t DoRecvResponse(uint8_t* pBuf, uint32_t* puiLength);
    int32_t DoIsCommandDataAvailable(bool* pbAvailable);
    int32_t DoSendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength);

private:
    bool GetDeviceInfo(libusb_device* pDevice, uint16_t uiVendorId, uint16_t uiProductId, device_info_t* pInfo,
                       libusb_device_handle** ppHandle);
    bool OpenListedDevice(device_info_t* pInfo);
    bool AwaitNewDevice();
    int32_t OpenUsbDevice(libusb_device* pDevice, libusb_device_handle** ppHandle);
    int32_t LibUsbOpen(libusb_device* pDevice, libusb_device_handle** ppHandle);
    static int32_t ClearFeatureEP(uint8_t uiEndpoint, libusb_device_handle* pHandle);
    int32_t GetStringDescriptor(libusb_device_handle* pHandle, uint8_t uiIndex, wchar_t* pszText, uint32_t uiCapacity);
    int32_t ReadUsbBytes(uint8_t* pBuf, uint32_t uiTotal, uint32_t uiTimeoutMs);
    // bQuietTimeout: a time-out is expected (streamed receives poll in slices).
    int32_t DoRecvImageData(uint8_t* pBuf, uint32_t* puiLength, uint32_t uiTimeoutMs, bool bQuietTimeout);
    bool WaitForDeviceI2CComplete(uint32_t uiMs);
    void SetupConnectionOptions() { m_uiImagePipeTransferTimeout = kDefaultImagePipeTransferTimeout; }
    int32_t VendorQuery(uint8_t uiRequest, uint16_t uiIndex, uint32_t& ruiValue);
    int32_t RefreshDeviceList();
    void FreeDeviceList();

    // A libusb list holds references to its devices, so an entry must be opened or referenced
    // before the list is freed with its references.
    libusb_device** m_ppDeviceList = nullptr;
    int32_t m_iDeviceCount = 0;
    libusb_context* m_pContext = nullptr;
    bool m_bContextValid = false;
    libusb_device_handle* m_pDeviceHandle = nullptr;
    std::vector<uint8_t> m_vBounceBuffer;
    uint32_t m_uiChunkLimit = 0;
    uint32_t m_uiMaxPacketSize = 0;
    // Starts at 4; CKROCamDevice::OpenNewDevice sets 4 or 16 once it knows the sensor and FPGA
    // version.
    uint32_t m_uiImageTransferBlockMinBytes = 4;
    bool m_bReEnumerated = false;  // a device of the list came back as a new one during its reset
};
