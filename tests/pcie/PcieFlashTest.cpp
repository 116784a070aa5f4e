// The card's two SPI flash devices: identification, status, reading, erasing
// and programming, their limits, and the serial numbers at 0xFF0000.
#include <algorithm>
#include <chrono>
#include <numeric>

#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

namespace {

// Runs the driver's isp calls against the two emulated flash devices and compares the outcome with
// the flash contents, register writes and transaction counts that the emulator records.
// ispSetFPGADevice chooses the device for the calls that follow, so the selection is state shared
// by tests and helpers, and SerialOf leaves its device selected. Programming can only clear bits,
// which is why sectors are erased before they are rewritten. Several tests also check that
// register 0xE0 returns to 0, also after a timeout.
constexpr uint32_t kSerialAddress = 0xFF0000;
// The sector that holds the serial address: 0xFF0000 / 0x10000 = 255, the last of the 256 sectors.
constexpr uint32_t kSerialSector = 255;

std::string SerialOf(Clibkropcie& driver, uint32_t uiDevice)
{
    // One byte larger than the read and zeroed, so the text is terminated even if all 32 bytes are
    // filled.
    uint8_t aText[33] = {};
    EXPECT_EQ(driver.ispSetFPGADevice(uiDevice), 0);
    EXPECT_EQ(driver.ispReadBytes(kSerialAddress, aText, 32), 0);
    // Erased flash reads 0xFF, so that value in the first byte means no serial is stored and gives
    // an empty string.
    return aText[0] == 0xFF ? std::string() : std::string(reinterpret_cast<char*>(aText));
}

void AddFault(ostxemu::EEmuFault eKind, int iAdapter)
{
    ostxemu::EmuFault fault;
    fault.eKind = eKind;
    fault.iCamera = iAdapter;
    // A count of -1 keeps the fault active for every poll until ClearFaults; a single-use fault
    // would be gone after the first one.
    fault.iCount = -1;
    ostxemu::AddFault(fault);
}

}  // namespace

TEST_F(PcieTest, FlashIdentificationAndStatus)
{
    for (uint32_t uiDevice : {0u, 1u}) {
        ASSERT_EQ(m_pDriver->ispSetFPGADevice(uiDevice), 0);
        uint8_t aId[4] = {};
        // The length goes in as the room in the buffer and comes back as the bytes delivered: 2 is
        // refused, 4 comes back as 3.
        uint32_t uiLength = 2;
        EXPECT_EQ(m_pDriver->ispGetDeviceId(aId, &uiLength), -1);  // no room for three bytes
        uiLength = 4;
        ASSERT_EQ(m_pDriver->ispGetDeviceId(aId, &uiLength), 0);
        EXPECT_EQ(uiLength, 3u);
        EXPECT_EQ(Bytes(aId, aId + 3), (Bytes{0x20, 0xBA, 0x18}));
        // Starts with all bits set so that the zero checked below must have been written by the
        // call.
        uint32_t uiStatus = 0xFFFFFFFF, uiFlags = 0;
        ASSERT_EQ(m_pDriver->ispGetStatus(&uiStatus), 0);
        EXPECT_EQ(uiStatus & 0xFF, 0u);  // idle, write-disabled
        ASSERT_EQ(m_pDriver->ispSetWriteEnable(true), 0);
        ASSERT_EQ(m_pDriver->ispGetStatus(&uiStatus), 0);
        // Bit 0x02 is the write-enable state: set after enabling, clear before.
        EXPECT_EQ(uiStatus & 0xFF, 0x02u);
        ASSERT_EQ(m_pDriver->ispSetWriteEnable(false), 0);
        ASSERT_EQ(m_pDriver->ispGetFlagStatus(&uiFlags), 0);
        // The flag byte sits in bits 16 to 23 of the returned word, hence the shift before its
        // 0x80 bit is tested.
        EXPECT_NE((uiFlags >> 16) & 0x80, 0u);
        EXPECT_EQ(m_pDriver->ispClearFlagStatus(), 0);
        EXPECT_EQ(m_pDriver->ispWaitForProgramComplete(10), 1);
        uint32_t uiControl = 99;
        EXPECT_EQ(m_pDriver->ispReadControl(&uiControl), 0);
        EXPECT_EQ(uiControl, 0u);  // every transaction ends idle
    }
    // Only devices 0 and 1 exist: a larger number keeps the selection.
    ASSERT_EQ(m_pDriver->ispSetFPGADevice(0), 0);
    ASSERT_EQ(m_pDriver->ispSetFPGADevice(2), 0);
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->ispClearFlagStatus(), 0);
    // The command went to the registers from 0xE0 to 0xEC and none to the 0x1000 range, so
    // selecting 2 left device 0 in use.
    EXPECT_TRUE(Writes(0x1000, 0x1FFF).empty());
    EXPECT_FALSE(Writes(0xE0, 0xEC).empty());
}

