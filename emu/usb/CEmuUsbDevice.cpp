#include "emu/usb/CEmuUsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostxemu {

namespace {

// Bit 0x80 of an endpoint address marks the direction from device to host.
constexpr uint8_t EP_COMMAND = 0x01, EP_RESPONSE = 0x81, EP_IMAGE = 0x82;
constexpr uint8_t REQ_AVAILABLE = 0xF0, REQ_I2C_BUSY = 0xF1;
// Limits the data kept in the log entry for a raw command or image transfer. The separate entries
// for whole commands and responses are not cut.
constexpr size_t LOGGED_BYTES = 64;
const char* const MANUFACTURER = "OSTX emulated camera";

// Gives the slot in m_abHalted. The -1 for other addresses also serves as the test for whether an
// endpoint exists.
int HaltIndex(uint8_t uEndpoint)
{
    switch (uEndpoint) {
    case EP_COMMAND: return 0;
    case EP_RESPONSE: return 1;
    case EP_IMAGE: return 2;
    default: return -1;
    }
}

// Turns the time-out into a fixed point in time, so that a loop that wakes early does not start it
// again: woken after 60 of 100 ms, it waits only 40 more.
EmuClock::time_point Deadline(unsigned int uTimeoutMs)
{
    // libusb: a time-out of 0 waits for ever
    return uTimeoutMs == 0 ? EmuClock::time_point::max() : EmuClock::now() + std::chrono::milliseconds(uTimeoutMs);
}

}  // namespace

CEmuUsbDevice::CEmuUsbDevice(int iId, CEmuTraits traits, CEmuFaultInjector& faults, CEmuTrafficLog& log)
    : m_iId(iId), m_uVendorId(traits.uVendorId), m_uProductId(traits.uProductId), m_faults(faults), m_log(log)
{
    // The speed and the ids are read out of traits before the next line moves it into the camera.
    m_eSpeed = traits.config.eSpeed;
    m_pCamera = std::make_unique<CEmuCamera>(std::move(traits), faults, iId);
}

// A foreign device has no camera model. m_pCamera stays null, so code that also serves these
// devices must test it before use.
CEmuUsbDevice::CEmuUsbDevice(uint16_t uVendorId, uint16_t uProductId, CEmuFaultInjector& faults, CEmuTrafficLog& log)
    : m_iId(-1), m_uVendorId(uVendorId), m_uProductId(uProductId), m_faults(faults), m_log(log)
{}

bool CEmuUsbDevice::Plugged() const
{
    std::lock_guard lock(m_mutex);
    return m_bPlugged;
}

// Differs from Plugged while a reset makes the device enumerate again: it is still plugged, but
// not listed until m_tOnBus has passed.
bool CEmuUsbDevice::OnBus() const
{
    std::lock_guard lock(m_mutex);
    return m_bPlugged && EmuClock::now() >= m_tOnBus;
}

// A caller that lists devices passes this number back to Open, which refuses it if the device was
// replugged or re-enumerated since.
uint32_t CEmuUsbDevice::Generation() const
{
    std::lock_guard lock(m_mutex);
    return m_uGeneration;
}

int CEmuUsbDevice::Speed() const
{
    std::lock_guard lock(m_mutex);
    return int(m_eSpeed);
}

bool CEmuUsbDevice::HasEndpoint(uint8_t uEndpoint) const
{
    return m_pCamera && HaltIndex(uEndpoint) >= 0;
}

bool CEmuUsbDevice::Reaches(const Handle& handle) const
{
    std::lock_guard lock(m_mutex);
    return CheckHandle(handle) == LIBUSB_SUCCESS;
}

// Takes no lock, because the methods here that call it already hold m_mutex.
uint32_t CEmuUsbDevice::PacketSize() const
{
    switch (m_eSpeed) {
    case EEmuSpeed::High: return 512;
    case EEmuSpeed::Low:
    case EEmuSpeed::Full: return 256;
    default: return 1024;
    }
}

void CEmuUsbDevice::DeviceDescriptor(libusb_device_descriptor* pDesc) const
{
    std::lock_guard lock(m_mutex);
    DoDeviceDescriptor(pDesc);
}

