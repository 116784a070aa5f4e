// The emulated adapter as any program sees it through the libc calls: nodes
// that exist while configured, descriptors that never collide, the fibre
// lanes, the environment's adapters and flash images kept in files.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "emu/adapter/CEmuHardwareMerge.h"
#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

namespace {

// Exercises the emulated adapter from two sides: libc calls and the driver instance use it like a
// program would, while the ostxemu functions inject faults, remove adapters, switch camera power
// and read flash behind the driver's back. A test changes state on one side and checks it on the
// other, starting from the fixture's adapter with its node already open. LaneBits masks register
// 0x20 down to bits 19 to 23, which are all set with the lanes up and all clear with them down.
// Lane changes take time, so those tests sleep between write and check.
uint32_t LaneBits(Clibkropcie& driver)
{
    return driver.readRegister(0x20) & 0xF80000u;
}

void Sleep(uint32_t uiMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(uiMs));
}

}  // namespace

TEST_F(PcieTest, NodesExistAsCharacterDevicesWhileConfigured)
{
    struct stat st {};
    ASSERT_EQ(::stat("/dev/kropcie_cam0", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(::access("/dev/kropcie_cam0", R_OK | W_OK), 0);
    EXPECT_TRUE(std::filesystem::exists("/dev/kropcie_cam0"));
    // Cleared first so that the ENOENT checked below can only come from the calls under test.
    errno = 0;
    EXPECT_EQ(::stat("/dev/kropcie_cam1", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists("/dev/kropcie_cam1"));
    EXPECT_EQ(::open("/dev/kropcie_cam1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::NodeMissing;
    fault.iCamera = m_iAdapter;
    // The fault is used up by the first lookup of the node: the stat fails, and the lstat right
    // after it finds the node again.
    ostxemu::AddFault(fault);
    EXPECT_EQ(::stat("/dev/kropcie_cam0", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::lstat("/dev/kropcie_cam0", &st), 0);  // one-shot
}

TEST_F(PcieTest, NodeDescriptorsAreRealDescriptorsOfTheirOwn)
{
    const int iNode = ::open("/dev/kropcie_cam0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(iNode, 0);
    const int iFile = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(iFile, 0);
    // Both are open at once. A node number that did not occupy a real slot in the process could be
    // handed out again for /dev/null.
    EXPECT_NE(iNode, iFile);
    // The close-on-exec flag given to open has to show up through fcntl, as with a kernel device.
    EXPECT_NE(::fcntl(iNode, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uOpenDescriptors, 2u);  // the fixture's and this one
    errno = 0;
    EXPECT_EQ(::ioctl(iNode, 0x7599, nullptr), -1);  // no such request
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(::ioctl(iFile, 0x7543, nullptr), -1);  // a request on another descriptor goes to its driver
    EXPECT_EQ(::close(iFile), 0);
    EXPECT_EQ(::close(iNode), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uOpenDescriptors, 1u);

    // A descriptor of an adapter that is gone is dead.
    ASSERT_TRUE(ostxemu::RemoveAdapter(m_iAdapter));
    uint32_t uiValue = 0;
    // The driver still holds its descriptor here. The read reaches the emulation, which reports
    // ENODEV instead of stale register contents.
    EXPECT_EQ(m_pDriver->readRegister(0x20, &uiValue, 1), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(PcieTest, LanesFollowTheDataInterfaceAndTheCamerasPower)
{
    EXPECT_EQ(LaneBits(*m_pDriver), 0xF80000u);
    // Writing 0x2C0 to register 0x40 takes the lanes down and 0x200 brings them back; the two
    // values differ in the bits 0xC0.
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x2C0), 0);
    Sleep(5);
    EXPECT_EQ(LaneBits(*m_pDriver), 0u);
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x200), 0);
    // Read without a pause on purpose: the lanes drop within 5 ms, but their return is delayed and
    // is only expected after the 30 ms sleep.
    EXPECT_EQ(LaneBits(*m_pDriver), 0u);  // back after a while
    Sleep(30);
    EXPECT_EQ(LaneBits(*m_pDriver), 0xF80000u);

    // Both faults are queued together and each is spent once. The first 0x2C0 meets LanesStuckUp
    // and changes nothing; the second drops the lanes, and the 0x200 after it meets
    // LanesStuckDown.
    for (const auto eFault : {ostxemu::EEmuFault::LanesStuckUp, ostxemu::EEmuFault::LanesStuckDown}) {
        ostxemu::EmuFault fault;
        fault.eKind = eFault;
        fault.iCamera = m_iAdapter;
        ostxemu::AddFault(fault);
    }
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x2C0), 0);
    Sleep(5);
    EXPECT_EQ(LaneBits(*m_pDriver), 0xF80000u);  // never dropped
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x2C0), 0);
    Sleep(5);
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x200), 0);
    Sleep(30);
    EXPECT_EQ(LaneBits(*m_pDriver), 0u);  // never returned
    // Both faults are spent by now, so the same pair of writes works normally again.
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x2C0), 0);
    ASSERT_EQ(m_pDriver->writeRegister(0x40, 0x200), 0);
    Sleep(30);
    EXPECT_EQ(LaneBits(*m_pDriver), 0xF80000u);

    // A camera switched off: no lanes, and messages are accepted and dropped.
    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(m_iAdapter, false));
    EXPECT_EQ(LaneBits(*m_pDriver), 0u);
    const std::vector<uint32_t> message = Message({0x63, 0x00});
    // The send reports success although nobody receives it; only the dropped counter tells the
    // difference.
    EXPECT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    EXPECT_EQ(Counters().uMessagesDropped, 1u);
    EXPECT_EQ(m_pDriver->readRegister(0x40), 0u);
    ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(m_iAdapter, true));
    // The same message that was dropped gets its four-byte answer once the power is back.
    EXPECT_EQ(Exchange({0x63, 0x00}).size(), 4u);
}

