// Raw libusb access to emulated cameras for the emulator's tests.
#pragma once

#include "emu/control/EmuControl.h"

#include <libusb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace emutest {

constexpr uint8_t EP_COMMAND = 0x01, EP_RESPONSE = 0x81, EP_IMAGE = 0x82;

// An open, claimed camera.
class CUsbCamera {
public:
    explicit CUsbCamera(const std::string& strSerial);
    ~CUsbCamera();
    bool IsOpen() const { return m_pHandle != nullptr; }
    libusb_device_handle* Handle() const { return m_pHandle; }

    int Send(const std::vector<uint8_t>& vecCommand, int* pTransferred = nullptr, unsigned int uTimeoutMs = 1000);
    // Response of up to uCapacity bytes; empty with the error in *pResult.
    std::vector<uint8_t> Receive(int iCapacity, int* pResult = nullptr, unsigned int uTimeoutMs = 200);
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& vecCommand, int iCapacity = 512);
    uint32_t ReadFpga(uint8_t uReg);
    void WriteFpga(uint8_t uReg, uint32_t uValue);
    int VendorWord(uint8_t uRequest, uint16_t uIndex, uint32_t* pWord);
    // Reads one image transfer of uLength bytes.
    int ReadImage(std::vector<uint8_t>& vecBuffer, int iLength, int* pTransferred, unsigned int uTimeoutMs = 200);

private:
    libusb_context* m_pCtx = nullptr;
    libusb_device_handle* m_pHandle = nullptr;
};

// A fresh bus for each test.
class CEmuTest : public ::testing::Test {
protected:
    void SetUp() override { ostxemu::RemoveAllCameras(); }
    void TearDown() override { ostxemu::RemoveAllCameras(); }
    int Add(const std::string& strProfile, bool bMini = true, const std::string& strSerial = "");
    std::string Serial(int iId) const { return ostxemu::GetCameraInfo(iId)->strSerialNumber; }
};

// Planes of a raw frame as the algorithm library unpacks them.
struct Unpacked {
    int iResult = -1;
    std::vector<uint16_t> vecLow, vecHigh;
};
Unpacked UnpackWithLibrary(std::vector<uint8_t>& vecFrame);

uint32_t Be32(const std::vector<uint8_t>& vec, size_t uOffset = 0);
std::vector<uint8_t> Be32Bytes(uint32_t uValue);

}  // namespace emutest
