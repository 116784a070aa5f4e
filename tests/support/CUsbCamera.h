// CUsbCamera: an emulated camera opened and claimed through plain libusb
// calls, for the emulator's own tests. The program links the emulator, which
// provides the libusb functions.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>

#include "tests/support/WireBytes.h"

namespace ostxtest {

class CUsbCamera {
public:
    static constexpr uint8_t s_ucEpCommand = 0x01, s_ucEpResponse = 0x81, s_ucEpImage = 0x82;

    // Opens the camera whose serial number descriptor is strSerial; IsOpen()
    // tells whether one was found and claimed.
    explicit CUsbCamera(const std::string& strSerial);
    ~CUsbCamera();
    CUsbCamera(const CUsbCamera&) = delete;
    CUsbCamera& operator=(const CUsbCamera&) = delete;

    bool IsOpen() const { return m_pHandle != nullptr; }
    libusb_device_handle* Handle() const { return m_pHandle; }

    int Send(const Bytes& vecCommand, int* piTransferred = nullptr, unsigned int uiTimeoutMs = 1000);
    // A response of up to iCapacity bytes; empty, with the error in *piResult, on failure.
    Bytes Receive(int iCapacity, int* piResult = nullptr, unsigned int uiTimeoutMs = 200);
    Bytes Exchange(const Bytes& vecCommand, int iCapacity = 512);
    uint32_t ReadFpga(uint8_t ucReg);
    void WriteFpga(uint8_t ucReg, uint32_t uiValue);
    int VendorWord(uint8_t ucRequest, uint16_t usIndex, uint32_t* puiWord);
    // One image transfer of iLength bytes into vecBuffer.
    int ReadImage(Bytes& vecBuffer, int iLength, int* piTransferred, unsigned int uiTimeoutMs = 200);

private:
    libusb_context* m_pContext = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
};

}  // namespace ostxtest