// The part of DeviceDescriptor without the lock, for callers that already hold it, such as
// Descriptors and DoControl.
void CEmuUsbDevice::DoDeviceDescriptor(libusb_device_descriptor* pDesc) const
{
    *pDesc = {};
    pDesc->bLength = LIBUSB_DT_DEVICE_SIZE;
    pDesc->bDescriptorType = LIBUSB_DT_DEVICE;
    // The comparison relies on EEmuSpeed listing its values from slow to fast.
    pDesc->bcdUSB = m_eSpeed >= EEmuSpeed::Super ? 0x0300 : 0x0200;
    pDesc->bDeviceClass = LIBUSB_CLASS_VENDOR_SPEC;
    // From SuperSpeed on this field is an exponent, 2^9 = 512 bytes; below that it is the byte
    // count itself.
    pDesc->bMaxPacketSize0 = m_eSpeed >= EEmuSpeed::Super ? 9 : 64;
    pDesc->idVendor = m_uVendorId;
    pDesc->idProduct = m_uProductId;
    pDesc->bcdDevice = 0x0100;
    // These three numbers are the indices that StringDescriptor answers.
    pDesc->iManufacturer = 1;
    pDesc->iProduct = 2;
    pDesc->iSerialNumber = 3;
    pDesc->bNumConfigurations = 1;
}

std::vector<uint8_t> CEmuUsbDevice::Descriptors() const
{
    std::lock_guard lock(m_mutex);
    libusb_device_descriptor device;
    DoDeviceDescriptor(&device);
    const bool bSuper = m_eSpeed >= EEmuSpeed::Super;
    const uint8_t uEndpoints = m_pCamera ? 3 : 0;
    const uint8_t uEndpointBytes = LIBUSB_DT_ENDPOINT_SIZE + (bSuper ? LIBUSB_DT_SS_ENDPOINT_COMPANION_SIZE : 0);
    const uint16_t uTotal = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + uEndpoints * uEndpointBytes;
    // Every piece is appended into room reserved for all of them.
    std::vector<uint8_t> vec;
    vec.reserve(LIBUSB_DT_DEVICE_SIZE + uTotal);
    const auto* pDevice = reinterpret_cast<const uint8_t*>(&device);
    vec.insert(vec.end(), pDevice, pDevice + LIBUSB_DT_DEVICE_SIZE);  // libusb's struct is the wire layout on this host
    const uint8_t aConfig[] = {LIBUSB_DT_CONFIG_SIZE,
                               LIBUSB_DT_CONFIG,
                               uint8_t(uTotal),
                               uint8_t(uTotal >> 8),
                               1,
                               1,
                               0,
                               0x80,
                               250,  // bus powered, 500 mA
                               LIBUSB_DT_INTERFACE_SIZE,
                               LIBUSB_DT_INTERFACE,
                               0,
                               0,
                               uEndpoints,
                               LIBUSB_CLASS_VENDOR_SPEC,
                               0,
                               0,
                               0};
    vec.insert(vec.end(), std::begin(aConfig), std::end(aConfig));
    const uint16_t uPacket = uint16_t(PacketSize());
    for (uint8_t uEndpoint : {EP_COMMAND, EP_RESPONSE, EP_IMAGE}) {
        if (uEndpoints == 0) {
            break;  // foreign devices: an interface without endpoints
        }
        const uint8_t aEndpoint[] = {
            LIBUSB_DT_ENDPOINT_SIZE, LIBUSB_DT_ENDPOINT,    uEndpoint, LIBUSB_TRANSFER_TYPE_BULK,
            uint8_t(uPacket),        uint8_t(uPacket >> 8), 0};
        vec.insert(vec.end(), std::begin(aEndpoint), std::end(aEndpoint));
        if (bSuper) {
            const uint8_t aCompanion[] = {LIBUSB_DT_SS_ENDPOINT_COMPANION_SIZE,
                                          LIBUSB_DT_SS_ENDPOINT_COMPANION,
                                          15,
                                          0,
                                          0,
                                          0};  // bursts of 16 packets
            vec.insert(vec.end(), std::begin(aCompanion), std::end(aCompanion));
        }
    }
    return vec;
}

EmuCameraInfo CEmuUsbDevice::Info() const
{
    std::lock_guard lock(m_mutex);
    EmuCameraInfo info;
    info.iId = m_iId;
    info.uVendorId = m_uVendorId;
    info.uProductId = m_uProductId;
    info.bPlugged = m_bPlugged;
    info.bClaimed = m_pClaimedBy != nullptr;
    // For a foreign device the camera fields keep their default values.
    if (m_pCamera) {
        const CEmuTraits& traits = m_pCamera->Traits();
        info.strProfile = traits.pProfile->szName;
        info.uDeviceType = traits.pProfile->uDeviceType;
        info.strFriendlyName = traits.strFriendlyName;
        info.strSerialNumber = traits.strSerialNumber;
        info.uSensorWidth = traits.uWidth;
        info.uSensorHeight = traits.uHeight;
        info.uMetadataSize = traits.uMetadataSize;
        info.uTransferBlock = m_pCamera->TransferBlock();
    }
    return info;
}

void CEmuUsbDevice::SetPlugged(bool bPlugged)
{
    {
        std::lock_guard lock(m_mutex);
        DoSetPlugged(bPlugged);
    }
    // Blocked reads check m_bPlugged after each wake, so this makes them return at once instead of
    // at their time-out.
    m_cvData.notify_all();
}

