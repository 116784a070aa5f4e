/*
 * Checks the USB device and connection classes against emulated cameras, with one table of cases
 * that can run on different buses. UsbCaseTable pairs each case's name with its function; the
 * function adds its cameras through the fixture, acts through CKROCamDevice or CLibUSBInterface,
 * and compares the outcome with what the emulator holds. SettleBus comes from the program's main
 * file and belongs after a change to the bus, because a bus may show a plug, unplug or release
 * late. The fixture empties the bus before and after each case.
 */
#include "tests/transport/UsbCases.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "connection/usb/CLibUSBInterface.h"

using ostxemu::EEmuFault;
using ostxemu::EmuFault;
using Bytes = std::vector<uint8_t>;

namespace {

std::wstring Wide(const std::string& str)
{
    // Widens char by char, which is right for ASCII text only.
    return std::wstring(str.begin(), str.end());
}

ostxemu::EmuCameraConfig Config(const std::string& strProfile, const std::string& strSerial,
                                ostxemu::EEmuSpeed eSpeed = ostxemu::EEmuSpeed::High)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    config.strSerialNumber = strSerial;
    config.eSpeed = eSpeed;
    return config;
}

// The defaults give a rule that fires once; iCount -1 keeps it in force. Where the kind uses them,
// iError is the code to report and uiSize the number of bytes that pass before the fault.
int AddFault(EEmuFault eKind, int iCamera, uint8_t uiEndpoint = 0, int32_t iError = -1, uint32_t uiSize = 0,
             int32_t iCount = 1)
{
    EmuFault fault;
    fault.eKind = eKind;
    fault.iCamera = iCamera;
    fault.uEndpoint = uiEndpoint;
    fault.iError = iError;
    fault.uSize = uiSize;
    fault.iCount = iCount;
    return ostxemu::AddFault(fault);
}

uint32_t Fpga(int iId, uint32_t uiReg)
{
    // An absent register reads as 0xDEADBEEF, so a comparison fails instead of the program ending
    // on an empty optional.
    return ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FPGA, uiReg).value_or(0xDEADBEEF);
}

bool Claimed(int iId)
{
    // A release may reach the emulator late, so the state is read only after the bus settles.
    SettleBus();
    return ostxemu::GetCameraInfo(iId).value_or(ostxemu::EmuCameraInfo{}).bClaimed;
}

// The serial numbers a fresh connection lists, in libusb's order.
std::vector<std::wstring> ListedSerials()
{
    // A connection of its own, so the listing does not go through a device the case has open.
    CLibUSBInterface connection;
    device_info_t list[8];
    uint32_t uiCount = 8;
    std::vector<std::wstring> serials;
    if (connection.GetAvailableDeviceList(list, &uiCount) > 0)
        for (uint32_t i = 0; i < uiCount; ++i)
            serials.push_back(list[i].szSerialNumber);
    return serials;
}

bool IsListed(const std::string& strSerial)
{
    const auto serials = ListedSerials();
    return std::find(serials.begin(), serials.end(), Wide(strSerial)) != serials.end();
}

void StartFrames(CKROCamDevice& device, uint32_t uiFrames)
{
    // Register 14 takes the number of frames and bit 0 of register 9 starts them. A failed ASSERT
    // leaves only this helper; the calling case goes on.
    ASSERT_GE(device.WriteFpgaReg(14, uiFrames), 0);
    ASSERT_GE(device.RMWFpgaReg(9, 1, 1), 0);
}

// ---- the cases ----