TEST_F(PcieTest, ChannelResetsFlushResponsesAndFrames)
{
    CaptureOneFrame();
    const std::vector<uint32_t> message = Message({0x63, 0x00});
    ASSERT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    std::vector<uint8_t> buffer(64);
    uint32_t uiGot = 0;
    // Takes only the first 16 bytes, which proves that frame data was waiting and leaves the rest
    // of the frame for the reset to discard.
    ASSERT_EQ(m_pDriver->dmaRead(buffer.data(), 16, &uiGot, 0), 16);
    ASSERT_EQ(m_pDriver->resetQSFP(false, true, true, KRO_QSFP_LOOPBACK_NONE), 0);
    EXPECT_EQ(m_pDriver->readRegister(0x40), 0u);
    EXPECT_EQ(m_pDriver->dmaRead(buffer.data(), 16, &uiGot, 0), 0);
    // The partly read frame counts as one flushed frame, and the answer to the message, never
    // fetched, as one flushed response.
    EXPECT_EQ(Counters().uFramesFlushed, 1u);
    EXPECT_EQ(Counters().uResponsesFlushed, 1u);
}

TEST_F(PcieTest, TheEnvironmentNamesAdaptersBesideTheUsbCameras)
{
    // Kept because configuring from the environment can change the global time scale; it is put
    // back below so that later tests keep their speed.
    const double dblScale = ostxemu::GetTimeScale();  // demo cameras run in real time
    ::setenv("OSTXEMU_CAMERAS", "ADAPTER:camera=GSENSE2020,index=3,serial0=ENV-A;GSENSE400:mini;ADAPTER:old", 1);
    // The variable holds three entries split by semicolons. The two that begin with ADAPTER are
    // counted here, the remaining one by the next call.
    EXPECT_EQ(ostxemu::ConfigureAdaptersFromEnvironment(), 2);
    EXPECT_EQ(ostxemu::ConfigureFromEnvironment(), 1);  // the USB camera only
    ::unsetenv("OSTXEMU_CAMERAS");
    ostxemu::SetTimeScale(dblScale);
    const auto adapters = ostxemu::ListAdapters();
    // The fixture's own adapter comes first, followed by the two from the environment.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[1].uIndex, 3u);
    EXPECT_TRUE(adapters[1].bHasCamera);
    // This entry names no index and gets 4, one above the explicit 3 before it.
    EXPECT_EQ(adapters[2].uIndex, 4u);
    EXPECT_FALSE(adapters[2].bHasCamera);
    EXPECT_EQ(adapters[2].uFibreVersion, ostxemu::EMU_ADAPTER_OLD_VERSION);
    // The serial is stored with its terminating zero: five characters and one more byte.
    EXPECT_EQ(ostxemu::ReadAdapterFlash(adapters[1].iId, 0, 0xFF0000, 6), (Bytes{'E', 'N', 'V', '-', 'A', 0}));
    EXPECT_EQ(ostxemu::ReadAdapterFlash(adapters[2].iId, 1, 0xFF0000, 1), Bytes{0xFF});  // the old card has no second
    EXPECT_EQ(ostxemu::ListCameras().size(), 1u);
}