// Needs m_mutex held. ImageIn calls it directly to unplug in the middle of a frame, where
// SetPlugged would lock again.
void CEmuUsbDevice::DoSetPlugged(bool bPlugged)
{
    // No change of state means no new generation, so open handles stay valid when a plugged device
    // is plugged again.
    if (m_bPlugged == bPlugged) {
        return;
    }
    m_bPlugged = bPlugged;
    ++m_uGeneration;  // handles of the old plug-in stay dead
    m_pClaimedBy = nullptr;
    FlushEndpoints();
    if (bPlugged && m_pCamera) {
        m_pCamera->PowerOn();
    }
}

void CEmuUsbDevice::SetSpeed(EEmuSpeed eSpeed)
{
    std::lock_guard lock(m_mutex);
    m_eSpeed = eSpeed;
}

// Called with m_mutex held, so the entries of one device are recorded in the order in which its
// calls took effect. A null pData records the call without data.
void CEmuUsbDevice::Log(EEmuTraffic eKind, uint8_t uEndpoint, uint32_t uLength, int iResult, uint32_t uTransferred,
                        const uint8_t* pData, size_t uDataBytes, uint8_t uRequest, uint16_t uValue, uint16_t uIndex)
{
    EmuTrafficEntry entry;
    entry.iCamera = m_iId;
    entry.eKind = eKind;
    entry.uEndpoint = uEndpoint;
    entry.uRequest = uRequest;
    entry.uValue = uValue;
    entry.uIndex = uIndex;
    entry.uLength = uLength;
    entry.iResult = iResult;
    entry.uTransferred = uTransferred;
    if (pData != nullptr) {
        entry.vecData.assign(pData, pData + uDataBytes);
    }
    m_log.Record(std::move(entry));
}

