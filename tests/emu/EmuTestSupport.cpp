/*
 * Gives the emulator's tests a host's view of an emulated camera over plain libusb: it finds and
 * claims the camera by serial number, sends commands, reads replies, registers and images, and
 * unpacks raw frames with the algorithm library for comparison. Register reads are a bulk command
 * followed by a bulk response, and register writes are a single command; both carry 32-bit values
 * big-endian. A CUsbCamera holds its context and claimed handle from constructor to destructor,
 * and its transfers need that handle, so callers check IsOpen() first.
 */
#include "tests/emu/EmuTestSupport.h"

#include "algo/CFrameFactory.h"
#include "algo/CFrameMetaData.h"

#include <cstdlib>
#include <memory>

namespace emutest {

uint32_t Be32(const std::vector<uint8_t>& vec, size_t uOffset)
{
    // Bytes 01 02 03 04 give 0x01020304; at() throws when fewer than four bytes follow uOffset.
    return uint32_t(vec.at(uOffset)) << 24 | uint32_t(vec.at(uOffset + 1)) << 16 | uint32_t(vec.at(uOffset + 2)) << 8 |
           vec.at(uOffset + 3);
}

std::vector<uint8_t> Be32Bytes(uint32_t uValue)
{
    return {uint8_t(uValue >> 24), uint8_t(uValue >> 16), uint8_t(uValue >> 8), uint8_t(uValue)};
}

Unpacked UnpackWithLibrary(std::vector<uint8_t>& vecFrame)
{
    Unpacked out;
    CFrameMetaData meta;
    // A frame that fails here or at the factory leaves iResult at -1 and both planes empty.
    if (meta.Parse(vecFrame.data(), unsigned(vecFrame.size())) != 0) {
        return out;
    }
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(meta, vecFrame.data(), vecFrame.size(), nullptr));
    if (!pFrame) {
        return out;
    }
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = true;
    out.iResult = pFrame->Unpack(&images);
    if (images.pLowImage != nullptr) {
        out.vecLow.assign(images.pLowImage, images.pLowImage + images.uiLowImageSize);
    }
    if (images.pHighImage != nullptr) {
        out.vecHigh.assign(images.pHighImage, images.pHighImage + images.uiHighImageSize);
    }
    // The planes are already copied into the vectors; free() ignores the pointers that stayed
    // null.
    std::free(images.pMetaData);
    std::free(images.pLowImage);
    std::free(images.pHighImage);
    std::free(images.pMergedImage);
    return out;
}

int CEmuTest::Add(const std::string& strProfile, bool bMini, const std::string& strSerial)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    config.bMini = bMini;
    config.strSerialNumber = strSerial;
    return ostxemu::AddCamera(config);
}

CUsbCamera::CUsbCamera(const std::string& strSerial)
{
    if (libusb_init(&m_pCtx) != 0) {
        return;
    }
    libusb_device** ppList = nullptr;
    const ssize_t n = libusb_get_device_list(m_pCtx, &ppList);
    for (ssize_t i = 0; i < n && m_pHandle == nullptr; ++i) {
        libusb_device_handle* pHandle = nullptr;
        if (libusb_open(ppList[i], &pHandle) != 0) {
            continue;
        }
        unsigned char aDesc[256] = {};
        // Reads string descriptor 3 in US English. Its text is UTF-16LE after a two-byte header,
        // so the loop below starts at 2 and keeps each low byte, which suits ASCII serials only. A
        // failed transfer gives a negative length and an empty string.
        const int iLen = libusb_control_transfer(pHandle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0303, 0x0409, aDesc,
                                                 sizeof aDesc, 1000);
        std::string str;
        for (int k = 2; k + 1 < iLen; k += 2) {
            str.push_back(char(aDesc[k]));
        }
        if (str == strSerial && libusb_claim_interface(pHandle, 0) == 0) {
            m_pHandle = pHandle;
        } else {
            libusb_close(pHandle);
        }
    }
    if (n >= 0) {
        // Drops the list's device references; the open handle keeps its own.
        libusb_free_device_list(ppList, 1);
    }
}

CUsbCamera::~CUsbCamera()
{
    if (m_pHandle != nullptr) {
        libusb_release_interface(m_pHandle, 0);
        libusb_close(m_pHandle);
    }
    libusb_exit(m_pCtx);
}

int CUsbCamera::Send(const std::vector<uint8_t>& vecCommand, int* pTransferred, unsigned int uTimeoutMs)
{
    // libusb takes a non-const buffer, hence the copy.
    std::vector<uint8_t> vec = vecCommand;
    int iTransferred = 0;
    const int iResult =
        libusb_bulk_transfer(m_pHandle, EP_COMMAND, vec.data(), int(vec.size()), &iTransferred, uTimeoutMs);
    if (pTransferred != nullptr) {
        *pTransferred = iTransferred;
    }
    return iResult;
}

std::vector<uint8_t> CUsbCamera::Receive(int iCapacity, int* pResult, unsigned int uTimeoutMs)
{
    std::vector<uint8_t> vec(size_t(iCapacity), 0);
    int iTransferred = 0;
    const int iResult = libusb_bulk_transfer(m_pHandle, EP_RESPONSE, vec.data(), iCapacity, &iTransferred, uTimeoutMs);
    if (pResult != nullptr) {
        *pResult = iResult;
    }
    // Trims to the bytes received; after an error, partial data is discarded too.
    vec.resize(iResult == 0 ? size_t(iTransferred) : 0);
    return vec;
}

std::vector<uint8_t> CUsbCamera::Exchange(const std::vector<uint8_t>& vecCommand, int iCapacity)
{
    EXPECT_EQ(Send(vecCommand), 0);
    return Receive(iCapacity);
}

uint32_t CUsbCamera::ReadFpga(uint8_t uReg)
{
    const std::vector<uint8_t> vec = Exchange({0x63, uReg}, 4);
    EXPECT_EQ(vec.size(), 4u);
    // The expectation above has already failed when this fallback is returned; it keeps Be32 from
    // throwing on a short reply.
    return vec.size() == 4 ? Be32(vec) : 0xDEADBEEF;
}

void CUsbCamera::WriteFpga(uint8_t uReg, uint32_t uValue)
{
    std::vector<uint8_t> vec = {0x62, uReg};
    const std::vector<uint8_t> vecValue = Be32Bytes(uValue);
    vec.insert(vec.end(), vecValue.begin(), vecValue.end());
    EXPECT_EQ(Send(vec), 0);
}

int CUsbCamera::VendorWord(uint8_t uRequest, uint16_t uIndex, uint32_t* pWord)
{
    unsigned char aWord[4] = {};
    // The word comes back little-endian here, unlike the bulk register replies.
    const int iResult = libusb_control_transfer(m_pHandle, 0xC2, uRequest, 1, uIndex, aWord, 4, 1000);
    *pWord = uint32_t(aWord[0]) | uint32_t(aWord[1]) << 8 | uint32_t(aWord[2]) << 16 | uint32_t(aWord[3]) << 24;
    return iResult;
}

int CUsbCamera::ReadImage(std::vector<uint8_t>& vecBuffer, int iLength, int* pTransferred, unsigned int uTimeoutMs)
{
    // The vector keeps iLength bytes, and those past *pTransferred still hold 0xEE, so callers
    // must go by the count.
    vecBuffer.assign(size_t(iLength), 0xEE);
    return libusb_bulk_transfer(m_pHandle, EP_IMAGE, vecBuffer.data(), iLength, pTransferred, uTimeoutMs);
}

}  // namespace emutest
