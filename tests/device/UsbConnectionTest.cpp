// The USB connection against the emulated bus: listing, open, string
// descriptors, command transfers and the image read with its fault paths.
#include <libusb.h>

#include <chrono>
#include <cstring>

#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

using ostxemu::EEmuFault;
using ostxemu::EmuFault;

// Widens char by char without decoding, which is right for the plain ASCII names and serial
// numbers used here.
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Arms a fault for the tests that need just a kind, an endpoint, an error, a size and a count;
// those that need a camera, a string index or a skip fill an EmuFault themselves. A count of -1
// keeps the rule in force until it is removed or cleared. The returned id is the emulator's, for
// FaultHits and RemoveFault.
int AddFault(EEmuFault eKind, uint8_t uiEndpoint, int32_t iError = -1, uint32_t uiSize = 0, int32_t iCount = 1)
{
    EmuFault fault;
    fault.eKind = eKind;
    fault.uEndpoint = uiEndpoint;
    fault.iError = iError;
    fault.uSize = uiSize;
    fault.iCount = iCount;
    return ostxemu::AddFault(fault);
}

// Starts iFrames frames with the camera's own register writes.
void StartFrames(CKROCamDevice& device, uint32_t uiFrames)
{
    // The frame count goes in before the write to register 9 that starts the camera. A failed
    // ASSERT leaves only this helper, so the calling test still runs on.
    ASSERT_GE(device.WriteFpgaReg(14, uiFrames), 0);
    ASSERT_GE(device.RMWFpgaReg(9, 1, 1), 0);
}

}  // namespace

class UsbListing : public CEmuDeviceTest {};

TEST_F(UsbListing, ListsSupportedCamerasOnlyAndHonoursTheCapacity)
{
    const int iFirst = AddCamera("GSENSE2020", "SER-A");
    const int iSecond = AddCamera("IMX183", "SER-B");
    const int iMirex = AddCamera("MIREX", "SER-C");
    // One foreign device has a camera's product id under another vendor, the next has the right
    // vendor with a product id that is not supported. A listing that compared just one of the two
    // ids would return more than 3.
    ostxemu::AddForeignDevice({0x1234, 0x000E});
    ostxemu::AddForeignDevice({OSTX_USB_VENDOR_ID, 0x0010});

    CLibUSBInterface connection;
    device_info_t list[8];
    uint32_t uiCount = 8;
    ASSERT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 3);
    ASSERT_EQ(uiCount, 3u);
    // Records are expected in the order the cameras were added.
    const int ids[] = {iFirst, iSecond, iMirex};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto info = ostxemu::GetCameraInfo(ids[i]);
        SCOPED_TRACE(info->strSerialNumber);
        EXPECT_EQ(list[i].szSerialNumber, Wide(info->strSerialNumber));
        EXPECT_EQ(list[i].szFriendlyName, Wide(info->strFriendlyName));
        EXPECT_EQ(list[i].uiVID, OSTX_USB_VENDOR_ID);
        EXPECT_EQ(list[i].uiPID, info->uProductId);
        EXPECT_EQ(list[i].eConnType, OSTX_CONNECTION_USB);
        EXPECT_EQ(list[i].eUSBSpeed, OSTX_USB_HIGHSPEED);
        EXPECT_EQ(list[i].szDevicePath[0], L'\0');
    }
    EXPECT_EQ(list[2].uiPID, 0x000Fu);

    // The pattern makes any write to the second record visible. With room for 1 of the 3 cameras,
    // the call reports 1 and does not give the full number found.
    std::memset(list, 0x5A, sizeof(list));
    uiCount = 1;
    EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 1);
    EXPECT_EQ(uiCount, 1u);
    EXPECT_EQ(list[0].szSerialNumber, std::wstring(L"SER-A"));
    EXPECT_EQ(list[1].uiVID, 0x5A5A5A5Au) << "records beyond the capacity are not touched";

    // The count is capacity on the way in and number of records on the way out, so it is set again
    // before a call that depends on it. With 0 the first record still holds what the call before
    // left there.
    uiCount = 0;
    EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 0);
    EXPECT_EQ(list[0].uiVID, OSTX_USB_VENDOR_ID) << "a capacity of 0 changes nothing";
    EXPECT_EQ(connection.GetAvailableDeviceList(nullptr, &uiCount), -1);
    EXPECT_EQ(connection.GetAvailableDeviceList(list, nullptr), -1);
}