// Needs m_mutex held. A handle opened at generation 1 fails after an unplug (2) and also after the
// next plug-in (3), although the device is there again.
int CEmuUsbDevice::CheckHandle(const Handle& handle) const
{
    return (!m_bPlugged || handle.uGeneration != m_uGeneration) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

// Needs m_mutex held. Drops unread responses, the stored part of a command, halts and pending
// images, so that nothing from before a replug or reset reaches the next user.
void CEmuUsbDevice::FlushEndpoints()
{
    m_deqResponses.clear();
    m_vecPartialCommand.clear();
    std::fill(std::begin(m_abHalted), std::end(m_abHalted), false);
    if (m_pCamera) {
        m_pCamera->FlushImages();
    }
}

// ---------------------------------------------------------------- device handling

int CEmuUsbDevice::Open(Handle& handle, uint32_t uListedGeneration)
{
    std::lock_guard lock(m_mutex);
    // A device that was replugged after the caller listed it counts as gone, even if it is plugged
    // now.
    int iResult = m_bPlugged && uListedGeneration == m_uGeneration ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
    if (iResult == LIBUSB_SUCCESS) {
        // Asked for only when the open would succeed, so a stale open does not use up the fault.
        if (const auto fault = m_faults.Fire(EEmuFault::OpenError, m_iId)) {
            iResult = fault->iError;
        }
    }
    handle.uGeneration = m_uGeneration;
    Log(EEmuTraffic::Open, 0, 0, iResult, 0);
    return iResult;
}

void CEmuUsbDevice::Close(Handle& handle)
{
    std::lock_guard lock(m_mutex);
    // Closing without a release gives the interface back, but only if this handle holds it. The
    // generation is not checked, as a handle of a device that has gone must still be closable.
    if (m_pClaimedBy == &handle) {
        m_pClaimedBy = nullptr;
    }
    Log(EEmuTraffic::Close, 0, 0, 0, 0);
}

int CEmuUsbDevice::Claim(Handle& handle, int iInterface)
{
    std::lock_guard lock(m_mutex);
    int iResult = CheckHandle(handle);
    if (iResult == LIBUSB_SUCCESS) {
        if (iInterface != 0) {
            iResult = LIBUSB_ERROR_NOT_FOUND;
        } else if (m_faults.Fire(EEmuFault::ClaimBusy, m_iId) || (m_pClaimedBy != nullptr && m_pClaimedBy != &handle)) {
            // A second claim by the handle that already holds the interface is no conflict and
            // succeeds.
            iResult = LIBUSB_ERROR_BUSY;
        } else {
            m_pClaimedBy = &handle;
        }
    }
    Log(EEmuTraffic::Claim, 0, 0, iResult, 0);
    return iResult;
}

int CEmuUsbDevice::Release(Handle& handle, int iInterface)
{
    std::lock_guard lock(m_mutex);
    int iResult = CheckHandle(handle);
    if (iResult == LIBUSB_SUCCESS) {
        // A handle cannot release an interface that another handle has claimed.
        if (iInterface != 0 || m_pClaimedBy != &handle) {
            iResult = LIBUSB_ERROR_NOT_FOUND;
        } else {
            m_pClaimedBy = nullptr;
        }
    }
    Log(EEmuTraffic::Release, 0, 0, iResult, 0);
    return iResult;
}

// A reset flushes every endpoint and clears halts; registers, storage and the capture
// configuration stay, a capture in progress is stopped. It can make the device
// enumerate again: the camera, in the same state, is then a new device on the bus once
// that enumeration is done, and the old device object and all its handles are dead.
int CEmuUsbDevice::Reset(Handle& handle)
{
    int iResult = LIBUSB_SUCCESS;
    {
        std::lock_guard lock(m_mutex);
        iResult = CheckHandle(handle);
        if (iResult == LIBUSB_SUCCESS) {
            // The new generation kills the old handles while m_bPlugged stays true. With a
            // uReEnumerationMs of 300, OnBus reports false for the next 300 ms.
            if (m_faults.Fire(EEmuFault::ResetNotFound, m_iId)) {
                iResult = LIBUSB_ERROR_NOT_FOUND;
                ++m_uGeneration;
                m_pClaimedBy = nullptr;
                // a real bus takes a while before the new device is listed
                const uint32_t uDelayMs = m_pCamera ? m_pCamera->Traits().config.uReEnumerationMs : 0;
                m_tOnBus = EmuClock::now() + std::chrono::milliseconds(uDelayMs);
            } else if (const auto fault = m_faults.Fire(EEmuFault::ResetError, m_iId)) {
                iResult = fault->iError;
            }
        }
        // LIBUSB_ERROR_NOT_FOUND means here that the reset happened and the device came back as a
        // new one, so its endpoints are flushed as well. After another error the state is left
        // alone.
        if (iResult == LIBUSB_SUCCESS || iResult == LIBUSB_ERROR_NOT_FOUND) {
            FlushEndpoints();
            if (m_pCamera) {
                m_pCamera->AbortCapture();
            }
        }
        Log(EEmuTraffic::Reset, 0, 0, iResult, 0);
    }
    m_cvData.notify_all();
    return iResult;
}

int CEmuUsbDevice::ClearHalt(Handle& handle, uint8_t uEndpoint)
{
    std::lock_guard lock(m_mutex);
    int iResult = CheckHandle(handle);
    const int iHalt = HaltIndex(uEndpoint);
    if (iResult == LIBUSB_SUCCESS) {
        if (iHalt < 0) {
            iResult = LIBUSB_ERROR_NOT_FOUND;
        } else {
            // Only the halt goes; queued responses and frames stay, unlike after a reset.
            m_abHalted[iHalt] = false;
        }
    }
    Log(EEmuTraffic::ClearHalt, uEndpoint, 0, iResult, 0);
    return iResult;
}

// ---------------------------------------------------------------- control requests

bool CEmuUsbDevice::ResponseReady(EmuClock::time_point tNow) const
{
    // Only the front counts, which keeps responses in command order: one that is ready early waits
    // behind a delayed one sent before it.
    return !m_deqResponses.empty() && m_deqResponses.front().tReady <= tNow;
}

int CEmuUsbDevice::StringDescriptor(uint8_t uIndex, uint8_t* pData, uint16_t uLength)
{
    std::vector<uint8_t> vec;
    if (uIndex == 0) {
        // Index 0 is the list of language ids, here one entry, 0x0409 (US English), low byte
        // first.
        vec = {4, LIBUSB_DT_STRING, 0x09, 0x04};
    } else {
        std::string str;
        if (uIndex == 1) {
            str = MANUFACTURER;
        } else if (uIndex == 2 && m_pCamera) {
            str = m_pCamera->Traits().strFriendlyName;
        } else if (uIndex == 3 && m_pCamera) {
            str = m_pCamera->Traits().strSerialNumber;
        } else {
            return LIBUSB_ERROR_PIPE;
        }
        // 126 characters give 2 + 2 * 126 = 254 bytes; one more would make 256.
        str.resize(std::min<size_t>(str.size(), 126));  // bLength must fit a byte
        vec = {uint8_t(2 + 2 * str.size()), LIBUSB_DT_STRING};
        for (char c : str) {
            vec.push_back(uint8_t(c));
            // Strings go out as UTF-16LE; the zero high byte is right for ASCII text.
            vec.push_back(0);
        }
    }
    // A short read gets the first bytes only, while bLength inside them still tells the full size.
    size_t uAnswer = std::min<size_t>(uLength, vec.size());
    if (const auto fault =
            m_faults.Fire(EEmuFault::StringError, m_iId, [&](const EmuFault& f) { return f.uIndexValue == uIndex; })) {
        // A fault without an error code shortens the answer to uSize instead of failing the
        // request.
        if (fault->iError != 0) {
            return fault->iError;
        }
        uAnswer = std::min<size_t>(uAnswer, fault->uSize);
    }
    if (uAnswer > 0) {
        std::memcpy(pData, vec.data(), uAnswer);
    }
    return int(uAnswer);
}

// Returns a byte count or a negative libusb error. The time-out is not used, since requests are
// answered without waiting.
int CEmuUsbDevice::Control(Handle& handle, uint8_t uType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex,
                           uint8_t* pData, uint16_t uLength, unsigned int)
{
    std::lock_guard lock(m_mutex);
    int iResult = CheckHandle(handle);
    if (iResult == LIBUSB_SUCCESS) {
        iResult = (uLength > 0 && pData == nullptr) ? int(LIBUSB_ERROR_INVALID_PARAM)
                                                    : DoControl(uType, uRequest, uValue, uIndex, pData, uLength);
    }
    // Only a successful read has an answer in pData worth logging; for the other cases the entry
    // carries no data.
    const bool bIn = (uType & LIBUSB_ENDPOINT_IN) != 0 && iResult > 0;
    Log(EEmuTraffic::Control, uType, uLength, iResult, iResult > 0 ? uint32_t(iResult) : 0, bIn ? pData : nullptr,
        bIn ? size_t(iResult) : 0, uRequest, uValue, uIndex);
    return iResult;
}

int CEmuUsbDevice::DoControl(uint8_t uType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex, uint8_t* pData,
                             uint16_t uLength)
{
    // A fault whose uRequest is 0 matches any request.
    const std::optional<EmuFault> fault = m_faults.Fire(
        EEmuFault::ControlError, m_iId, [&](const EmuFault& f) { return f.uRequest == 0 || f.uRequest == uRequest; });
    if (fault && fault->iError != 0) {
        return fault->iError;
    }
    // 0xC2 is a vendor request from device to host with an endpoint as recipient; uIndex names the
    // endpoint that is asked about.
    if (uType == 0xC2 && (uRequest == REQ_AVAILABLE || uRequest == REQ_I2C_BUSY) && m_pCamera) {
        uint32_t uWord = 0;
        if (uRequest == REQ_I2C_BUSY) {
            uWord = (m_pCamera->I2CBusy(EmuClock::now()) || m_faults.I2CBusy(m_iId)) ? 1 : 0;
        } else if (uIndex == EP_RESPONSE) {
            uWord = ResponseReady(EmuClock::now()) ? 1 : 0;
        } else if (uIndex == EP_IMAGE) {
            uWord = m_pCamera->FrontFrame() != nullptr ? 1 : 0;
        }
        // The answer is a 32-bit word, low byte first, whatever the byte order of the host.
        const uint8_t aWord[4] = {uint8_t(uWord), uint8_t(uWord >> 8), uint8_t(uWord >> 16), uint8_t(uWord >> 24)};
        // The shortest limit wins: with a uLength of 4 and a fault uSize of 2, two bytes are
        // returned.
        const int iAnswer = std::min<int>(std::min<int>(uLength, 4), fault ? int(fault->uSize) : 4);
        if (iAnswer > 0) {
            std::memcpy(pData, aWord, size_t(iAnswer));
        }
        return iAnswer;
    }
    // The standard request that clears an endpoint halt, sent as a raw control transfer. It resets
    // the same flag as ClearHalt, but can be made to fail by its own fault.
    if (uType == (uint8_t(LIBUSB_ENDPOINT_OUT) | uint8_t(LIBUSB_RECIPIENT_ENDPOINT)) &&
        uRequest == LIBUSB_REQUEST_CLEAR_FEATURE && uValue == 0) {
        if (const auto halt = m_faults.Fire(EEmuFault::ClearHaltError, m_iId, [&](const EmuFault& f) {
                return f.uEndpoint == 0 || f.uEndpoint == uIndex;
            })) {
            return halt->iError;
        }
        const int iHalt = HaltIndex(uint8_t(uIndex));
        if (iHalt < 0) {
            return LIBUSB_ERROR_PIPE;
        }
        m_abHalted[iHalt] = false;
        return LIBUSB_SUCCESS;
    }
    if (uType == LIBUSB_ENDPOINT_IN && uRequest == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        // The high byte of uValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2.
        if ((uValue >> 8) == LIBUSB_DT_STRING) {
            return StringDescriptor(uint8_t(uValue), pData, uLength);
        }
        if ((uValue >> 8) == LIBUSB_DT_DEVICE) {
            libusb_device_descriptor desc;
            DoDeviceDescriptor(&desc);
            const int iAnswer = std::min<int>(uLength, LIBUSB_DT_DEVICE_SIZE);
            if (iAnswer > 0) {
                std::memcpy(pData, &desc, size_t(iAnswer));
            }
            return iAnswer;
        }
    }
    return LIBUSB_ERROR_PIPE;  // a stall of endpoint 0 clears itself
}

// ---------------------------------------------------------------- bulk endpoints

// Faults that act on any bulk endpoint before the endpoint's own handling.
int CEmuUsbDevice::EndpointFault(uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred, const Limit& limit,
                                 Lock& lock)
{
    // The index is valid here, because DoBulk has already refused unknown endpoints.
    const int iHalt = HaltIndex(uEndpoint);
    const auto onEndpoint = [&](const EmuFault& f) { return f.uEndpoint == uEndpoint; };
    // The fault only sets the halt; the test below reports it, now and on later transfers, until
    // the halt is cleared.
    if (m_faults.Fire(EEmuFault::Stall, m_iId, onEndpoint)) {
        m_abHalted[iHalt] = true;
    }
    if (m_abHalted[iHalt]) {
        return LIBUSB_ERROR_PIPE;
    }
    // The limit itself still passes: with a uSize of 4096, a transfer of 4097 bytes is the first
    // to fail.
    if (m_faults.Fire(EEmuFault::NoMemAbove, m_iId,
                      [&](const EmuFault& f) { return onEndpoint(f) && uint32_t(iLength) > f.uSize; })) {
        errno = ENOMEM;
        return LIBUSB_ERROR_NO_MEM;
    }
    if (const auto fault = m_faults.Fire(EEmuFault::TransferError, m_iId, onEndpoint)) {
        return fault->iError;
    }
    if (const auto fault = m_faults.Fire(EEmuFault::SlowHost, m_iId, onEndpoint)) {
        // Milliseconds to nanoseconds, so 5 becomes 5000000. No error is returned; the transfer
        // goes on against a camera that is further ahead in time.
        m_pCamera->AdvanceTime(uint64_t(fault->uDelayMs) * 1000000);
    }
    if (const auto fault = m_faults.Fire(EEmuFault::Timeout, m_iId, onEndpoint)) {
        const int iPartial = std::min<int>(iLength, int(fault->uSize));
        *pTransferred = iPartial;
        // With 1024-byte packets a uSize of 2500 delivers 2048 bytes. For the command endpoint the
        // count is kept as it is, and DoBulk stores that part.
        if (uEndpoint == EP_IMAGE && iPartial > 0) {
            // whole packets of the frame arrive, then the stream stalls
            const int iPackets = iPartial / int(PacketSize()) * int(PacketSize());
            *pTransferred = 0;
            ImageIn(pData, iPackets, pTransferred, limit, lock);
        }
        // Other events notify m_cvData too, so one wake does not mean that the time is up.
        while (!limit.Reached()) {
            m_cvData.wait_until(lock, limit.tDeadline);
        }
        return LIBUSB_ERROR_TIMEOUT;
    }
    return LIBUSB_SUCCESS;
}

int CEmuUsbDevice::Bulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred,
                        unsigned int uTimeoutMs)
{
    return DoBulk(handle, uEndpoint, pData, iLength, pTransferred, Limit{Deadline(uTimeoutMs)});
}