void ListsSupportedCamerasWithTheirIdentity(CUsbTransportTest& t)
{
    const int ids[] = {t.AddCamera(Config("GSENSE2020", "LIST-A")),
                       t.AddCamera(Config("IMX183", "LIST-B", ostxemu::EEmuSpeed::Super)),
                       t.AddCamera(Config("MIREX", "LIST-C", ostxemu::EEmuSpeed::Full))};
    // Neither device may be listed: the first has another vendor ID, the second the cameras'
    // vendor ID with a product ID that is not supported. The count must stay at the three cameras.
    ostxemu::AddForeignDevice({0x1234, 0x000E});
    ostxemu::AddForeignDevice({OSTX_USB_VENDOR_ID, 0x0010});
    SettleBus();

    CLibUSBInterface connection;
    device_info_t list[8];
    uint32_t uiCount = 8;
    ASSERT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 3);
    const OSTXUSBSPEED speeds[] = {OSTX_USB_HIGHSPEED, OSTX_USB_SUPERSPEED, OSTX_USB_FULLSPEED};
    for (size_t c = 0; c < 3; ++c) {
        const auto info = ostxemu::GetCameraInfo(ids[c]);
        SCOPED_TRACE(info->strSerialNumber);
        // libusb's order is its own: the record is found by serial number.
        const device_info_t* pRecord = std::find_if(list, list + uiCount, [&](const device_info_t& r) {
            return r.szSerialNumber == Wide(info->strSerialNumber);
        });
        ASSERT_NE(pRecord, list + uiCount);
        EXPECT_EQ(pRecord->szFriendlyName, Wide(info->strFriendlyName));
        EXPECT_EQ(pRecord->uiVID, OSTX_USB_VENDOR_ID);
        EXPECT_EQ(pRecord->uiPID, info->uProductId);
        EXPECT_EQ(pRecord->eConnType, OSTX_CONNECTION_USB);
        EXPECT_EQ(pRecord->eUSBSpeed, speeds[c]);
    }
    // With room for one record the call returns 1, although three cameras are present.
    uiCount = 1;
    EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 1);
}

void LeavesOutACameraHeldByAnotherHandle(CUsbTransportTest& t)
{
    const int iHeld = t.AddCamera("HELD");
    t.AddCamera("FREE");
    CLibUSBInterface holder;
    device_info_t record = CUsbTransportTest::RecordOf(iHeld);
    ASSERT_TRUE(holder.OpenNewDevice(&record, 0));
    // The holder keeps its claim while a second connection lists, so only the free camera may
    // appear.
    EXPECT_EQ(ListedSerials(), std::vector<std::wstring>{L"FREE"});
    holder.CloseDevice();
    EXPECT_EQ(ListedSerials().size(), 2u) << "a closed camera is listed again";
}

void OpensTheCameraTheRecordNamesWithItsIdentity(CUsbTransportTest& t)
{
    // A camera of another profile, added first: opening whichever camera comes first would give
    // the wrong serial number.
    t.AddCamera(Config("GSENSE2020", "OTHER"));
    const int iId = t.AddCamera(Config("GSENSE4040", "IDENT"));
    auto pDevice = CUsbTransportTest::Open(iId);
    EXPECT_TRUE(Claimed(iId));
    device_info_t info{};
    pDevice->GetDeviceInfo(&info);
    EXPECT_EQ(info.szSerialNumber, std::wstring(L"IDENT"));
    EXPECT_EQ(info.szFriendlyName, Wide(ostxemu::GetCameraInfo(iId)->strFriendlyName));
    EXPECT_EQ(pDevice->GetDeviceType(), ostxemu::GetCameraInfo(iId)->uDeviceType);
    uint32_t uiVersion = 0, uiVersion2 = 0;
    ASSERT_GE(pDevice->GetHardwareVersionNum(uiVersion, uiVersion2), 0);
    // The expected versions come from the emulator's registers 0 and 115, so they hold for
    // whatever the profile sets.
    EXPECT_EQ(uiVersion, Fpga(iId, 0));
    EXPECT_EQ(uiVersion2, Fpga(iId, 115));
    // Destroying the device is the close under test; there is no explicit call.
    pDevice.reset();
    EXPECT_FALSE(Claimed(iId)) << "closing releases the interface";
}

void RegistersAreWrittenAndReadBack(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("REGS");
    auto pDevice = CUsbTransportTest::Open(iId);
    for (uint32_t uiValue : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(uiValue);
        ASSERT_GE(pDevice->WriteFpgaReg(15, uiValue), 0);
        EXPECT_EQ(Fpga(iId, 15), uiValue);
        // Starts as the complement, so a read that reports success without storing anything fails
        // the check: for 0 it starts at 0xFFFFFFFF.
        uint32_t uiRead = ~uiValue;
        ASSERT_GE(pDevice->ReadFpgaReg(15, &uiRead), 0);
        EXPECT_EQ(uiRead, uiValue);
    }
    // The earlier value supplies the other bits, so the check also shows that the update leaves
    // them alone.
    const uint32_t uiBefore = Fpga(iId, 12);
    ASSERT_GE(pDevice->RMWFpgaReg(12, 0x10, 0x10), 0);
    EXPECT_EQ(Fpga(iId, 12), uiBefore | 0x10);
}