TEST_F(UsbListing, LeavesOutACameraHeldByAnotherHandle)
{
    const int iHeld = AddCamera("GSENSE2020", "HELD");
    AddCamera("GSENSE4040", "FREE");
    CLibUSBInterface holder;
    device_info_t record = RecordOf(iHeld);
    // An open connection claims the camera, and that claim is what the second connection runs
    // into.
    ASSERT_TRUE(holder.OpenNewDevice(&record, 0));

    CLibUSBInterface other;
    device_info_t list[4];
    uint32_t uiCount = 4;
    EXPECT_EQ(other.GetAvailableDeviceList(list, &uiCount), 1);
    EXPECT_EQ(list[0].szSerialNumber, std::wstring(L"FREE"));

    holder.CloseDevice();
    // The listing before left 1 in the count, which would now hide the second camera.
    uiCount = 4;
    EXPECT_EQ(other.GetAvailableDeviceList(list, &uiCount), 2) << "a closed camera is listed again";
}

TEST_F(UsbListing, BusSpeedSetsTheRecordAndThePacketSize)
{
    // For the two speeds that are not listed, the reported speed and the packet size are
    // placeholders that the loop does not check.
    struct {
        ostxemu::EEmuSpeed eSpeed;
        bool bListed;
        OSTXUSBSPEED eReported;
        uint32_t uiPacket;
    } const cases[] = {
        {ostxemu::EEmuSpeed::Full, true, OSTX_USB_FULLSPEED, 256},
        {ostxemu::EEmuSpeed::High, true, OSTX_USB_HIGHSPEED, 512},
        {ostxemu::EEmuSpeed::Super, true, OSTX_USB_SUPERSPEED, 1024},
        {ostxemu::EEmuSpeed::Unknown, false, OSTX_USB_FULLSPEED, 0},
        {ostxemu::EEmuSpeed::SuperPlus, false, OSTX_USB_FULLSPEED, 0},
    };
    const int iId = AddCamera("GSENSE2020", "SPEED");
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.eSpeed));
        ASSERT_TRUE(ostxemu::SetSpeed(iId, c.eSpeed));
        // A new connection for each speed keeps a packet size from the previous case from
        // satisfying the check.
        CLibUSBInterface connection;
        device_info_t list[1];
        uint32_t uiCount = 1;
        EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), c.bListed ? 1 : 0);
        if (c.bListed) {
            EXPECT_EQ(list[0].eUSBSpeed, c.eReported);
            // No camera has been opened here: the listing alone sets the packet size.
            EXPECT_EQ(connection.GetMaxPacketSize(), c.uiPacket);
        }
    }
}

TEST_F(UsbListing, StringDescriptorFailuresNeverReuseAnEarlierString)
{
    const int iId = AddCamera("GSENSE2020", "SERIAL-77");
    CLibUSBInterface connection;
    device_info_t list[1];
    uint32_t uiCount = 1;

    // The serial read fails right after a good name read: the camera is left
    // out instead of being listed with its name as serial number.
    EmuFault fault;
    fault.eKind = EEmuFault::StringError;
    fault.iCamera = iId;
    // String index 3 selects the serial number, so the name is still read correctly and its text
    // could linger in a shared buffer.
    fault.uIndexValue = 3;
    fault.iError = LIBUSB_ERROR_PIPE;
    ostxemu::AddFault(fault);
    EXPECT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 0);

    // A descriptor cut short: only the characters that really arrived count.
    fault.iError = 0;
    // A string descriptor starts with 2 bytes of length and type, followed by 2 bytes per
    // character. These 8 bytes therefore carry three characters, and SERIAL-77 arrives as SER.
    fault.uSize = 2 + 2 * 3;
    ostxemu::AddFault(fault);
    uiCount = 1;
    ASSERT_EQ(connection.GetAvailableDeviceList(list, &uiCount), 1);
    EXPECT_EQ(list[0].szSerialNumber, std::wstring(L"SER"));
}