// Has no deadline of its own. Whoever sets bCancelled must then call WakeTransfers, or a waiting
// transfer may not notice.
int CEmuUsbDevice::Bulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred,
                        const std::atomic<bool>& bCancelled)
{
    return DoBulk(handle, uEndpoint, pData, iLength, pTransferred, Limit{EmuClock::time_point::max(), &bCancelled});
}

void CEmuUsbDevice::WakeTransfers()
{
    // Under the lock: a transfer between its look at the flag and its wait would miss the wake.
    {
        std::lock_guard lock(m_mutex);
    }
    m_cvData.notify_all();
}

int CEmuUsbDevice::DoBulk(Handle& handle, uint8_t uEndpoint, uint8_t* pData, int iLength, int* pTransferred,
                          const Limit& limit)
{
    // The helpers count into this local, so they can write through their pointer without a test
    // although the caller's pTransferred may be null.
    int iTransferred = 0;
    Lock lock(m_mutex);
    int iResult = CheckHandle(handle);
    if (iResult == LIBUSB_SUCCESS && (!m_pCamera || HaltIndex(uEndpoint) < 0)) {
        iResult = LIBUSB_ERROR_NOT_FOUND;  // no such endpoint
    }
    if (iResult == LIBUSB_SUCCESS && (iLength < 0 || (iLength > 0 && pData == nullptr))) {
        iResult = LIBUSB_ERROR_INVALID_PARAM;
    }
    if (iResult == LIBUSB_SUCCESS) {
        iResult = EndpointFault(uEndpoint, pData, iLength, &iTransferred, limit, lock);
        if (iResult == LIBUSB_ERROR_TIMEOUT && uEndpoint == EP_COMMAND && iTransferred > 0) {
            // If 4 bytes of a 10-byte command got through, they are kept here, and CommandOut
            // joins them to the 6 bytes of the next transfer.
            m_vecPartialCommand.insert(m_vecPartialCommand.end(), pData, pData + iTransferred);
        }
    }
    if (iResult == LIBUSB_SUCCESS) {
        if (uEndpoint == EP_COMMAND) {
            iResult = CommandOut(pData, iLength, &iTransferred);
        } else if (uEndpoint == EP_RESPONSE) {
            iResult = ResponseIn(pData, iLength, &iTransferred, limit, lock);
        } else {
            iResult = ImageIn(pData, iLength, &iTransferred, limit, lock);
        }
    }
    // ResponseIn writes its own entries, which hold the whole response.
    if (uEndpoint != EP_RESPONSE) {
        const size_t uLogged = std::min<size_t>(size_t(std::max(iTransferred, 0)), LOGGED_BYTES);
        Log(uEndpoint == EP_COMMAND ? EEmuTraffic::BulkOut : EEmuTraffic::BulkIn, uEndpoint, uint32_t(iLength), iResult,
            uint32_t(iTransferred), pData, pData ? uLogged : 0);
    }
    lock.unlock();
    if (pTransferred != nullptr) {
        *pTransferred = iTransferred;
    }
    return iResult;
}

