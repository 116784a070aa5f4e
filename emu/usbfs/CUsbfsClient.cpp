#include "emu/usbfs/CUsbfsClient.h"

#include <sys/ioctl.h>  // ahead of the usbfs header, whose request numbers it defines

#include <libusb.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ostxemu {

namespace {

// A current kernel on an xHCI port: one URB takes a transfer of any length.
constexpr uint32_t CAPABILITIES = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr size_t SETUP_BYTES = 8;

// poll() on the node, a plain file under umockdev, never waits: libusb reaps in a loop
// while a transfer runs. A reap waits this long for an URB to finish before EAGAIN, so
// that the loop does not spin; with nothing running it answers at once.
constexpr auto REAP_PATIENCE = std::chrono::milliseconds(5);

// The errno of a request the device answered with a libusb error.
int ErrnoOf(int iResult)
{
    switch (iResult) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EIO;
    }
}

// The unsigned int an interface or endpoint request points at (first in usbdevfs_disconnect_claim).
bool ReadNumber(UMockdevIoctlData* pArg, unsigned int& ruValue)
{
    UMockdevIoctlData* pData = umockdev_ioctl_data_resolve(pArg, 0, sizeof(unsigned int), nullptr);
    if (pData == nullptr) {
        return false;
    }
    std::memcpy(&ruValue, pData->data, sizeof(ruValue));
    g_object_unref(pData);
    return true;
}

}  // namespace

CUsbfsClient::CUsbfsClient(std::shared_ptr<CEmuUsbDevice> pDevice, uint32_t uGeneration) : m_pDevice(std::move(pDevice))
{
    m_bOpen = m_pDevice->Open(m_handle, uGeneration) == LIBUSB_SUCCESS;
}

CUsbfsClient::~CUsbfsClient()
{
    m_mapEndpoints.clear();
    if (m_bOpen) {
        m_pDevice->Close(m_handle);
    }
}

void CUsbfsClient::Ioctl(UMockdevIoctlClient* pClient)
{
    const int iErrno = Answer(pClient);
    umockdev_ioctl_client_complete(pClient, iErrno == 0 ? 0 : -1, iErrno);
}

int CUsbfsClient::Answer(UMockdevIoctlClient* pClient)
{
    if (!m_bOpen) {
        return ENODEV;
    }
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    switch (umockdev_ioctl_client_get_request(pClient)) {
    case USBDEVFS_GET_CAPABILITIES: return Capabilities(pArg);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: return Interface(pArg, true);  // libusb's claim after a reset; no driver to detach
    case USBDEVFS_RELEASEINTERFACE: return Interface(pArg, false);
    case USBDEVFS_RESET: return Reset();
    case USBDEVFS_CLEAR_HALT: return ClearHalt(pArg);
    case USBDEVFS_SUBMITURB: return Submit(pArg);
    case USBDEVFS_DISCARDURB: return Discard(pArg);
    case USBDEVFS_REAPURBNDELAY: return Reap(pArg);
    default: return ENOTTY;
    }
}

int CUsbfsClient::Capabilities(UMockdevIoctlData* pArg)
{
    UMockdevIoctlData* pData = umockdev_ioctl_data_resolve(pArg, 0, sizeof(uint32_t), nullptr);
    if (pData == nullptr) {
        return EFAULT;
    }
    std::memcpy(pData->data, &CAPABILITIES, sizeof(CAPABILITIES));
    g_object_unref(pData);
    return 0;
}

int CUsbfsClient::Interface(UMockdevIoctlData* pArg, bool bClaim)
{
    unsigned int uInterface = 0;
    if (!ReadNumber(pArg, uInterface)) {
        return EFAULT;
    }
    const int iInterface = int(uInterface);
    return ErrnoOf(bClaim ? m_pDevice->Claim(m_handle, iInterface) : m_pDevice->Release(m_handle, iInterface));
}

int CUsbfsClient::Reset()
{
    // A device that enumerates again is gone from this file: ENODEV, which libusb reports
    // as NOT_FOUND; it cannot tell any other failure apart.
    const int iResult = m_pDevice->Reset(m_handle);
    return iResult == LIBUSB_SUCCESS ? 0 : iResult == LIBUSB_ERROR_NOT_FOUND ? ENODEV : ErrnoOf(iResult);
}