class UsbOpen : public CEmuDeviceTest {};

// Both cameras have the same profile, so the serial number has to decide. RecordOf fills in just
// the names and the connection type, which means that the product id and speed checked after the
// open were written by the open itself.
TEST_F(UsbOpen, OpensTheCameraTheRecordNamesAndNothingElse)
{
    AddCamera("GSENSE2020", "ONE");
    const int iTwo = AddCamera("GSENSE2020", "TWO");
    CLibUSBInterface connection;

    device_info_t record = RecordOf(iTwo);
    ASSERT_TRUE(connection.OpenNewDevice(&record, 0));
    EXPECT_EQ(record.uiPID, 0x000Eu) << "the record is filled from the camera";
    EXPECT_EQ(record.eUSBSpeed, OSTX_USB_HIGHSPEED);
    EXPECT_TRUE(ostxemu::GetCameraInfo(iTwo)->bClaimed);
    connection.CloseDevice();
    EXPECT_FALSE(ostxemu::GetCameraInfo(iTwo)->bClaimed);

    device_info_t wrong = RecordOf(iTwo);
    // The friendly name still matches; one different character in the serial number must be enough
    // to refuse the open.
    wrong.szSerialNumber[0] = L'X';
    EXPECT_FALSE(connection.OpenNewDevice(&wrong, 0));

    // A caller record whose name does not end inside its array is refused
    // rather than read past its end.
    device_info_t unterminated = RecordOf(iTwo);
    std::wmemset(unterminated.szFriendlyName, L'A', 256);
    EXPECT_FALSE(connection.OpenNewDevice(&unterminated, 0));
    EXPECT_FALSE(connection.OpenNewDevice(nullptr, 0));
}

TEST_F(UsbOpen, CameraThatReEnumeratesInItsResetIsFoundAgainBySerialNumber)
{
    AddCamera("GSENSE2020", "OTHER");
    const int iId = AddCamera("GSENSE2020", "RESET");
    // The marker is written to this camera alone. Reading it back through the connection later
    // shows which of the two cameras with the same profile was reopened.
    ASSERT_TRUE(ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 15, 0x600D));
    EmuFault fault;
    fault.eKind = EEmuFault::ResetNotFound;
    fault.iCamera = iId;
    const int iRule = ostxemu::AddFault(fault);
    CLibUSBInterface connection;
    device_info_t record = RecordOf(iId);
    ASSERT_TRUE(connection.OpenNewDevice(&record, 0));
    // One hit proves that the reset really failed once, so the open went through the search and
    // did not just succeed at the first try.
    EXPECT_EQ(ostxemu::FaultHits(iRule), 1u);
    EXPECT_EQ(record.szSerialNumber, std::wstring(L"RESET"));
    EXPECT_TRUE(ostxemu::GetCameraInfo(iId)->bClaimed);
    // 0x63 with register number 0x0F reads FPGA register 15. The answer has the high byte first,
    // so 0x600D arrives as 00 00 60 0D.
    uint8_t cmd[2] = {0x63, 0x0F};
    uint8_t resp[4] = {};
    uint32_t uiLength = sizeof(resp);
    ASSERT_EQ(connection.SendRecvCommand(cmd, sizeof(cmd), resp, &uiLength), 0);
    EXPECT_EQ(Bytes(resp, resp + uiLength), (Bytes{0x00, 0x00, 0x60, 0x0D})) << "the camera is the one asked for";

    // A camera that goes on enumerating again is given up, not chased for ever.
    connection.CloseDevice();
    // With -1 every reset ends in a new enumeration, so the open must stop by itself and leave the
    // interface unclaimed.
    fault.iCount = -1;
    ostxemu::AddFault(fault);
    record = RecordOf(iId);
    EXPECT_FALSE(connection.OpenNewDevice(&record, 0));
    EXPECT_FALSE(ostxemu::GetCameraInfo(iId)->bClaimed);
}