TEST_F(PcieTest, FlashImagesPersistInTheirFiles)
{
    // The process id keeps test runs going on at the same time out of each other's file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("ostx_flash_" + std::to_string(::getpid()) + ".bin");
    // A leftover image would win over the configured serial, so it has to go before the first
    // adapter is added.
    std::filesystem::remove(file);
    // The driver instance holds one node at a time, so the fixture's must be closed before node 5
    // can be opened.
    m_pDriver->close();
    ostxemu::EmuAdapterConfig config = Config(5, true);
    config.astrSerial[0] = "FILE-1";
    config.astrFlashFile[0] = file.string();
    const int iFirst = AddAdapter(config);
    ASSERT_EQ(m_pDriver->open(NodePath(5).c_str()), 0);
    ASSERT_EQ(m_pDriver->ispSetFPGADevice(0), 0);
    const Bytes data = {9, 8, 7, 6};
    ASSERT_EQ(m_pDriver->ispProgramBytes(0x10, data.data(), 4), 1);
    m_pDriver->close();
    ASSERT_TRUE(ostxemu::RemoveAdapter(iFirst));
    // The file covers the whole device, 16 * 1048576 = 16777216 bytes, though only a few bytes
    // were ever programmed.
    EXPECT_EQ(std::filesystem::file_size(file), 16u << 20);

    config.astrSerial[0] = "IGNORED";  // the image holds its own
    const int iSecond = AddAdapter(config);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(iSecond, 0, 0x10, 4), data);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(iSecond, 0, 0xFF0000, 7), (Bytes{'F', 'I', 'L', 'E', '-', '1', 0}));
    std::filesystem::remove(file);
}

TEST_F(PcieTest, TheCameraOnTheFibreAnswersToItsAdaptersId)
{
    EXPECT_TRUE(ostxemu::ReadRegister(m_iAdapter, ostxemu::EMU_BANK_FPGA, 0).has_value());
    ASSERT_TRUE(ostxemu::WriteRegister(m_iAdapter, ostxemu::EMU_BANK_FPGA, 20, 0x1234));
    const Bytes response = Exchange({0x63, 20});
    // The register value fills the last two bytes, high byte first: 0x1234 becomes 0x12, 0x34.
    EXPECT_EQ(response, (Bytes{0, 0, 0x12, 0x34}));
    EXPECT_GT(ostxemu::GetCounters(m_iAdapter)->uCommands, 0u);
}