TEST_F(PcieTest, ReadsAreOneTransactionPerChunkWithTheDataAfterTheAddress)
{
    const Bytes image = [] {
        Bytes b(300);
        // The byte values wrap around: index 254 holds 255, index 255 holds 0 and index 256 starts
        // again at 1.
        std::iota(b.begin(), b.end(), uint8_t(1));
        return b;
    }();
    ostxemu::WriteAdapterFlash(m_iAdapter, 0, 0x123400, image);
    Bytes read(32);
    ASSERT_EQ(m_pDriver->ispReadBytes(0x123400, read.data(), 32), 0);
    EXPECT_EQ(read, Bytes(image.begin(), image.begin() + 32));
    // One 36-byte transaction: command, three address bytes, 32 data bytes.
    const auto controls = Writes(0xE0, 0xE0);
    // The byte count stands above the low byte: 36 * 256 + 3 = 0x2403. Finding it exactly once
    // shows that 32 bytes were not split.
    EXPECT_EQ(std::count(controls.begin(), controls.end(), std::pair<uint32_t, uint32_t>(0xE0, 36 * 256 + 3)), 1);

    read.assign(263, 0);
    // 263 is the longest read accepted and needs a second chunk; 264 is refused below.
    ASSERT_EQ(m_pDriver->ispReadBytes(0x123400, read.data(), 263), 0);  // 256 + 7
    EXPECT_EQ(read, Bytes(image.begin(), image.begin() + 263));
    EXPECT_EQ(m_pDriver->ispReadBytes(0x123400, read.data(), 264), -1);
    // 0xFFFFF0 + 32 = 0x1000010, 16 bytes beyond the end at 0x1000000.
    EXPECT_EQ(m_pDriver->ispReadBytes(0xFFFFF0, read.data(), 32), -1);  // runs past the device
    EXPECT_EQ(m_pDriver->ispReadBytes(0, nullptr, 4), -1);
    EXPECT_EQ(m_pDriver->ispReadBytes(0, nullptr, 0), 0);
}

TEST_F(PcieTest, SerialNumbersAreErasedAndProgrammedInSector255)
{
    EXPECT_EQ(SerialOf(*m_pDriver, 0), "KPA0-0");
    EXPECT_EQ(SerialOf(*m_pDriver, 1), "KPA0-1");

    const std::string strSerial = "SN-2026-0042";
    ASSERT_EQ(m_pDriver->ispSetFPGADevice(1), 0);
    // Programming over the old serial would only clear more bits and mix both texts, so the sector
    // has to be erased first.
    ASSERT_EQ(m_pDriver->ispEraseSector(kSerialSector), 0);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 1, kSerialAddress, 4), Bytes(4, 0xFF));
    // 12 characters plus the terminator make 13 bytes. Without it the erased 0xFF bytes behind the
    // serial would be read as part of the text.
    ASSERT_EQ(m_pDriver->ispProgramBytes(kSerialAddress, reinterpret_cast<const uint8_t*>(strSerial.c_str()),
                                         uint32_t(strSerial.size() + 1)),
              1);
    EXPECT_EQ(SerialOf(*m_pDriver, 1), strSerial);
    EXPECT_EQ(SerialOf(*m_pDriver, 0), "KPA0-0");
    uint32_t uiStatus = 0;
    ASSERT_EQ(m_pDriver->ispGetStatus(&uiStatus), 0);
    EXPECT_EQ(uiStatus & 0x02, 0u);  // write-disabled again
}

TEST_F(PcieTest, ProgrammingStaysInsideItsPageAndTheDevice)
{
    const Bytes data(256, 0x5A);
    // None of the refused calls below may start a transaction, so this count has to be unchanged
    // after them.
    const uint64_t uiBefore = Counters().uSpiTransactions;
    EXPECT_EQ(m_pDriver->ispProgramBytes(0xF0, data.data(), 32), -1);  // crosses the page end at 0x100
    EXPECT_EQ(m_pDriver->ispProgramBytes(0x1000000, data.data(), 4), -1);
    // The address is at the start of a page, but 264 bytes are more than the 256 that a page
    // holds.
    EXPECT_EQ(m_pDriver->ispProgramBytes(0x100, data.data(), 264), -1);
    EXPECT_EQ(m_pDriver->ispProgramBytes(0x100, nullptr, 4), -1);
    EXPECT_EQ(m_pDriver->ispEraseSector(256), -1);  // would wrap onto sector 0
    EXPECT_EQ(Counters().uSpiTransactions, uiBefore);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 0, 0xF0, 32), Bytes(32, 0xFF));

    ASSERT_EQ(m_pDriver->ispEraseSector(kSerialSector), 0);
    // A full page from its first byte is the largest program allowed: it ends exactly at the page
    // boundary.
    EXPECT_EQ(m_pDriver->ispProgramBytes(0xFF0000, data.data(), 256), 1);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 0, 0xFF0000, 256), data);
}