void StorageAcrossAPageIsWrittenAndReadBack(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("STORE");
    auto pDevice = CUsbTransportTest::Open(iId);
    Bytes data(300);
    // Wraps at 256: byte 36 is 255 and byte 37 is 6. Within 256 bytes no value repeats, so a chunk
    // stored in the wrong place shows.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    // The range 200 to 499 crosses offset 256. It is checked in the emulator first and then
    // through the library, so that a write and a read with the same mistake cannot cancel out.
    ASSERT_GE(pDevice->SaveNVData(200, data.data(), static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(ostxemu::ReadStorage(iId, 200, 300), data);
    Bytes read(data.size());
    ASSERT_GE(pDevice->ReadNVData(200, read.data(), static_cast<uint32_t>(read.size())), 0);
    EXPECT_EQ(read, data);
}

void FramesComeWholeOneAfterAnother(CUsbTransportTest& t)
{
    // The mini GSENSE2020 frame ends inside a packet; the 64 x 61 IMX183 frame is 8192
    // bytes, 16 packets, and is closed by a zero-length packet that the next read meets.
    struct {
        ostxemu::EmuCameraConfig config;
        // 0 means that the size is not compared with a fixed number.
        uint32_t uiFrameBytes;
    } cases[] = {{Config("GSENSE2020", "FRAMES-A"), 0}, {Config("IMX183", "FRAMES-B"), 8192}};
    cases[1].config.oSensorWidth = 64;
    cases[1].config.oSensorHeight = 61;
    for (auto& c : cases) {
        SCOPED_TRACE(c.config.strSerialNumber);
        const int iId = t.AddCamera(c.config);
        auto pDevice = CUsbTransportTest::Open(iId);
        const int32_t iSize = pDevice->ComputeFrameSize();
        ASSERT_GT(iSize, 0);
        if (c.uiFrameBytes != 0) {
            ASSERT_EQ(static_cast<uint32_t>(iSize), c.uiFrameBytes);
        }
        StartFrames(*pDevice, 3);
        Bytes buf(static_cast<size_t>(iSize));
        for (size_t uiFrame = 0; uiFrame < 3; ++uiFrame) {
            SCOPED_TRACE(uiFrame);
            // Room on the way in, bytes received on the way out, so it is set again for each
            // frame.
            uint32_t uiLength = static_cast<uint32_t>(buf.size());
            ASSERT_GE(pDevice->RecvImageData(buf.data(), &uiLength), 0);
            EXPECT_EQ(uiLength, buf.size());
            // The buffer must begin with the record the camera sent for this very frame, which
            // shows that the frames come in order, with none skipped and no bytes left over from
            // the one before.
            const auto frames = ostxemu::GetFrames(iId, 3);
            ASSERT_GT(frames.size(), uiFrame);
            const Bytes& record = frames[uiFrame].vecMetadata;
            ASSERT_FALSE(record.empty());
            EXPECT_TRUE(std::equal(record.begin(), record.end(), buf.begin()));
        }
    }
}

void StalledResponsePipeFailsUntilTheCameraIsOpenedAgain(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("STALL");
    auto pDevice = CUsbTransportTest::Open(iId);
    // The rule fires once; the second read still fails because the endpoint stays halted.
    AddFault(EEmuFault::Stall, iId, 0x81);
    uint32_t uiValue = 0;
    EXPECT_LT(pDevice->ReadFpgaReg(0, &uiValue), 0);
    EXPECT_LT(pDevice->ReadFpgaReg(0, &uiValue), 0) << "the halt stays";
    pDevice.reset();
    pDevice = CUsbTransportTest::Open(iId);  // the open clears the halts
    ASSERT_GE(pDevice->ReadFpgaReg(0, &uiValue), 0);
    EXPECT_EQ(uiValue, Fpga(iId, 0));
}

void CommandCutByATimeOutIsCompletedOnce(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("PARTIAL");
    auto pDevice = CUsbTransportTest::Open(iId);
    // Endpoint 0x01 takes 3 bytes, then times out. In the form CUsbCamera::WriteFpga uses, the
    // command is 62 0F 12 34 56 78, so 34 56 78 remain to be sent. Starting again from 62 would
    // garble the value.
    AddFault(EEmuFault::Timeout, iId, 0x01, -1, 3);
    EXPECT_GE(pDevice->WriteFpgaReg(15, 0x12345678), 0);
    EXPECT_EQ(Fpga(iId, 15), 0x12345678u);
    uint32_t uiValue = 0;
    ASSERT_GE(pDevice->ReadFpgaReg(15, &uiValue), 0);
    EXPECT_EQ(uiValue, 0x12345678u) << "no byte of the command was sent twice";
}

void ImageTimeOutDeliversNothing(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("NOFRAME");
    auto pDevice = CUsbTransportTest::Open(iId);
    auto* pUsb = static_cast<CLibUSBInterface*>(pDevice->GetConnection());
    // A short limit, as both reads below are meant to time out.
    pUsb->SetImagePipeTransferTimeout(200);
    Bytes buf(static_cast<size_t>(pDevice->ComputeFrameSize()));
    uint32_t uiLength = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(pDevice->RecvImageData(buf.data(), &uiLength), LIBUSB_ERROR_TIMEOUT) << "no frame";
    EXPECT_EQ(uiLength, 0u);

    // Part of a frame, then the stream stops: the read times out with the frame incomplete.
    AddFault(EEmuFault::Timeout, iId, 0x82, -1, 2048);
    StartFrames(*pDevice, 1);
    // The first read set the length to 0, so the room is given again.
    uiLength = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(pDevice->RecvImageData(buf.data(), &uiLength), LIBUSB_ERROR_TIMEOUT) << "a cut frame";
    EXPECT_EQ(uiLength, 0u);
}

void UnpluggedCameraFailsAndComesBackWhenReplugged(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("UNPLUG");
    auto pDevice = CUsbTransportTest::Open(iId);
    // 77 marks the state before the unplug; the read after the replug must not find it.
    ASSERT_GE(pDevice->WriteFpgaReg(15, 77), 0);
    ASSERT_TRUE(ostxemu::Unplug(iId));
    SettleBus();
    uint32_t uiValue = 0;
    EXPECT_LT(pDevice->ReadFpgaReg(15, &uiValue), 0);
    EXPECT_FALSE(IsListed("UNPLUG"));
    // The old device belongs to the connection that was lost, so it is closed before the camera
    // returns and a new one is opened.
    pDevice.reset();

    ASSERT_TRUE(ostxemu::Replug(iId));
    SettleBus();
    EXPECT_TRUE(IsListed("UNPLUG"));
    pDevice = CUsbTransportTest::Open(iId);
    ASSERT_GE(pDevice->ReadFpgaReg(15, &uiValue), 0);
    EXPECT_NE(uiValue, 77u) << "a replug is a power cycle";
}

void CameraUnpluggedMidFrameEndsTheReadWithNoDevice(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("MIDFRAME");
    auto pDevice = CUsbTransportTest::Open(iId);
    // The camera goes away after 1024 bytes of the frame. Part of it has arrived by then, yet the
    // length must be 0.
    AddFault(EEmuFault::UnplugMidFrame, iId, 0, -1, 1024);
    StartFrames(*pDevice, 1);
    Bytes buf(static_cast<size_t>(pDevice->ComputeFrameSize()));
    uint32_t uiLength = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(pDevice->RecvImageData(buf.data(), &uiLength), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(uiLength, 0u);
    SettleBus();
    EXPECT_FALSE(IsListed("MIDFRAME"));
}

void CameraThatEnumeratesAgainInItsResetIsFoundAgain(CUsbTransportTest& t)
{
    t.AddCamera("OTHER");
    const int iId = t.AddCamera("RESET");
    // Marks the camera through the emulator before the library opens it, so the answer below tells
    // it from OTHER.
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 15, 0x600D));
    const int iRule = AddFault(EEmuFault::ResetNotFound, iId);
    CLibUSBInterface connection;
    device_info_t record = CUsbTransportTest::RecordOf(iId);
    ASSERT_TRUE(connection.OpenNewDevice(&record, 0));
    // The rule must have fired, or the open would have proved nothing about the reset.
    EXPECT_EQ(ostxemu::FaultHits(iRule), 1u);
    EXPECT_EQ(record.szSerialNumber, std::wstring(L"RESET"));
    EXPECT_TRUE(Claimed(iId));
    // Reads register 15; 0x600D comes back big-endian as 00 00 60 0D.
    uint8_t cmd[2] = {0x63, 0x0F};
    uint8_t resp[4] = {};
    uint32_t uiLength = sizeof(resp);
    ASSERT_EQ(connection.SendRecvCommand(cmd, sizeof(cmd), resp, &uiLength), 0);
    EXPECT_EQ(Bytes(resp, resp + uiLength), (Bytes{0x00, 0x00, 0x60, 0x0D})) << "the camera is the one asked for";

    // A camera that goes on enumerating again is given up, not chased for ever.
    connection.CloseDevice();
    AddFault(EEmuFault::ResetNotFound, iId, 0, -1, 0, -1);
    record = CUsbTransportTest::RecordOf(iId);
    EXPECT_FALSE(connection.OpenNewDevice(&record, 0));
    EXPECT_FALSE(Claimed(iId));
}

void RefusedClaimResetOrClearFeatureFailsTheOpen(CUsbTransportTest& t)
{
    const int iId = t.AddCamera("REFUSE");
    for (EEmuFault eKind : {EEmuFault::ClaimBusy, EEmuFault::ResetError, EEmuFault::ClearHaltError}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        // Drops the previous round's rule, which has no limit and could otherwise be what fails
        // this open.
        ostxemu::ClearFaults();
        AddFault(eKind, iId, 0x81, LIBUSB_ERROR_PIPE, 0, -1);
        CLibUSBInterface connection;
        device_info_t record = CUsbTransportTest::RecordOf(iId);
        EXPECT_FALSE(connection.OpenNewDevice(&record, 0));
        EXPECT_FALSE(Claimed(iId));
    }
}

}  // namespace

