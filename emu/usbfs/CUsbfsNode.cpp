/*
 * Publishes a device in the umockdev testbed and routes the ioctls on its node to one CUsbfsClient
 * per open file. The constructor adds the device record and attaches the signal handlers.
 * OnConnected then creates a file entry, OnIoctl looks it up for each request, and CloseFiles
 * drops entries whose client has disconnected. m_mutex guards only the list of files; device calls
 * and the teardown of clients happen outside it.
 */
#include "emu/usbfs/CUsbfsNode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

namespace ostxemu {

namespace {

constexpr int USB_DEVICE_MAJOR = 189;

// The kernel's text for a link speed, in libusb's speed values.
const char* SpeedText(int iSpeed)
{
    switch (iSpeed) {
    case LIBUSB_SPEED_LOW: return "1.5";
    case LIBUSB_SPEED_FULL: return "12";
    case LIBUSB_SPEED_HIGH: return "480";
    case LIBUSB_SPEED_SUPER: return "5000";
    case LIBUSB_SPEED_SUPER_PLUS: return "10000";
    default: return "0";
    }
}

// Two upper-case digits per byte with no separator: the bytes 0x12, 0x01 give "1201".
std::string Hex(const std::vector<uint8_t>& vecBytes)
{
    std::string str;
    char aDigits[3];
    for (uint8_t uByte : vecBytes) {
        std::snprintf(aDigits, sizeof(aDigits), "%02X", uByte);
        str += aDigits;
    }
    return str;
}

}  // namespace

std::atomic<GMainContext*> CUsbfsNode::s_pContext{nullptr};

CUsbfsNode::CUsbfsNode(UMockdevTestbed* pTestbed, std::shared_ptr<CEmuUsbDevice> pDevice, uint32_t uBus,
                       uint32_t uAddress)
    : m_pTestbed(pTestbed), m_pDevice(std::move(pDevice)), m_uGeneration(m_pDevice->Generation()),
      m_iSpeed(m_pDevice->Speed()), m_uBus(uBus), m_uAddress(uAddress)
{
    char aName[32], aNode[32];
    std::snprintf(aName, sizeof(aName), "%u-%u", uBus, uAddress);
    std::snprintf(aNode, sizeof(aNode), "bus/usb/%03u/%03u", uBus, uAddress);
    m_strSysPath = std::string("/sys/devices/") + aName;
    m_strNode = std::string("/dev/") + aNode;

    libusb_device_descriptor desc;
    m_pDevice->DeviceDescriptor(&desc);
    const std::string strDescriptors = Hex(m_pDevice->Descriptors());
    char aIds[160];
    // The escaped \\n puts a backslash and an n into the record, umockdev's notation for a newline
    // inside an attribute's value, while the plain \n ends the record's line. The minor number
    // gives each bus 128 addresses: bus 2, address 3 yields (2 - 1) * 128 + 3 - 1 = 130, so
    // dev=189:130.
    std::snprintf(aIds, sizeof(aIds),
                  "A: busnum=%u\\n\nA: devnum=%u\\n\nA: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: dev=%d:%u\\n\n"
                  "E: BUSNUM=%03u\nE: DEVNUM=%03u\n",
                  uBus, uAddress, desc.idVendor, desc.idProduct, USB_DEVICE_MAJOR, (uBus - 1) * 128 + uAddress - 1,
                  uBus, uAddress);
    // The node's content is what a read of a usbfs node gives: the descriptors.
    const std::string strRecord = std::string("P: /devices/") + aName + "\nN: " + aNode + "=" + strDescriptors +
                                  "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + m_strNode + "\n" + aIds +
                                  "A: speed=" + SpeedText(m_iSpeed) + "\\n\nA: bConfigurationValue=1\\n\n" +
                                  "H: descriptors=" + strDescriptors + "\n";
    GError* pError = nullptr;
    // On failure the node counts as unplugged and has no handler, so Unplug and the destructor's
    // detach both do nothing.
    if (!umockdev_testbed_add_from_string(m_pTestbed, strRecord.c_str(), &pError)) {
        g_error_free(pError);
        m_bPlugged = false;
        return;
    }
    UMockdevIoctlBase* pHandler = umockdev_ioctl_base_new();
    g_signal_connect(pHandler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
    g_signal_connect(pHandler, "client-connected", G_CALLBACK(OnConnected), this);
    g_signal_connect(pHandler, "client-vanished", G_CALLBACK(OnVanished), this);
    // If this fails, the device just added is taken out again, and m_pHandler stays null so that
    // the destructor does not detach or release it a second time.
    if (!umockdev_testbed_attach_ioctl(m_pTestbed, m_strNode.c_str(), pHandler, &pError)) {
        g_error_free(pError);
        g_object_unref(pHandler);
        Unplug();
        return;
    }
    m_pHandler = pHandler;
}

CUsbfsNode::~CUsbfsNode()
{
    if (m_pHandler != nullptr) {
        umockdev_testbed_detach_ioctl(m_pTestbed, m_strNode.c_str(), nullptr);
        g_object_unref(m_pHandler);
    }
    CloseFiles(true);
}

bool CUsbfsNode::Shows(const CEmuUsbDevice& device) const
{
    // Generation and speed were captured at construction, so the same device object no longer
    // matches once either has changed.
    return &device == m_pDevice.get() && device.Generation() == m_uGeneration && device.Speed() == m_iSpeed;
}

void CUsbfsNode::Unplug()
{
    if (!m_bPlugged) {
        return;
    }
    m_bPlugged = false;
    // The event goes out first, while the sysfs device it names still exists.
    umockdev_testbed_uevent(m_pTestbed, m_strSysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_pTestbed, m_strSysPath.c_str());
}

bool CUsbfsNode::HasOpenFiles() const
{
    std::lock_guard lock(m_mutex);
    // Entries whose client has disconnected but that CloseFiles has not yet removed do not count
    // as open.
    return std::any_of(m_vecFiles.begin(), m_vecFiles.end(),
                       [](const File& file) { return umockdev_ioctl_client_get_connected(file.pClient); });
}

void CUsbfsNode::CloseFiles(bool bAll)
{
    std::vector<File> vecClosed;
    {
        std::lock_guard lock(m_mutex);
        // Files to keep move to the front in their old order, and the rest are moved out and
        // erased. With bAll the predicate is false throughout, so the whole list goes.
        const auto itGone = std::stable_partition(m_vecFiles.begin(), m_vecFiles.end(), [&](const File& file) {
            return !bAll && umockdev_ioctl_client_get_connected(file.pClient);
        });
        std::move(itGone, m_vecFiles.end(), std::back_inserter(vecClosed));
        m_vecFiles.erase(itGone, m_vecFiles.end());
    }
    for (File& file : vecClosed) {
        // OnIoctl may hold another reference; the client is then destroyed when that request has
        // been answered.
        file.pAnswers.reset();  // outside the lock: its endpoint threads finish first
        g_object_unref(file.pClient);
    }
}

gboolean CUsbfsNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, gpointer pSelf)
{
    auto* pNode = static_cast<CUsbfsNode*>(pSelf);
    pNode->CloseFiles(false);  // a new request: files closed before it are gone
    // This copy keeps the client alive while Ioctl runs without the lock, even if CloseFiles
    // removes its entry meanwhile.
    std::shared_ptr<CUsbfsClient> pAnswers;
    {
        std::lock_guard lock(pNode->m_mutex);
        for (const File& file : pNode->m_vecFiles) {
            if (file.pClient == pClient) {
                pAnswers = file.pAnswers;
            }
        }
    }
    if (pAnswers == nullptr) {
        // A request from an unlisted client must be completed too, or its caller would be left
        // waiting for an answer.
        umockdev_ioctl_client_complete(pClient, -1, EBADF);
    } else {
        pAnswers->Ioctl(pClient);
    }
    return TRUE;
}

void CUsbfsNode::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, gpointer pSelf)
{
    auto* pNode = static_cast<CUsbfsNode*>(pSelf);
    GMainContext* pExpected = nullptr;
    // Only the first context is stored, since the exchange succeeds just while s_pContext is null.
    // Outside a source's dispatch there is no current source and nothing is recorded.
    if (GSource* pSource = g_main_current_source()) {
        s_pContext.compare_exchange_strong(pExpected, g_source_get_context(pSource));
    }
    pNode->CloseFiles(false);
    // The extra reference keeps pClient valid for later checks of its connected flag; CloseFiles
    // gives it back. The CUsbfsClient, which opens the device, is built before the lock is taken.
    File file{UMOCKDEV_IOCTL_CLIENT(g_object_ref(pClient)),
              std::make_shared<CUsbfsClient>(pNode->m_pDevice, pNode->m_uGeneration)};
    std::lock_guard lock(pNode->m_mutex);
    pNode->m_vecFiles.push_back(std::move(file));
}

void CUsbfsNode::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer pSelf)
{
    // Goes by the connected flags, not by the client passed in, so one call can remove several
    // files.
    static_cast<CUsbfsNode*>(pSelf)->CloseFiles(false);
}

}  // namespace ostxemu