// A page program clocks only its own bytes: the zero fill of its last word
// would clear the flash behind the data.
TEST_F(PcieTest, ProgrammingLeavesTheBytesBehindTheData)
{
    // 0x203 + 5 = 0x208, so these four bytes lie directly behind the data and would show any extra
    // byte clocked out.
    ostxemu::WriteAdapterFlash(m_iAdapter, 0, 0x208, {0x11, 0x22, 0x33, 0x44});
    const Bytes data = {1, 2, 3, 4, 5};
    ASSERT_EQ(m_pDriver->ispProgramBytes(0x203, data.data(), 5), 1);
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 0, 0x200, 12),
              (Bytes{0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 0x11, 0x22, 0x33, 0x44}));
    // Programming only clears bits.
    ASSERT_EQ(m_pDriver->ispProgramBytes(0x208, Bytes{0xF0}.data(), 1), 1);
    // 0x11 & 0xF0 = 0x10: the set bits of the new byte cannot bring back bits that are already
    // clear.
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 0, 0x208, 1), Bytes{0x10});
}

TEST_F(PcieTest, TransactionsThatNeverCompleteFailAndEndIdle)
{
    AddFault(ostxemu::EEmuFault::SpiNeverCompletes, m_iAdapter);
    uint8_t aId[3];
    uint32_t uiLength = 3;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pDriver->ispGetDeviceId(aId, &uiLength), -1);
    // Sets a lower bound only: the call must wait out its limit before failing and not give up at
    // the first poll.
    EXPECT_GE(std::chrono::steady_clock::now() - tStart,
              std::chrono::milliseconds(kShortLimitMs - 2));  // on a millisecond clock
    EXPECT_EQ(m_pDriver->ispProgramBytes(0x300, aId, 3), -1);
    // The last write to the control register is 0, so a transaction that timed out does not stay
    // started.
    EXPECT_EQ(Writes(0xE0, 0xE0).back().second, 0u);
    ostxemu::ClearFaults();
    EXPECT_EQ(ostxemu::ReadAdapterFlash(m_iAdapter, 0, 0x300, 3), Bytes(3, 0xFF));
}

TEST_F(PcieTest, AFlashThatStaysBusyTimesTheProgramAndEraseOut)
{
    AddFault(ostxemu::EEmuFault::FlashNeverReady, m_iAdapter);
    const Bytes data = {1, 2, 3, 4};
    // The same timeout is reported differently: waiting and programming return 0, erasing -1. Only
    // 1 means that a program finished, so testing for a negative result is not enough.
    EXPECT_EQ(m_pDriver->ispWaitForProgramComplete(20), 0);
    EXPECT_EQ(m_pDriver->ispProgramBytes(0x400, data.data(), 4), 0);
    EXPECT_EQ(m_pDriver->ispEraseSector(3), -1);  // an erase not finished is a failure
    ostxemu::ClearFaults();
    uint32_t uiStatus = 0;
    ASSERT_EQ(m_pDriver->ispGetStatus(&uiStatus), 0);
    // Writing is disabled again even though the program and the erase before it timed out.
    EXPECT_EQ(uiStatus & 0x02, 0u);
    EXPECT_EQ(Writes(0xE0, 0xE0).back().second, 0u);
}

TEST_F(PcieTest, SpiResetAndControlAccess)
{
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    EXPECT_EQ(m_pDriver->ispSpiReset(), 0);
    // The reset is two writes in this order, 4 to raise it and 0 to release it. Without the second
    // the controller would be left in reset.
    EXPECT_EQ(Writes(0xE0, 0xE0), (std::vector<std::pair<uint32_t, uint32_t>>{{0xE0, 4}, {0xE0, 0}}));
    ASSERT_EQ(m_pDriver->ispSetFPGADevice(1), 0);
    EXPECT_EQ(m_pDriver->ispWriteControl(1), 0);
    uint32_t uiControl = 0;
    EXPECT_EQ(m_pDriver->ispReadControl(&uiControl), 0);
    EXPECT_EQ(uiControl, 1u);
    uint8_t aReceived[8] = {};
    EXPECT_EQ(m_pDriver->ispExecuteCommand(0x9F, nullptr, 0, aReceived, 2), 0);  // at most the room given
    // The first byte comes in while the command itself goes out and carries no data; 0x20 is the
    // first identification byte. The third stays 0 because only two bytes of room were given.
    EXPECT_EQ(Bytes(aReceived, aReceived + 3), (Bytes{0xFF, 0x20, 0}));
}