void PrintTo(const UsbCase& usbCase, std::ostream* pStream)
{
    *pStream << usbCase.szName;
}

void CUsbTransportTest::SetUp()
{
    ostxemu::RemoveAllCameras();
    SettleBus();
}

void CUsbTransportTest::TearDown()
{
    ostxemu::RemoveAllCameras();
    SettleBus();
}

int CUsbTransportTest::AddCamera(ostxemu::EmuCameraConfig config)
{
    const int iId = ostxemu::AddCamera(config);
    EXPECT_GE(iId, 0) << config.strProfile;
    // Settled here, so that a case can list or open the camera at once.
    SettleBus();
    return iId;
}

int CUsbTransportTest::AddCamera(const std::string& strSerial)
{
    return AddCamera(Config("GSENSE2020", strSerial));
}

device_info_t CUsbTransportTest::RecordOf(int iId)
{
    device_info_t record{};
    const auto info = ostxemu::GetCameraInfo(iId);
    EXPECT_TRUE(info.has_value());
    if (info) {
        // Copies at most 255 characters; the zeroed record supplies the terminator when a text is
        // cut.
        std::wcsncpy(record.szFriendlyName, Wide(info->strFriendlyName).c_str(), 255);
        std::wcsncpy(record.szSerialNumber, Wide(info->strSerialNumber).c_str(), 255);
    }
    record.eConnType = OSTX_CONNECTION_USB;
    return record;
}

