/*
 * Talks to one emulated camera with plain libusb transfers. The constructor finds and claims the
 * camera; if that fails the handle stays null, so IsOpen must be checked before any transfer. Send
 * and Receive carry commands and answers, Exchange joins the two, and ReadFpga builds on Exchange.
 * VendorWord uses the control pipe and ReadImage the image endpoint.
 */
#include "tests/support/CUsbCamera.h"

#include <gtest/gtest.h>

namespace ostxtest {

CUsbCamera::CUsbCamera(const std::string& strSerial)
{
    if (libusb_init(&m_pContext) != 0)
        return;
    libusb_device** ppList = nullptr;
    const ssize_t iCount = libusb_get_device_list(m_pContext, &ppList);
    for (ssize_t i = 0; i < iCount && m_pHandle == nullptr; ++i) {
        libusb_device_handle* pHandle = nullptr;
        if (libusb_open(ppList[i], &pHandle) != 0)
            continue;
        unsigned char aucDescriptor[256] = {};
        // A standard request for string descriptor 3 in US English (0x0409), which is taken as the
        // serial number.
        const int iLength = libusb_control_transfer(pHandle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0303, 0x0409,
                                                    aucDescriptor, sizeof aucDescriptor, 1000);
        std::string strFound;
        // Bytes 0 and 1 are the descriptor's length and type; UTF-16LE text follows, of which the
        // low bytes are kept. For the text AB iLength is 6 and k takes 2 and 4. A negative iLength
        // gives an empty string.
        for (int k = 2; k + 1 < iLength; k += 2)
            strFound.push_back(char(aucDescriptor[k]));
        if (strFound == strSerial && libusb_claim_interface(pHandle, 0) == 0)
            m_pHandle = pHandle;
        else
            libusb_close(pHandle);
    }
    // The list's references can be dropped here, since an open handle holds its own.
    if (iCount >= 0)
        libusb_free_device_list(ppList, 1);
}

CUsbCamera::~CUsbCamera()
{
    if (m_pHandle != nullptr) {
        libusb_release_interface(m_pHandle, 0);
        libusb_close(m_pHandle);
    }
    libusb_exit(m_pContext);
}

int CUsbCamera::Send(const Bytes& vecCommand, int* piTransferred, unsigned int uiTimeoutMs)
{
    Bytes vecOut = vecCommand;
    int iTransferred = 0;
    const int iResult =
        libusb_bulk_transfer(m_pHandle, s_ucEpCommand, vecOut.data(), int(vecOut.size()), &iTransferred, uiTimeoutMs);
    if (piTransferred != nullptr)
        *piTransferred = iTransferred;
    return iResult;
}

Bytes CUsbCamera::Receive(int iCapacity, int* piResult, unsigned int uiTimeoutMs)
{
    Bytes vecIn(size_t(iCapacity), 0);
    int iTransferred = 0;
    const int iResult =
        libusb_bulk_transfer(m_pHandle, s_ucEpResponse, vecIn.data(), iCapacity, &iTransferred, uiTimeoutMs);
    if (piResult != nullptr)
        *piResult = iResult;
    // On an error the data is dropped, even if some bytes arrived.
    vecIn.resize(iResult == 0 ? size_t(iTransferred) : 0);
    return vecIn;
}

Bytes CUsbCamera::Exchange(const Bytes& vecCommand, int iCapacity)
{
    EXPECT_EQ(Send(vecCommand), 0);
    return Receive(iCapacity);
}

uint32_t CUsbCamera::ReadFpga(uint8_t ucReg)
{
    const Bytes vecAnswer = Exchange({0x63, ucReg}, 4);
    EXPECT_EQ(vecAnswer.size(), 4u);
    return vecAnswer.size() == 4 ? Be32(vecAnswer) : 0xDEADBEEF;
}

void CUsbCamera::WriteFpga(uint8_t ucReg, uint32_t uiValue)
{
    Bytes vecCommand = {0x62, ucReg};
    const Bytes vecValue = Be32Bytes(uiValue);
    vecCommand.insert(vecCommand.end(), vecValue.begin(), vecValue.end());
    EXPECT_EQ(Send(vecCommand), 0);
}

int CUsbCamera::VendorWord(uint8_t ucRequest, uint16_t usIndex, uint32_t* puiWord)
{
    unsigned char aucWord[4] = {};
    // A vendor request to read from an endpoint (0xC2). The word is little-endian, unlike those of
    // the command channel: bytes 78 56 34 12 give 0x12345678. Bytes that do not arrive count as
    // zero.
    const int iResult = libusb_control_transfer(m_pHandle, 0xC2, ucRequest, 1, usIndex, aucWord, 4, 1000);
    *puiWord =
        uint32_t(aucWord[0]) | uint32_t(aucWord[1]) << 8 | uint32_t(aucWord[2]) << 16 | uint32_t(aucWord[3]) << 24;
    return iResult;
}

int CUsbCamera::ReadImage(Bytes& vecBuffer, int iLength, int* piTransferred, unsigned int uiTimeoutMs)
{
    // The 0xEE fill lets a test see which bytes the transfer did not write.
    vecBuffer.assign(size_t(iLength), 0xEE);
    return libusb_bulk_transfer(m_pHandle, s_ucEpImage, vecBuffer.data(), iLength, piTransferred, uiTimeoutMs);
}

}  // namespace ostxtest