// Reads the frame at the front of the FIFO until the adapter has nothing more:
// the bytes, and the last result with its errno.
struct SFrameRead {
    Bytes vecBytes;
    int32_t iLast = 0;
    int iErrno = 0;
};
SFrameRead ReadFrame(Clibkropcie& driver, uint32_t uiSize)
{
    SFrameRead read;
    read.vecBytes.resize(uiSize);
    uint32_t uiDone = 0;
    while (uiDone < uiSize) {
        uint32_t uiGot = 0;
        errno = 0;
        read.iLast = driver.dmaRead(read.vecBytes.data() + uiDone, uiSize - uiDone, &uiGot, 0);
        read.iErrno = errno;
        if (read.iLast <= 0)
            break;
        uiDone += uiGot;
    }
    read.vecBytes.resize(uiDone);
    return read;
}

// Whatever the camera sends, its frame leaves the FIFO at the frame's size: one
// sent short filled with zeros, one sent long cut (the next frame starts with
// its own record), a patched one patched. A link lost in the middle ends the
// frame there, with the lanes down.
TEST_F(PcieTest, CameraFramesLeaveTheFifoAtTheirSizeWhateverTheCameraSent)
{
    const uint32_t uiSize = CaptureOneFrame();
    const Bytes reference = ReadFrame(*m_pDriver, uiSize).vecBytes;
    ASSERT_EQ(reference.size(), uiSize);
    const size_t uiRecord = ostxemu::GetCameraInfo(m_iAdapter)->uMetadataSize;
    const auto Pixels = [&](const Bytes& frame) { return Bytes(frame.begin() + uiRecord, frame.end()); };
    const auto Tail = [](const Bytes& frame) { return Bytes(frame.end() - 2048, frame.end()); };
    ASSERT_NE(Tail(reference), Bytes(2048, 0)) << "a frame whose end shows the padding";

    struct SCase {
        const char* pszName;
        ostxemu::EEmuFault eFault;
        uint32_t uiSize;
    };
    for (const SCase& c :
         {SCase{"short", ostxemu::EEmuFault::ShortFrame, 4096}, SCase{"long", ostxemu::EEmuFault::LongFrame, 4096},
          SCase{"patched", ostxemu::EEmuFault::CorruptFrame, 0},
          SCase{"link lost", ostxemu::EEmuFault::LinkLostMidFrame, 1024}}) {
        SCOPED_TRACE(c.pszName);
        ostxemu::EmuFault fault;
        fault.eKind = c.eFault;
        fault.iCamera = m_iAdapter;
        fault.uSize = c.uiSize;
        fault.vecCommand.assign(8, 0xA5);
        ostxemu::AddFault(fault);
        CaptureOneFrame();
        const SFrameRead read = ReadFrame(*m_pDriver, uiSize);
        switch (c.eFault) {
        case ostxemu::EEmuFault::ShortFrame:
            ASSERT_EQ(read.vecBytes.size(), uiSize);
            EXPECT_EQ(Tail(read.vecBytes), Bytes(2048, 0));
            break;
        case ostxemu::EEmuFault::LongFrame:
            EXPECT_EQ(Pixels(read.vecBytes), Pixels(reference));
            CaptureOneFrame();
            EXPECT_EQ(Pixels(ReadFrame(*m_pDriver, uiSize).vecBytes), Pixels(reference)) << "the next frame";
            break;
        case ostxemu::EEmuFault::CorruptFrame:
            ASSERT_EQ(read.vecBytes.size(), uiSize);
            EXPECT_EQ(Bytes(read.vecBytes.begin(), read.vecBytes.begin() + 8), Bytes(8, 0xA5));
            EXPECT_EQ(Pixels(read.vecBytes), Pixels(reference));
            break;
        default:
            EXPECT_EQ(read.vecBytes.size(), 1024u);
            EXPECT_EQ(read.iLast, 0) << "nothing more came";
            EXPECT_EQ(LaneBits(*m_pDriver), 0u);
            ASSERT_TRUE(ostxemu::SetAdapterCameraPowered(m_iAdapter, true));
            break;
        }
    }
}