// One transfer carries one command, joined to the bytes of an earlier transfer that
// timed out part-way.
int CEmuUsbDevice::CommandOut(const uint8_t* pData, int iLength, int* pTransferred)
{
    std::vector<uint8_t> vecCommand = std::move(m_vecPartialCommand);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    m_vecPartialCommand.clear();
    vecCommand.insert(vecCommand.end(), pData, pData + iLength);
    *pTransferred = iLength;
    Log(EEmuTraffic::Command, EP_COMMAND, uint32_t(vecCommand.size()), 0, uint32_t(vecCommand.size()),
        vecCommand.data(), vecCommand.size());
    Response response = m_pCamera->Command(vecCommand.data(), vecCommand.size());
    if (response) {
        // Matches by prefix, so a fault with an empty vecCommand applies to any command.
        const auto forCommand = [&](const EmuFault& f) {
            return f.vecCommand.size() <= vecCommand.size() &&
                   std::equal(f.vecCommand.begin(), f.vecCommand.end(), vecCommand.begin());
        };
        EmuClock::time_point tReady =
            EmuClock::now() + std::chrono::milliseconds(m_pCamera->Traits().config.uResponseLatencyMs);
        // Tested first, so a dropped response does not use up a fault meant to shorten or delay
        // one.
        if (m_faults.Fire(EEmuFault::DropResponse, m_iId, forCommand)) {
            response.reset();
        } else {
            if (const auto fault = m_faults.Fire(EEmuFault::ShortResponse, m_iId, forCommand)) {
                response->resize(std::min<size_t>(response->size(), fault->uSize));
            }
            // The delay adds to the normal latency: 5 ms and a fault of 100 ms make the response
            // readable after 105 ms.
            if (const auto fault = m_faults.Fire(EEmuFault::DelayResponse, m_iId, forCommand)) {
                tReady += std::chrono::milliseconds(fault->uDelayMs);
            }
        }
        if (response) {
            m_deqResponses.push_back({std::move(*response), tReady});
        }
    }
    // Wakes blocked reads: ResponseIn looks at the queue again, and ImageIn asks afresh when the
    // next frame is due.
    m_cvData.notify_all();
    return LIBUSB_SUCCESS;
}