TEST_F(UsbOpen, FailedClearFeatureOrClaimFailsTheOpen)
{
    const int iId = AddCamera("GSENSE2020", "CLEAR");
    for (EEmuFault eKind : {EEmuFault::ClearHaltError, EEmuFault::ClaimBusy, EEmuFault::OpenError}) {
        SCOPED_TRACE(static_cast<int>(eKind));
        // The rules have no end of their own (count -1). Without this, the fault of the previous
        // case would still be active and could fail the open in place of the one under test.
        ostxemu::ClearFaults();
        EmuFault fault;
        fault.eKind = eKind;
        fault.uEndpoint = 0x81;
        fault.iError = eKind == EEmuFault::OpenError ? LIBUSB_ERROR_ACCESS : LIBUSB_ERROR_PIPE;
        fault.iCount = -1;
        ostxemu::AddFault(fault);
        CLibUSBInterface connection;
        device_info_t record = RecordOf(iId);
        EXPECT_FALSE(connection.OpenNewDevice(&record, 0));
        // Whichever step fails, the camera must not stay claimed, or later opens would find it
        // busy.
        EXPECT_FALSE(ostxemu::GetCameraInfo(iId)->bClaimed);
    }
}

class UsbCommands : public CEmuDeviceTest {};

TEST_F(UsbCommands, PartlySentCommandIsCompletedOnce)
{
    const int iId = AddCamera("GSENSE2020", "PARTIAL");
    auto pDevice = Open(iId);
    // Armed after Open so that the traffic of opening does not use it up. The first send times out
    // with 3 bytes gone; the connection has to send just the rest, since starting over would put
    // those 3 bytes in front of a second copy of the command.
    AddFault(EEmuFault::Timeout, 0x01, -1, 3);
    EXPECT_GE(pDevice->WriteFpgaReg(15, 0x12345678), 0);
    EXPECT_EQ(Fpga(iId, 15), 0x12345678u);
}