int CUsbfsClient::ClearHalt(UMockdevIoctlData* pArg)
{
    unsigned int uEndpoint = 0;
    if (!ReadNumber(pArg, uEndpoint)) {
        return EFAULT;
    }
    return ErrnoOf(m_pDevice->ClearHalt(m_handle, uint8_t(uEndpoint)));
}

int CUsbfsClient::Submit(UMockdevIoctlData* pArg)
{
    auto pUrb = std::make_shared<CUsbfsUrb>(pArg);
    if (!pUrb->Valid()) {
        return EFAULT;
    }
    if (!m_pDevice->Reaches(m_handle)) {
        return ENODEV;
    }
    if (pUrb->Type() == USBDEVFS_URB_TYPE_CONTROL) {
        const int iErrno = Control(*pUrb);
        if (iErrno == 0) {
            std::lock_guard lock(m_mutex);
            m_deqFinished.push_back(std::move(pUrb));
        }
        return iErrno;
    }
    if (pUrb->Type() != USBDEVFS_URB_TYPE_BULK) {
        return EINVAL;
    }
    if (!m_pDevice->HasEndpoint(pUrb->Endpoint())) {
        return ENOENT;
    }
    std::unique_ptr<CUsbfsEndpoint>& pEndpoint = m_mapEndpoints[pUrb->Endpoint()];
    if (!pEndpoint) {
        pEndpoint = std::make_unique<CUsbfsEndpoint>(*m_pDevice, m_handle,
                                                     [this](std::shared_ptr<CUsbfsUrb> p) { Finished(std::move(p)); });
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_uRunning;
    }
    pEndpoint->Submit(std::move(pUrb));
    return 0;
}

// Control requests are answered at once; the URB holds the setup packet, then the data.
int CUsbfsClient::Control(CUsbfsUrb& urb)
{
    if (urb.Length() < int(SETUP_BYTES)) {
        return EINVAL;
    }
    uint8_t* pSetup = urb.Buffer();
    const auto Word = [&](size_t uAt) { return uint16_t(pSetup[uAt] | pSetup[uAt + 1] << 8); };
    const uint16_t uLength = std::min<uint16_t>(Word(6), uint16_t(urb.Length() - int(SETUP_BYTES)));
    const int iResult = m_pDevice->Control(m_handle, pSetup[0], pSetup[1], Word(2), Word(4),
                                           uLength > 0 ? pSetup + SETUP_BYTES : nullptr, uLength, 0);
    urb.Finish(iResult < 0 ? iResult : LIBUSB_SUCCESS, iResult < 0 ? 0 : iResult);
    return 0;
}

int CUsbfsClient::Discard(UMockdevIoctlData* pArg)
{
    uint64_t uAddress = 0;
    std::memcpy(&uAddress, pArg->data, std::min(sizeof(uAddress), size_t(pArg->data_len)));
    for (const auto& [uEndpoint, pEndpoint] : m_mapEndpoints) {
        if (pEndpoint->Discard(uAddress)) {
            return 0;
        }
    }
    return EINVAL;  // finished already, or never submitted
}

int CUsbfsClient::Reap(UMockdevIoctlData* pArg)
{
    std::unique_lock lock(m_mutex);
    if (m_deqFinished.empty() && m_uRunning > 0) {
        m_cvFinished.wait_for(lock, REAP_PATIENCE, [this] { return !m_deqFinished.empty(); });
    }
    if (m_deqFinished.empty()) {
        return EAGAIN;
    }
    std::shared_ptr<CUsbfsUrb> pUrb = std::move(m_deqFinished.front());
    m_deqFinished.pop_front();
    lock.unlock();
    return pUrb->HandTo(pArg) ? 0 : EFAULT;
}

void CUsbfsClient::Finished(std::shared_ptr<CUsbfsUrb> pUrb)
{
    {
        std::lock_guard lock(m_mutex);
        m_deqFinished.push_back(std::move(pUrb));
        --m_uRunning;
    }
    m_cvFinished.notify_all();
}

}  // namespace ostxemu