// Whole responses, one per transfer. A response larger than the buffer overflows and is
// lost (or, not strict, is cut to the buffer). A response that ends on a packet boundary
// is closed by a zero-length packet; a read that ends exactly with the response leaves
// that packet for the next read.
int CEmuUsbDevice::ResponseIn(uint8_t* pData, int iLength, int* pTransferred, const Limit& limit, Lock& lock)
{
    while (!ResponseReady(EmuClock::now())) {
        // Sleeps until the front response is ready or the limit is reached, whichever comes first.
        // An empty queue leaves only the limit and a notification.
        const EmuClock::time_point tWake =
            m_deqResponses.empty() ? limit.tDeadline : std::min(limit.tDeadline, m_deqResponses.front().tReady);
        if (limit.Reached()) {
            Log(EEmuTraffic::Response, EP_RESPONSE, uint32_t(iLength), LIBUSB_ERROR_TIMEOUT, 0);
            return LIBUSB_ERROR_TIMEOUT;
        }
        m_cvData.wait_until(lock, tWake);
        // The lock was released during the wait, so the device may have been unplugged meanwhile.
        if (!m_bPlugged) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
    }
    std::vector<uint8_t> vec = std::move(m_deqResponses.front().vecData);
    // Removed before the size check, so a response that overflows the buffer is not offered again.
    m_deqResponses.pop_front();
    int iResult = LIBUSB_SUCCESS;
    size_t uCopied = vec.size();
    // A 600-byte response read into 512 bytes gives 512 bytes, with an overflow error if strict
    // and with success if not.
    if (vec.size() > size_t(iLength)) {
        uCopied = size_t(iLength);
        iResult = m_pCamera->Traits().config.bStrictOverflow ? LIBUSB_ERROR_OVERFLOW : LIBUSB_SUCCESS;
    }
    if (uCopied > 0) {
        std::memcpy(pData, vec.data(), uCopied);
    }
    // A 1024-byte response that fills a 1024-byte buffer queues an empty one, and the next read
    // returns 0 bytes with success. The test for an empty vec keeps that marker from queuing
    // another.
    if (!vec.empty() && vec.size() == size_t(iLength) && vec.size() % PacketSize() == 0) {
        m_deqResponses.push_front({{}, EmuClock::now()});
    }
    *pTransferred = int(uCopied);
    Log(EEmuTraffic::Response, EP_RESPONSE, uint32_t(iLength), iResult, uint32_t(uCopied), vec.data(), vec.size());
    return iResult;
}