TEST_F(UsbCommands, CommandWaitsAtMostASecondForABusyCamera)
{
    const int iId = AddCamera("GSENSE2020", "BUSY");
    auto pDevice = Open(iId);
    EmuFault fault;
    fault.eKind = EEmuFault::I2CBusy;
    fault.iCount = -1;
    const int iRule = ostxemu::AddFault(fault);
    const auto start = std::chrono::steady_clock::now();
    // The camera stays busy for as long as the rule exists, so it is the connection's own limit
    // that ends the wait. The write still counts as a success.
    EXPECT_GE(pDevice->WriteFpgaReg(15, 77), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ostxemu::RemoveFault(iRule);
    // The lower bound allows 10 ms of timer inaccuracy below the second, the upper one leaves room
    // for a slow machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(990));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_EQ(Fpga(iId, 15), 77u) << "the command goes out anyway";
}

TEST_F(UsbCommands, TimeoutDefaultAndNoStreamedFrames)
{
    CLibUSBInterface connection;
    // The streamed receive of this connection delivers nothing, so it must
    // never report a frame.
    uint32_t uiLength = 4096;
    EXPECT_EQ(connection.StreamerRecvImageData(nullptr, &uiLength), -1);
    EXPECT_EQ(uiLength, 0u);
    // A timeout of 0 selects the default of 10000 and is not stored as 0, which libusb would take
    // as waiting without limit.
    connection.SetImagePipeTransferTimeout(0);
    EXPECT_EQ(connection.GetImagePipeTransferTimeoutValue(), 10000u);
    connection.SetImagePipeTransferTimeout(1000);
    EXPECT_EQ(connection.GetImagePipeTransferTimeoutValue(), 1000u);
}

// Shared by the image tests: one helper runs a whole single-frame exchange, the other recovers
// from the recorded traffic how the connection split its reads.
class UsbImage : public CEmuDeviceTest {
protected:
    // Opens a camera, starts one frame and receives it; returns the result of
    // the receive and leaves the delivered length in ruiLength.
    int32_t ReceiveOne(CKROCamDevice& device, int iId, std::vector<uint8_t>& buf, uint32_t& ruiLength)
    {
        // The device's frame size is checked against the emulator's own calculation, because the
        // buffer and the requested length both come from it. EXPECT is used since ASSERT cannot
        // return from a function with a result.
        const int32_t iSize = device.ComputeFrameSize();
        EXPECT_GT(iSize, 0);
        EXPECT_EQ(static_cast<uint32_t>(iSize), ostxemu::ComputeFrameBytes(iId).value_or(0));
        buf.assign(static_cast<size_t>(iSize), 0);
        StartFrames(device, 1);
        ruiLength = static_cast<uint32_t>(iSize);
        return device.RecvImageData(buf.data(), &ruiLength);
    }

    // Returns the lengths asked for on the image endpoint 0x82, not the bytes that arrived, in the
    // order of the reads. Reads of exactly 16 bytes are left out.
    static std::vector<uint32_t> ImageReadLengths(int iId)
    {
        std::vector<uint32_t> lengths;
        for (const auto& e : ostxemu::GetTraffic(iId))
            if (e.eKind == ostxemu::EEmuTraffic::BulkIn && e.uEndpoint == 0x82 && e.uLength != 16)
                lengths.push_back(e.uLength);
        return lengths;
    }
};

TEST_F(UsbImage, FrameIsReadInWholePacketsWithTheTailThroughTheBounceBuffer)
{
    ostxemu::EmuCameraConfig config;
    config.strSerialNumber = "IMG";
    config.oDummyWord = 0;
    const int iId = AddCamera(config);
    auto pDevice = Open(iId);
    // The whole sensor, and a window so small that the frame is shorter than
    // a packet and comes entirely through the bounce buffer.
    for (uint32_t uiSide : {256u, 4u}) {
        SCOPED_TRACE(uiSide);
        ASSERT_GE(pDevice->SetImageArea(0, 0, uiSide, uiSide), 0);
        // Drops the traffic of opening and of the previous window, so the lengths compared below
        // belong to this frame.
        ostxemu::ClearTraffic();
        std::vector<uint8_t> buf;
        uint32_t uiLength = 0;
        ASSERT_GE(ReceiveOne(*pDevice, iId, buf, uiLength), 0);
        EXPECT_EQ(uiLength, buf.size());
        const auto frames = ostxemu::GetFrames(iId, 1);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_FALSE(frames[0].vecMetadata.empty());
        // The frame begins with its metadata record, so the start of the buffer must equal the
        // record the emulator kept.
        EXPECT_TRUE(std::equal(frames[0].vecMetadata.begin(), frames[0].vecMetadata.end(), buf.begin()));

        // Recomputes the expected split: whole 512-byte packets go in the main read, the remainder
        // in a final one, with an incomplete block rounded up to a full block. If the block were
        // 16, a length of 1000 would leave 8 over, giving a main read of 512 and a final read of
        // 16 + 480 = 496.
        const uint32_t uiBlock = Usb(*pDevice)->GetImageTransferBlockMin();
        const uint32_t uiRem = uiLength % uiBlock;
        const uint32_t uiMain = (uiLength - uiRem) / 512 * 512;
        const uint32_t uiFinal = (uiRem ? uiBlock : 0) + (uiLength - uiRem) % 512;
        std::vector<uint32_t> expected;
        if (uiMain)
            expected.push_back(uiMain);
        if (uiFinal)
            expected.push_back(uiFinal);
        // A part of length 0 was not added, so a read issued for an empty part would fail here.
        EXPECT_EQ(ImageReadLengths(iId), expected);
        EXPECT_EQ(uiMain == 0, uiSide == 4u) << uiLength;
    }
}

TEST_F(UsbImage, NoFrameEndsWithTheTimeoutAndNothingDelivered)
{
    const int iId = AddCamera("GSENSE2020", "NOFRAME");
    auto pDevice = Open(iId);
    std::vector<uint8_t> buf(4096);
    uint32_t uiLength = static_cast<uint32_t>(buf.size());
    // No frame was started, so the read lasts the whole timeout; 200 keeps the test short compared
    // with the default of 10000.
    Usb(*pDevice)->SetImagePipeTransferTimeout(200);
    EXPECT_EQ(pDevice->RecvImageData(buf.data(), &uiLength), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(uiLength, 0u);
    EXPECT_EQ(pDevice->RecvImageData(buf.data(), nullptr), -1);
}

TEST_F(UsbImage, FailedFirstTransferIsForgivenOnceOnly)
{
    const int iId = AddCamera("GSENSE2020", "FORGIVE");
    auto pDevice = Open(iId);
    std::vector<uint8_t> buf;
    uint32_t uiLength = 0;
    // One failed transfer is absorbed: the receive succeeds and the frame is complete.
    AddFault(EEmuFault::TransferError, 0x82, LIBUSB_ERROR_IO, 0, 1);
    EXPECT_GE(ReceiveOne(*pDevice, iId, buf, uiLength), 0);
    EXPECT_EQ(uiLength, buf.size());

    // With two failures in a row the second is reported with its own libusb code, and the length
    // is set to 0 so that no partial frame is taken for a whole one.
    AddFault(EEmuFault::TransferError, 0x82, LIBUSB_ERROR_IO, 0, 2);
    EXPECT_EQ(ReceiveOne(*pDevice, iId, buf, uiLength), LIBUSB_ERROR_IO);
    EXPECT_EQ(uiLength, 0u);
}

TEST_F(UsbImage, OutOfMemoryHalvesTheChunkToAPacketMultipleAndKeepsIt)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = "GSENSE2020";
    config.bMini = false;  // 2048 x 2048: a frame of about 6 MiB
    config.strSerialNumber = "NOMEM";
    // SuperSpeed makes the packet 1024 bytes, which is why the expected chunk below is rounded to
    // 1024.
    config.eSpeed = ostxemu::EEmuSpeed::Super;
    const int iId = AddCamera(config);
    auto pDevice = Open(iId);
    const uint32_t uiLimit = 4u << 20;
    // Each image read asking for more than 4 MiB fails for as long as the rule stands, so the
    // connection can only get on by asking for less.
    AddFault(EEmuFault::NoMemAbove, 0x82, LIBUSB_ERROR_NO_MEM, uiLimit, -1);
    std::vector<uint8_t> buf;
    uint32_t uiLength = 0;
    ostxemu::ClearTraffic();
    ASSERT_GE(ReceiveOne(*pDevice, iId, buf, uiLength), 0);
    EXPECT_EQ(uiLength, buf.size());
    // Halved, to whole packets, until a read of that size goes through.
    uint32_t uiChunk = static_cast<uint32_t>(buf.size()) / 16 * 16 / 1024 * 1024;
    ASSERT_GT(uiChunk, 2 * uiLimit);
    // Every halving is rounded down to whole packets: 5243904 would become 2621952 and then
    // 2621440. The limit kept by the connection must be the first such size the emulator accepts.
    while (uiChunk > uiLimit)
        uiChunk = uiChunk / 2 / 1024 * 1024;
    EXPECT_EQ(Usb(*pDevice)->GetChunkLimit(), uiChunk);

    // The next frame is read in chunks of at most that size from the start.
    ostxemu::ClearTraffic();
    // The memory rule is still active, but a read that starts at the kept limit no longer meets
    // it.
    ASSERT_GE(ReceiveOne(*pDevice, iId, buf, uiLength), 0);
    for (uint32_t uiRead : ImageReadLengths(iId))
        EXPECT_LE(uiRead, uiChunk);

    // With the frame read in several transfers, a failure after the first
    // one of a pass is not forgiven.
    EmuFault fault;
    fault.eKind = EEmuFault::TransferError;
    fault.uEndpoint = 0x82;
    fault.iError = LIBUSB_ERROR_IO;
    // Lets one transfer through and fails the next. Some of the frame has arrived by then, unlike
    // in the forgiven case where the very first transfer fails.
    fault.uSkip = 1;
    ostxemu::AddFault(fault);
    EXPECT_EQ(ReceiveOne(*pDevice, iId, buf, uiLength), LIBUSB_ERROR_IO);
    EXPECT_EQ(uiLength, 0u);
}

TEST_F(UsbImage, OutOfMemoryIsKnownByItsLibUsbCodeAlone)
{
    ostxemu::EmuCameraConfig config;
    config.bMini = false;
    config.strSerialNumber = "NOMEM-CODE";
    const int iId = AddCamera(config);
    auto pDevice = Open(iId);
    // NO_MEM with errno untouched: the chunk is halved, not taken for a passing error.
    AddFault(EEmuFault::TransferError, 0x82, LIBUSB_ERROR_NO_MEM);
    std::vector<uint8_t> buf;
    uint32_t uiLength = 0;
    ASSERT_GE(ReceiveOne(*pDevice, iId, buf, uiLength), 0);
    EXPECT_EQ(uiLength, buf.size());
    // A plain retry would deliver the frame as well, so the full length proves nothing about the
    // chunk. A limit that is set and smaller than the frame shows that the error code led to the
    // halving.
    EXPECT_NE(Usb(*pDevice)->GetChunkLimit(), 0u);
    EXPECT_LT(Usb(*pDevice)->GetChunkLimit(), buf.size());
}

TEST_F(UsbImage, FramesEndingOnAPacketBoundaryComeWholeOneAfterAnother)
{
    // 64 x 61 pixels of 2 bytes and a 384-byte record: 8192 bytes, 16 packets,
    // each frame followed by a zero-length packet.
    ostxemu::EmuCameraConfig config;
    config.strProfile = "IMX183";
    // 64 x 61 x 2 is 7808 bytes, and with the 384 of the record 8192, which is 16 packets of 512.
    config.oSensorWidth = 64;
    config.oSensorHeight = 61;
    config.strSerialNumber = "BOUNDARY";
    const int iId = AddCamera(config);
    auto pDevice = Open(iId);
    ASSERT_EQ(pDevice->ComputeFrameSize(), 8192);
    ostxemu::ClearTraffic();
    // All three frames are requested at once, so each later frame is queued behind the zero-length
    // packet of the one before.
    StartFrames(*pDevice, 3);
    std::vector<uint8_t> buf(8192);
    for (uint32_t uiFrame = 0; uiFrame < 3; ++uiFrame) {
        SCOPED_TRACE(uiFrame);
        uint32_t uiLength = static_cast<uint32_t>(buf.size());
        // A read of exactly 8192 bytes is full before it sees the closing empty packet. The next
        // receive gets that packet first and has to read on, not report an empty frame.
        ASSERT_GE(pDevice->RecvImageData(buf.data(), &uiLength), 0);
        EXPECT_EQ(uiLength, buf.size());
        const auto frames = ostxemu::GetFrames(iId, 3);
        ASSERT_GT(frames.size(), uiFrame);
        const Bytes& record = frames[uiFrame].vecMetadata;
        // Comparing with the record of this very frame also catches a receive that is one frame
        // behind.
        EXPECT_TRUE(std::equal(record.begin(), record.end(), buf.begin()));
    }
    size_t uiEmptyReads = 0;
    for (const auto& e : ostxemu::GetTraffic(iId))
        if (e.eKind == ostxemu::EEmuTraffic::BulkIn && e.uEndpoint == 0x82 && e.iResult == 0 && e.uTransferred == 0)
            ++uiEmptyReads;
    // The empty packet after the third frame is not counted because no further read collects it.
    EXPECT_EQ(uiEmptyReads, 2u) << "the second and third frame reads began with the packet ending the frame before";
}

TEST_F(UsbImage, OutOfMemoryAtASmallChunkIsFatal)
{
    const int iId = AddCamera("GSENSE2020", "NOMEM-SMALL");
    auto pDevice = Open(iId);
    // Nothing above 64 bytes goes through, so halving cannot help at any reasonable chunk size and
    // must come to an end.
    AddFault(EEmuFault::NoMemAbove, 0x82, LIBUSB_ERROR_NO_MEM, 64, -1);
    std::vector<uint8_t> buf;
    uint32_t uiLength = 0;
    EXPECT_EQ(ReceiveOne(*pDevice, iId, buf, uiLength), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(uiLength, 0u);
    // The failed attempts leave no limit behind, so a later frame does not start from a tiny
    // chunk.
    EXPECT_EQ(Usb(*pDevice)->GetChunkLimit(), 0u);
}
