// Enumeration, descriptors, interface claim and the vendor requests of the emulated bus.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

#include "ostrix.h"

#include <thread>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Holds copies of the values, so the result outlives the libusb list and context it was read from.
struct ListedDevice {
    libusb_device_descriptor desc;
    int iSpeed;
};

// Lists the bus through a context of its own, so each call sees the devices present at that moment
// and shares no state with open cameras.
std::vector<ListedDevice> ListBus()
{
    libusb_context* pCtx = nullptr;
    EXPECT_EQ(libusb_init(&pCtx), 0);
    libusb_device** ppList = nullptr;
    const ssize_t n = libusb_get_device_list(pCtx, &ppList);
    std::vector<ListedDevice> vec;
    for (ssize_t i = 0; i < n; ++i) {
        ListedDevice dev{};
        EXPECT_EQ(libusb_get_device_descriptor(ppList[i], &dev.desc), 0);
        dev.iSpeed = libusb_get_device_speed(ppList[i]);
        vec.push_back(dev);
    }
    // libusb ends the list with a null entry that is not part of the count.
    EXPECT_EQ(ppList[n], nullptr);
    // The 1 also drops the list's reference to each device, which has to happen before the context
    // is closed.
    libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
    return vec;
}

}  // namespace

TEST_F(CEmuBusTest, ListsCamerasAndForeignDevicesWithTheirIdsAndSpeeds)
{
    EmuCameraConfig super;
    super.strProfile = "IMX183";
    super.eSpeed = EEmuSpeed::Super;
    ASSERT_GT(AddCamera("GSENSE2020"), 0);
    ASSERT_GT(AddCamera(super), 0);
    ASSERT_GT(AddCamera("MIREX"), 0);
    // The first foreign device shares only the product id with a camera and the second only the
    // vendor id, so neither id alone identifies a camera.
    AddForeignDevice({0x1234, 0x000E});
    AddForeignDevice({OSTX_USB_VENDOR_ID, 0x0010});
    const std::vector<ListedDevice> vec = ListBus();
    ASSERT_EQ(vec.size(), 5u);
    const struct {
        uint16_t uVid, uPid;
        int iSpeed;
    } aExpected[] = {{OSTX_USB_VENDOR_ID, 0x000E, LIBUSB_SPEED_HIGH},
                     {OSTX_USB_VENDOR_ID, 0x000E, LIBUSB_SPEED_SUPER},
                     {OSTX_USB_VENDOR_ID, 0x000F, LIBUSB_SPEED_HIGH},
                     {0x1234, 0x000E, LIBUSB_SPEED_HIGH},
                     {OSTX_USB_VENDOR_ID, 0x0010, LIBUSB_SPEED_HIGH}};
    // Devices are expected in the order they were added, cameras and foreign ones alike.
    for (size_t i = 0; i < vec.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vec[i].desc.idVendor, aExpected[i].uVid);
        EXPECT_EQ(vec[i].desc.idProduct, aExpected[i].uPid);
        EXPECT_EQ(vec[i].iSpeed, aExpected[i].iSpeed);
        // These are the string indices that the descriptor test requests as 0x0302 and 0x0303.
        EXPECT_EQ(vec[i].desc.iProduct, 2);
        EXPECT_EQ(vec[i].desc.iSerialNumber, 3);
    }
}