std::unique_ptr<CKROCamDevice> CUsbTransportTest::Open(int iId)
{
    auto pDevice = std::make_unique<CKROCamDevice>();
    device_info_t record = RecordOf(iId);
    EXPECT_TRUE(pDevice->OpenNewDevice(&record, 0x100));
    return pDevice;
}

const std::vector<UsbCase>& UsbCaseTable()
{
    // A case runs only if it has an entry here. The table is static, so the returned reference
    // stays valid.
    static const std::vector<UsbCase> s_cases = {
        {"ListsSupportedCamerasWithTheirIdentity", ListsSupportedCamerasWithTheirIdentity},
        {"LeavesOutACameraHeldByAnotherHandle", LeavesOutACameraHeldByAnotherHandle},
        {"OpensTheCameraTheRecordNamesWithItsIdentity", OpensTheCameraTheRecordNamesWithItsIdentity},
        {"RegistersAreWrittenAndReadBack", RegistersAreWrittenAndReadBack},
        {"StorageAcrossAPageIsWrittenAndReadBack", StorageAcrossAPageIsWrittenAndReadBack},
        {"FramesComeWholeOneAfterAnother", FramesComeWholeOneAfterAnother},
        {"StalledResponsePipeFailsUntilTheCameraIsOpenedAgain", StalledResponsePipeFailsUntilTheCameraIsOpenedAgain},
        {"CommandCutByATimeOutIsCompletedOnce", CommandCutByATimeOutIsCompletedOnce},
        {"ImageTimeOutDeliversNothing", ImageTimeOutDeliversNothing},
        {"UnpluggedCameraFailsAndComesBackWhenReplugged", UnpluggedCameraFailsAndComesBackWhenReplugged},
        {"CameraUnpluggedMidFrameEndsTheReadWithNoDevice", CameraUnpluggedMidFrameEndsTheReadWithNoDevice},
        {"CameraThatEnumeratesAgainInItsResetIsFoundAgain", CameraThatEnumeratesAgainInItsResetIsFoundAgain},
        {"RefusedClaimResetOrClearFeatureFailsTheOpen", RefusedClaimResetOrClearFeatureFailsTheOpen},
    };
    return s_cases;
}