// Unplugged, the node is gone and the descriptors on it dead, a read in the
// middle of a frame included; plugged again, the card starts afresh for a new
// descriptor while the old one stays dead.
TEST_F(PcieTest, AnUnpluggedAdapterTakesItsNodeAndDescriptorsAway)
{
    ASSERT_EQ(m_pDriver->writeRegister(0x200, 0xCAFE), 0);
    const uint32_t uiSize = CaptureOneFrame();
    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::UnplugMidFrame;
    fault.iCamera = m_iAdapter;
    fault.uSize = 1024;
    ostxemu::AddFault(fault);
    const SFrameRead read = ReadFrame(*m_pDriver, uiSize);
    EXPECT_EQ(read.iLast, -1);
    EXPECT_EQ(read.iErrno, ENODEV);
    EXPECT_TRUE(read.vecBytes.empty()) << "a failed read reports no bytes";
    struct stat st {};
    EXPECT_EQ(::stat("/dev/kropcie_cam0", &st), -1);
    EXPECT_EQ(::open("/dev/kropcie_cam0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    ASSERT_TRUE(ostxemu::Replug(m_iAdapter));
    EXPECT_EQ(::stat("/dev/kropcie_cam0", &st), 0);
    uint32_t uiValue = 0;
    EXPECT_EQ(m_pDriver->readRegister(0x200, &uiValue, 1), -1);
    EXPECT_EQ(errno, ENODEV);
    m_pDriver->close();
    ASSERT_EQ(m_pDriver->open(NodePath(0).c_str()), 0);
    EXPECT_EQ(m_pDriver->readRegister(0x200, &uiValue, 1), 0);
    EXPECT_EQ(uiValue, 0u) << "registers at their power-on values";
    EXPECT_EQ(LaneBits(*m_pDriver), 0xF80000u);
    EXPECT_EQ(ReadFrame(*m_pDriver, uiSize).vecBytes.size(), 0u) << "the FIFO emptied";
    CaptureOneFrame();
    EXPECT_EQ(ReadFrame(*m_pDriver, uiSize).vecBytes.size(), uiSize);
}

// The merge control words that pass frames through, and the fixed-point
// correction at its limits.
TEST(EmuHardwareMerge, ControlWordsAndPixelCorrection)
{
    using ostxemu::CEmuHardwareMerge;
    for (const auto& [uiControl, bActive] : {std::pair{0x01u, false},
                                             {0x21u, false},
                                             {0x18u, false},
                                             {0x38u, false},
                                             {0x00u, true},
                                             {0x20u, true},
                                             {0x08u, true},
                                             {0x98u, true}}) {
        SCOPED_TRACE(uiControl);
        EXPECT_EQ(CEmuHardwareMerge::Active(uiControl), bActive);
    }
    const auto Word = [](uint32_t uiMultiplier, int iOffsetEighths) {
        return uiMultiplier << 16 | uint16_t(int16_t(iOffsetEighths));
    };
    struct SCase {
        uint16_t uiPixel;
        uint32_t uiWord;
        uint16_t uiCorrected;
    } const cases[] = {
        {100, Word(1024, 0), 100},          // identity
        {100, Word(20 * 1024, 0), 2000},    // gain 20
        {4095, Word(1024, 8), 4096},        // +1.0 clamps at 4095.875, rounded up
        {3, Word(1024, -40), 0},            // offset below 0 clamps at 0
        {4095, Word(63 * 1024, 0), 65535},  // limited to 16 bits
        {101, Word(512 + 0, 0), 51},        // 50.5 rounds half up
        {100, Word(1024 + 512, -4), 149},   // (100 - 0.5) * 1.5 = 149.25
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.uiPixel);
        EXPECT_EQ(CEmuHardwareMerge::Correct(c.uiPixel, c.uiWord), c.uiCorrected);
    }
    EXPECT_EQ(CEmuHardwareMerge::AlignedPixels(100, 12), 128u);
    EXPECT_EQ(CEmuHardwareMerge::AlignedPixels(2048, 12), 2048u);
}