TEST_F(CEmuBusTest, StringDescriptorsCarryNameAndSerialAsUtf16AndHonourTheLength)
{
    const int iId = AddCamera("GSENSE400", "SER-0042");
    CUsbCamera cam("SER-0042");
    ASSERT_TRUE(cam.IsOpen());
    unsigned char aBuf[300] = {};
    // A standard GET_DESCRIPTOR request. String index 0 holds the language list: length 4, type 3,
    // then 0x0409 with its low byte first.
    ASSERT_EQ(libusb_control_transfer(cam.Handle(), 0x80, 6, 0x0300, 0x0409, aBuf, sizeof aBuf, 1000), 4);
    EXPECT_EQ(std::vector<uint8_t>(aBuf, aBuf + 4), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));

    const std::string strName = GetCameraInfo(iId)->strFriendlyName;
    const int iLen = libusb_control_transfer(cam.Handle(), 0x80, 6, 0x0302, 0x0409, aBuf, sizeof aBuf, 1000);
    // Two header bytes, then two bytes per character. The high bytes are checked as 0 below, so
    // the name has to be plain ASCII.
    ASSERT_EQ(iLen, int(2 + 2 * strName.size()));
    EXPECT_EQ(aBuf[0], iLen);
    EXPECT_EQ(aBuf[1], 3);
    for (size_t i = 0; i < strName.size(); ++i) {
        EXPECT_EQ(aBuf[2 + 2 * i], uint8_t(strName[i]));
        EXPECT_EQ(aBuf[3 + 2 * i], 0);
    }
    EXPECT_NE(strName.find("VT400"), std::string::npos);
    // a short request gets the first wLength bytes
    EXPECT_EQ(libusb_control_transfer(cam.Handle(), 0x80, 6, 0x0303, 0x0409, aBuf, 6, 1000), 6);
    // Six bytes hold the header and two characters, the S and E of the serial number.
    EXPECT_EQ(aBuf[2], 'S');
    EXPECT_EQ(aBuf[4], 'E');
    // No string has index 9, so the request stalls, which libusb reports as a pipe error.
    EXPECT_EQ(libusb_control_transfer(cam.Handle(), 0x80, 6, 0x0309, 0x0409, aBuf, sizeof aBuf, 1000),
              LIBUSB_ERROR_PIPE);
}

TEST_F(CEmuBusTest, InterfaceClaimIsExclusiveAcrossHandlesAndContexts)
{
    const int iId = AddCamera("GSENSE2020", "A1");
    CUsbCamera first("A1");
    ASSERT_TRUE(first.IsOpen());
    CUsbCamera second("A1");  // opens, but cannot claim
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(GetCameraInfo(iId)->bClaimed);
    // The camera has no interface 1, so the error differs from the one for an interface that is
    // taken.
    EXPECT_EQ(libusb_claim_interface(first.Handle(), 1), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_release_interface(first.Handle(), 0), 0);
    CUsbCamera third("A1");
    EXPECT_TRUE(third.IsOpen());
    // After the release the first handle has no priority: it is refused like any other while the
    // third holds the interface.
    EXPECT_EQ(libusb_claim_interface(first.Handle(), 0), LIBUSB_ERROR_BUSY);
}

TEST_F(CEmuBusTest, VendorRequestsReportQueuedResponsesFramesAndI2CBusy)
{
    AddCamera("GSENSE2020", "V1");
    CUsbCamera cam("V1");
    ASSERT_TRUE(cam.IsOpen());
    // Starts at a value other than 0, so the zero expected below must really have been written by
    // the request.
    uint32_t uWord = 7;
    ASSERT_EQ(cam.VendorWord(0xF0, 0x81, &uWord), 4);
    EXPECT_EQ(uWord, 0u);
    // A register read whose reply is left unread, so it stays queued and the count becomes 1.
    // Receive() then takes it and the count returns to 0.
    ASSERT_EQ(cam.Send({0x63, 0x00}), 0);
    ASSERT_EQ(cam.VendorWord(0xF0, 0x81, &uWord), 4);
    EXPECT_EQ(uWord, 1u);
    EXPECT_EQ(cam.Receive(4).size(), 4u);
    ASSERT_EQ(cam.VendorWord(0xF0, 0x81, &uWord), 4);
    EXPECT_EQ(uWord, 0u);

    ASSERT_EQ(cam.VendorWord(0xF0, 0x82, &uWord), 4);
    EXPECT_EQ(uWord, 0u);
    // With a frame count of 1, exactly one frame can be waiting when index 0x82 is asked again.
    cam.WriteFpga(14, 1);
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    ASSERT_EQ(cam.VendorWord(0xF0, 0x82, &uWord), 4);
    EXPECT_EQ(uWord, 1u);

    ASSERT_EQ(cam.VendorWord(0xF1, 0x81, &uWord), 4);
    EXPECT_EQ(uWord, 0u);
    // An unknown vendor request stalls and does not return a made-up word.
    EXPECT_EQ(cam.VendorWord(0xF7, 0x81, &uWord), LIBUSB_ERROR_PIPE);
    unsigned char aNone[1];
    // Clears the halt of endpoint 0x82. The request has no data stage, so success is 0 bytes.
    EXPECT_EQ(libusb_control_transfer(cam.Handle(), 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, 0, 0x82, aNone, 0, 1000), 0);
}

