#include "emu/usbfs/CUsbfsUrb.h"

#include <sys/ioctl.h>  // ahead of the usbfs header, whose request numbers it defines

#include <libusb.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>

namespace ostxemu {

namespace {

// The URB status the kernel reports for what the device did.
int UrbStatus(int iResult)
{
    switch (iResult) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_TIMEOUT: return -ENOENT;  // only a discard ends a transfer without a time-out
    case LIBUSB_ERROR_PIPE: return -EPIPE;
    case LIBUSB_ERROR_OVERFLOW: return -EOVERFLOW;
    case LIBUSB_ERROR_NO_DEVICE: return -ENODEV;
    default: return -EPROTO;  // every other bus error
    }
}

}  // namespace

CUsbfsUrb::CUsbfsUrb(UMockdevIoctlData* pArg)
{
    m_pData = umockdev_ioctl_data_resolve(pArg, 0, sizeof(usbdevfs_urb), nullptr);
    if (m_pData == nullptr) {
        return;
    }
    auto* pUrb = reinterpret_cast<usbdevfs_urb*>(m_pData->data);
    if (pUrb->buffer_length > 0) {
        m_pBufferData =
            umockdev_ioctl_data_resolve(m_pData, offsetof(usbdevfs_urb, buffer), size_t(pUrb->buffer_length), nullptr);
        if (m_pBufferData == nullptr) {
            return;
        }
        m_pBuffer = m_pBufferData->data;
    }
    m_pUrb = pUrb;
}

CUsbfsUrb::~CUsbfsUrb()
{
    if (m_pBufferData != nullptr) {
        g_object_unref(m_pBufferData);
    }
    if (m_pData != nullptr) {
        g_object_unref(m_pData);
    }
}

uint8_t CUsbfsUrb::Type() const
{
    return m_pUrb->type;
}

uint8_t CUsbfsUrb::Endpoint() const
{
    return m_pUrb->endpoint;
}

int CUsbfsUrb::Length() const
{
    return m_pUrb->buffer_length;
}

uint64_t CUsbfsUrb::ClientAddress() const
{
    return m_pData->client_addr;
}

void CUsbfsUrb::Finish(int iResult, int iTransferred)
{
    m_pUrb->status = UrbStatus(iResult);
    m_pUrb->actual_length = iTransferred;
}

bool CUsbfsUrb::HandTo(UMockdevIoctlData* pReapArg)
{
    // The argument points at the client's pointer variable, which is to name this URB.
    UMockdevIoctlData* pTarget = umockdev_ioctl_data_resolve(pReapArg, 0, sizeof(void*), nullptr);
    if (pTarget == nullptr) {
        return false;
    }
    const bool bSet = umockdev_ioctl_data_set_ptr(pTarget, 0, m_pData);
    g_object_unref(pTarget);
    return bSet;
}

}  // namespace ostxemu