// The image stream moves in packets. A transfer ends when its buffer is full, at the
// short packet (or zero-length packet) that ends a frame, or at its time-out. A frame
// whose last byte fills the buffer on a packet boundary stays at the front until the
// next transfer has taken its zero-length packet.
int CEmuUsbDevice::ImageIn(uint8_t* pData, int iLength, int* pTransferred, const Limit& limit, Lock& lock)
{
    const uint64_t uPacket = PacketSize();
    const bool bStrict = m_pCamera->Traits().config.bStrictOverflow;
    const bool bZlp = m_pCamera->Traits().config.bZeroLengthPacket;
    uint64_t uDone = 0, uWanted = uint64_t(iLength);
    while (uDone < uWanted) {
        CEmuFrame* pFrame = m_pCamera->FrontFrame();
        if (pFrame == nullptr) {
            if (limit.Reached()) {
                *pTransferred = int(uDone);
                return LIBUSB_ERROR_TIMEOUT;
            }
            m_cvData.wait_until(lock, std::min(limit.tDeadline, m_pCamera->NextFrameWallTime()));
            if (!m_bPlugged) {
                *pTransferred = int(uDone);
                return LIBUSB_ERROR_NO_DEVICE;
            }
            continue;
        }
        if (pFrame->Started() && pFrame->BytesLeft() == 0) {
            m_pCamera->FrameSent();  // its zero-length packet ends this transfer
            break;
        }
        if (!pFrame->Started()) {
            if (const auto fault = m_faults.Fire(EEmuFault::UnplugMidFrame, m_iId)) {
                const uint64_t uPart = std::min({uint64_t(fault->uSize), uWanted - uDone, pFrame->BytesLeft()});
                pFrame->Read(pData + uDone, uPart);
                *pTransferred = int(uDone + uPart);
                DoSetPlugged(false);
                m_cvData.notify_all();
                return LIBUSB_ERROR_NO_DEVICE;
            }
            pFrame->ApplyFaults(m_faults, m_iId);
        }
        const uint64_t uSpace = uWanted - uDone;
        const uint64_t uFrameLeft = pFrame->BytesLeft();
        if (uFrameLeft <= uSpace) {
            pFrame->Read(pData + uDone, uFrameLeft);
            uDone += uFrameLeft;
            const bool bShortEnd = pFrame->PaddedBytes() % uPacket != 0;
            if (!bShortEnd && bZlp && uDone == uWanted) {
                break;
            }
            m_pCamera->FrameSent();
            if (bShortEnd || bZlp) {
                break;
            }
            continue;  // no end marker: the next frame's packets follow in the same transfer
        }
        const uint64_t uWhole = uSpace / uPacket * uPacket;
        pFrame->Read(pData + uDone, uWhole);
        uDone += uWhole;
        const uint64_t uRest = uSpace - uWhole;
        if (uRest > 0) {
            if (bStrict) {
                // the next packet does not fit the buffer left: it is lost
                std::vector<uint8_t> vecLost(std::min(uPacket, pFrame->BytesLeft()));
                pFrame->Read(vecLost.data(), vecLost.size());
                if (pFrame->BytesLeft() == 0) {
                    m_pCamera->FrameSent();
                }
                *pTransferred = int(uDone);
                return LIBUSB_ERROR_OVERFLOW;
            }
            pFrame->Read(pData + uDone, uRest);
            uDone += uRest;
        }
    }
    *pTransferred = int(uDone);
    return LIBUSB_SUCCESS;
}

}  // namespace ostxemu