TEST_F(CEmuBusTest, ErrorNamesAndTextsAreLibusbs)
{
    EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_TIMEOUT), "LIBUSB_ERROR_TIMEOUT");
    EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_NO_MEM), "LIBUSB_ERROR_NO_MEM");
    EXPECT_STREQ(libusb_error_name(-1234), "**UNKNOWN**");
    EXPECT_STREQ(libusb_strerror(LIBUSB_ERROR_PIPE), "Pipe error");
    EXPECT_STREQ(libusb_strerror(LIBUSB_SUCCESS), "Success");
}

TEST_F(CEmuBusTest, UnplugEndsHandlesAndShrinksTheListReplugPowerCycles)
{
    const int iId = AddCamera("GSENSE2020", "U1");
    AddCamera("GSENSE2020", "U2");
    CUsbCamera cam("U1");
    ASSERT_TRUE(cam.IsOpen());
    // Differs from the power-on value of 100, so the last check can tell a power cycle from a mere
    // reconnect.
    cam.WriteFpga(15, 1234);
    ASSERT_TRUE(Unplug(iId));
    EXPECT_EQ(ListBus().size(), 1u);
    // The old handle stays valid as an object but every transfer tried on it reports that the
    // device is gone.
    EXPECT_EQ(cam.Send({0x63, 0x0F}), LIBUSB_ERROR_NO_DEVICE);
    uint32_t uWord = 0;
    EXPECT_EQ(cam.VendorWord(0xF0, 0x81, &uWord), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_TRUE(Replug(iId));
    EXPECT_EQ(ListBus().size(), 2u);
    // Replugging does not revive the old handle; the camera has to be opened again.
    CUsbCamera again("U1");
    ASSERT_TRUE(again.IsOpen());
    EXPECT_EQ(again.ReadFpga(15), 100u);  // power-on value
}

TEST_F(CEmuBusTest, ResetFlushesEndpointsButKeepsRegisters)
{
    AddCamera("GSENSE2020", "R1");
    CUsbCamera cam("R1");
    ASSERT_TRUE(cam.IsOpen());
    cam.WriteFpga(15, 777);
    // Leaves a reply queued on purpose. If the reset did not drop it, the Receive() below would
    // return it instead of timing out.
    ASSERT_EQ(cam.Send({0x63, 0x0F}), 0);
    ASSERT_EQ(libusb_reset_device(cam.Handle()), 0);
    int iResult = 0;
    EXPECT_TRUE(cam.Receive(4, &iResult, 20).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(cam.ReadFpga(15), 777u);
}

// Commands and images use separate endpoints, so one thread reads frames while the other writes
// and reads back a register. A reply that went to the wrong caller would show up as a wrong value
// or size.
TEST_F(CEmuBusTest, ConcurrentCommandAndImageTrafficOnOneCamera)
{
    const int iId = AddCamera("GSENSE2020", "T1");
    CUsbCamera cam("T1");
    ASSERT_TRUE(cam.IsOpen());
    const uint32_t uFrame = *ComputeFrameBytes(iId);
    const int iPadded = int((uFrame + 15) / 16 * 16);
    cam.WriteFpga(14, 0);  // continuous
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    std::thread reader([&] {
        std::vector<uint8_t> vec;
        for (int i = 0; i < 20; ++i) {
            int iGot = 0;
            EXPECT_EQ(cam.ReadImage(vec, iPadded, &iGot, 2000), 0);
            EXPECT_EQ(iGot, iPadded);
        }
    });
    for (int i = 0; i < 200; ++i) {
        cam.WriteFpga(15, uint32_t(i));
        ASSERT_EQ(cam.ReadFpga(15), uint32_t(i));
    }
    // The capture is stopped only after the reader has finished, because it waits for 20 full
    // frames.
    reader.join();
    cam.WriteFpga(9, cam.ReadFpga(9) & ~1u);
    // A lower bound only, since the continuous capture may send more frames than the reader takes.
    EXPECT_GE(GetCounters(iId)->uFramesSent, 20u);
}

TEST_F(CEmuBusTest, TrafficLogRecordsCommandsResponsesAndControlRequests)
{
    const int iId = AddCamera("GSENSE2020", "TL-1");
    CUsbCamera cam("TL-1");
    ASSERT_TRUE(cam.IsOpen());
    // Opening the camera may already have caused traffic, and the log is compared entry by entry
    // below.
    ClearTraffic();
    uint32_t uWord = 0;
    ASSERT_EQ(cam.Send({0x63, 0x0A}), 0);
    cam.VendorWord(0xF0, 0x81, &uWord);
    cam.Receive(4);
    const std::vector<EmuTrafficEntry> vec = GetTraffic(iId);
    std::vector<EEmuTraffic> vecKinds;
    for (const EmuTrafficEntry& entry : vec) {
        vecKinds.push_back(entry.eKind);
    }
    // The one Send() accounts for the first two entries, the decoded command and the bulk transfer
    // that carried it.
    EXPECT_EQ(vecKinds, (std::vector<EEmuTraffic>{EEmuTraffic::Command, EEmuTraffic::BulkOut, EEmuTraffic::Control,
                                                  EEmuTraffic::Response}));
    ASSERT_EQ(vec.size(), 4u);
    EXPECT_EQ(vec[0].vecData, (std::vector<uint8_t>{0x63, 0x0A}));
    EXPECT_EQ(vec[2].uRequest, 0xF0);
    EXPECT_EQ(vec[2].uIndex, 0x81);
    // Register values travel with the highest byte first.
    EXPECT_EQ(vec[3].vecData, Be32Bytes(*ReadRegister(iId, EMU_BANK_FPGA, 10)));
    EXPECT_LE(vec[0].uTimeNs, vec[3].uTimeNs);
    EXPECT_EQ(GetCommands(iId).size(), 1u);
}

TEST_F(CEmuBusTest, DemoCamerasComeFromTheEmulatorsEnvironmentVariable)
{
    ::setenv("OSTXEMU_CAMERAS", "IMX183:full,serial=ENV-1;MIREX:mini,name=Demo Mirex,speed=super;NOSUCH", 1);
    ::setenv("OSTXEMU_FAULTS", "DropResponse:cmd=6300,count=-1;Bogus:size=1", 1);
    // Counts the cameras created. The unknown profile is passed over without spoiling the two
    // valid entries before it.
    EXPECT_EQ(ConfigureFromEnvironment(), 2);
    ::unsetenv("OSTXEMU_CAMERAS");
    ::unsetenv("OSTXEMU_FAULTS");
    const std::vector<EmuCameraInfo> vec = ListCameras();
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_EQ(vec[0].strSerialNumber, "ENV-1");
    EXPECT_EQ(vec[0].uSensorWidth, 5496u);
    EXPECT_EQ(vec[1].strFriendlyName, "Demo Mirex");
    EXPECT_EQ(vec[1].uProductId, 0x000F);
    EXPECT_EQ(ListBus().back().iSpeed, LIBUSB_SPEED_SUPER);
    CUsbCamera cam("ENV-1");
    ASSERT_TRUE(cam.IsOpen());
    // The fault has a count of -1 and must not wear off, so the same read is tried twice.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cam.Send({0x63, 0x00}), 0);
        int iResult = 0;
        EXPECT_TRUE(cam.Receive(4, &iResult, 10).empty()) << "the register 0 read is never answered";
    }
    // The fault matches only the command bytes 63 00; reads of other registers are still answered.
    EXPECT_EQ(cam.ReadFpga(15), 100u);
}

TEST_F(CEmuBusTest, OldFirmwarePadsFramesToFourBytes)
{
    const struct {
        const char* szProfile;
        uint32_t uFpga, uBlock;
    } aCases[] = {{"GSENSE400", 0x0C, 4},
                  {"GSENSE400", 0x100, 16},
                  {"GSENSE2020", 14, 4},
                  {"GSENSE2020", 15, 16},
                  {"GSENSE6060", 0x01, 16}};
    // The limit depends on the profile as well as the version: for GSENSE2020 it lies between 14
    // and 15.
    for (const auto& c : aCases) {
        EmuCameraConfig config;
        config.strProfile = c.szProfile;
        config.oFpgaVersion = c.uFpga;
        const int iId = AddCamera(config);
        EXPECT_EQ(GetCameraInfo(iId)->uTransferBlock, c.uBlock) << c.szProfile << " " << c.uFpga;
    }
}

TEST_F(CEmuBusTest, UnplugWakesAReaderWaitingForAFrame)
{
    const int iId = AddCamera("GSENSE2020", "UW-1");
    CUsbCamera cam("UW-1");
    ASSERT_TRUE(cam.IsOpen());
    int iResult = 0;
    std::thread reader([&] {
        std::vector<uint8_t> vec;
        int iGot = 0;
        iResult = cam.ReadImage(vec, 4096, &iGot, 5000);
    });
    // Gives the reader time to enter its wait, so that the unplug has a blocked transfer to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto tStart = std::chrono::steady_clock::now();
    Unplug(iId);
    reader.join();
    // Written by the reader thread and read only after the join, so it needs no lock.
    EXPECT_EQ(iResult, LIBUSB_ERROR_NO_DEVICE);
    // Well below the reader's timeout of 5 seconds, so a reader that merely timed out would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(2));
}

TEST_F(CEmuBusTest, DeviceKeepsItsObjectAcrossListsOfAContextUntilItAppearsAgain)
{
    const int iId = AddCamera("GSENSE2020");
    ASSERT_GT(iId, 0);
    libusb_context* pCtx = nullptr;
    ASSERT_EQ(libusb_init(&pCtx), 0);
    const auto List = [&] {
        libusb_device** ppList = nullptr;
        EXPECT_EQ(libusb_get_device_list(pCtx, &ppList), 1);
        return ppList;
    };
    // This list is kept until the end. Its reference keeps the old object alive, so the replugged
    // device cannot reuse the address and make the later pointer comparison meaningless.
    libusb_device** ppFirst = List();
    libusb_device** ppSecond = List();
    EXPECT_EQ(ppFirst[0], ppSecond[0]) << "one object while the device stays on the bus";
    libusb_free_device_list(ppSecond, 1);

    ASSERT_TRUE(Unplug(iId));
    ASSERT_TRUE(Replug(iId));
    libusb_device** ppThird = List();
    EXPECT_NE(ppThird[0], ppFirst[0]) << "a replugged device is a new one";
    libusb_device_handle* pHandle = nullptr;
    EXPECT_EQ(libusb_open(ppFirst[0], &pHandle), LIBUSB_ERROR_NO_DEVICE) << "the old object outlives its device";
    EXPECT_EQ(libusb_open(ppThird[0], &pHandle), 0);
    // The handle is closed and both lists are freed before the context they belong to.
    libusb_close(pHandle);
    libusb_free_device_list(ppThird, 1);
    libusb_free_device_list(ppFirst, 1);
    libusb_exit(pCtx);
}
