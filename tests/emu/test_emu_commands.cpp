// The camera's command set and the register and storage behaviour the SDK relies on.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

#include "ostrix.h"

#include <thread>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Widens each byte to two with the low byte first and ends with a two-byte terminator, so "CMD-1"
// becomes 12 bytes. That equals UTF-16LE only for ASCII text, so serial and friendly names in
// these tests must stay ASCII.
std::vector<uint8_t> Wide(const std::string& str)
{
    std::vector<uint8_t> vec;
    for (char c : str) {
        vec.push_back(uint8_t(c));
        vec.push_back(0);
    }
    vec.push_back(0);
    vec.push_back(0);
    return vec;
}

// The first argument is taken by value, so the caller's vector stays unchanged and calls can be
// nested to build a response word by word.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Tests reach the same camera from two sides: m_iId addresses it inside the emulator, m_pCam talks
// to it over USB. Setting a value on one side and checking it on the other keeps a decoding
// mistake from cancelling itself out.
class CCommandTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        m_iId = AddCamera("GSENSE2020", "CMD-1");
        // The camera is opened by serial number, so it has to be on the bus before this line.
        m_pCam = std::make_unique<CUsbCamera>("CMD-1");
        // A fatal failure in SetUp makes googletest skip the test body, which is why the tests use
        // m_pCam without checking it.
        ASSERT_TRUE(m_pCam->IsOpen());
    }
    int m_iId = 0;
    std::unique_ptr<CUsbCamera> m_pCam;
};

}  // namespace

TEST_F(CCommandTest, RegisterCommandsUseTheDocumentedBytes)
{
    // 63 0A reads register 10; a value of 0x108 comes back as 00 00 01 08
    ASSERT_TRUE(WriteRegister(m_iId, EMU_BANK_FPGA, 10, 0x108));
    EXPECT_EQ(m_pCam->Exchange({0x63, 0x0A}, 4), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x08}));
    // 62 0F 12 34 56 78 writes 0x12345678 to register 15
    ASSERT_EQ(m_pCam->Send({0x62, 0x0F, 0x12, 0x34, 0x56, 0x78}), 0);
    EXPECT_EQ(ReadRegister(m_iId, EMU_BANK_FPGA, 15), 0x12345678u);
    // C5 01 02 reads 8051 register 0x0102; C4 00 40 FF writes 0xFF to 8051 register 0x40
    ASSERT_TRUE(WriteRegister(m_iId, EMU_BANK_8051, 0x0102, 0x5A));
    // The 8051 address travels high byte first, so 01 02 is 0x0102. Its answer is a single byte,
    // where an FPGA register gives four.
    EXPECT_EQ(m_pCam->Exchange({0xC5, 0x01, 0x02}, 1), (std::vector<uint8_t>{0x5A}));
    ASSERT_EQ(m_pCam->Send({0xC4, 0x00, 0x40, 0xFF}), 0);
    EXPECT_EQ(ReadRegister(m_iId, EMU_BANK_8051, 0x40), 0xFFu);
    // the temperature pair 0/1 is low byte first, the duty cycle 4/5 high byte first
    EXPECT_EQ(m_pCam->Exchange({0xC5, 0x00, 0x03}, 1), (std::vector<uint8_t>{0x19}));
    // another device id is a plain bank of its own
    ASSERT_EQ(m_pCam->Send({0x20, 0x05, 0, 0, 0, 9}), 0);
    EXPECT_EQ(m_pCam->Exchange({0x21, 0x05}, 4), Be32Bytes(9));
    // The same register number in the FPGA bank still reads 0, so the write to device 0x20 did not
    // leak into it.
    EXPECT_EQ(m_pCam->ReadFpga(5), 0u);
    // writes and 01 19 have no response
    ASSERT_EQ(m_pCam->Send({0x01, 0x19, 0, 0, 0, 3}), 0);
    int iResult = 0;
    // Each earlier read has taken its own response, so a byte arriving here could only come from
    // one of the writes.
    EXPECT_TRUE(m_pCam->Receive(64, &iResult, 20).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
}

TEST_F(CCommandTest, GetAndSetCommandsAnswerAsTheTableSays)
{
    const EmuCameraInfo info = *GetCameraInfo(m_iId);
    const std::vector<uint8_t> vecCaps = *GetCapabilitiesRecord(m_iId);
    // The rows run in order on one camera, and the order matters: 02 04 first reports 4 modes with
    // mode 0 active, 01 05 selects mode 3, and the last row expects 3. In the 02 05 answer the
    // length 4 + 11 = 15 covers the index word and the 10 characters of the name with its
    // terminator. Index 9 lies beyond the 4 modes and gives length 0 with the index echoed.
    const struct {
        std::vector<uint8_t> vecCommand;
        std::vector<uint8_t> vecResponse;
    } aCases[] = {
        {{0x02, 0x02}, Be32Bytes(74)},
        {{0x02, 0x03}, vecCaps},
        {{0x02, 0x04}, Cat(Be32Bytes(4), Be32Bytes(0))},
        {{0x02, 0x05, 0, 0, 0, 3},
         Cat(Cat(Be32Bytes(4 + 11), Be32Bytes(3)), {'C', 'M', 'S', ' ', '1', '3', '-', 'b', 'i', 't', 0})},
        {{0x02, 0x05, 0, 0, 0, 9}, Cat(Be32Bytes(0), Be32Bytes(9))},
        {{0x02, 0x0A}, {1, 12, 3, 7}},
        {{0x02, 0x10}, Cat(Be32Bytes(256), Be32Bytes(65536))},
        {{0x02, 0x14}, {1, 0, 1, 0, 2, 0, 2, 0, 4, 0, 4, 0}},  // (H << 16 | V) little-endian
        {{0x02, 0x15}, Be32Bytes(uint32_t(Wide(info.strFriendlyName).size()))},
        {{0x02, 0x16}, Wide(info.strFriendlyName)},
        {{0x02, 0x17}, Be32Bytes(uint32_t(Wide(info.strSerialNumber).size()))},
        {{0x02, 0x18}, Wide("CMD-1")},
        {{0x02, 0x1A}, Be32Bytes(0)},
        {{0x01, 0x0B}, Be32Bytes(0)},
        {{0x01, 0x05, 0x00, 0x00, 0x00, 0x03}, Be32Bytes(0)},
        {{0x02, 0x04}, Cat(Be32Bytes(4), Be32Bytes(3))},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(testing::PrintToString(c.vecCommand));
        // 512 is only the room offered. Comparing whole vectors also checks that each answer ends
        // at its exact length.
        EXPECT_EQ(m_pCam->Exchange(c.vecCommand, 512), c.vecResponse);
    }
    // the capabilities record: length, version, type, sensor, binning bytes, row time, dummies, M
    EXPECT_EQ(Be32(vecCaps, 0), 74u);
    EXPECT_EQ(Be32(vecCaps, 4), 2u);
    EXPECT_EQ(Be32(vecCaps, 8), uint32_t(OSTXDEV_GSENSE2020));
    // Without the third argument AddCamera gives a small 256 x 256 sensor, which keeps frames
    // small. The full-size profile reports 2048 x 2048.
    EXPECT_EQ(Be32(vecCaps, 12), 256u);
    EXPECT_EQ(Be32(vecCaps, 16), 256u);
    // These 12 bytes are the size of the 02 14 answer: three binning modes of four bytes each.
    EXPECT_EQ(Be32(vecCaps, 24), 12u);
    EXPECT_EQ(Be32(vecCaps, 48), 12500u);
    EXPECT_EQ(Be32(vecCaps, 52), 16u);
    EXPECT_EQ(Be32(vecCaps, 70), 384u);
    // set mode 3 (CMS 13-bit) switched the read-out registers
    EXPECT_EQ(m_pCam->ReadFpga(10) & 0x0800000F, 12u);
    EXPECT_NE(m_pCam->ReadFpga(9) & (1u << 17), 0u);
    SetGps(m_iId, true, false, true);
    // Each flag has its own bit in order: true, false, true gives 1 + 4 = 5. The table above saw 0
    // before the flags were set.
    EXPECT_EQ(m_pCam->Exchange({0x02, 0x1A}, 4), Be32Bytes(5));
}

TEST_F(CCommandTest, PulseBitsLatchUntilClearedAndVersionsAreReadOnly)
{
    // The original value is kept so that setting and clearing the pulse bits leaves the other bits
    // of register 9 alone.
    const uint32_t uReg9 = m_pCam->ReadFpga(9);
    m_pCam->WriteFpga(9, uReg9 | 0x40 | 0x20);  // sensor trigger read / write pulses
    EXPECT_EQ(m_pCam->ReadFpga(9) & 0x60, 0x60u);
    m_pCam->WriteFpga(9, uReg9 & ~0x60u);
    EXPECT_EQ(m_pCam->ReadFpga(9) & 0x60, 0u);
    // Writes to the version registers are accepted on the wire but change nothing, so the reads
    // below return the built-in values.
    m_pCam->WriteFpga(0, 0x99);
    m_pCam->WriteFpga(115, 0x99);
    EXPECT_EQ(m_pCam->ReadFpga(0), 0x20u);
    EXPECT_EQ(m_pCam->ReadFpga(115), 0x20240101u);
    m_pCam->WriteFpga(10, 0xFFFFFFFF);
    EXPECT_EQ(m_pCam->ReadFpga(10) & (1u << 29), 0u) << "the BSI bit belongs to the sensor";
    // exposure and interval as applied, on this newer FPGA
    m_pCam->WriteFpga(15, 1);
    // Register 114 reports 5, so bit 31 of the value written here is not part of the applied one.
    // Register 113 likewise shows the applied value, 2 for the 1 written to register 15.
    m_pCam->WriteFpga(13, 0x80000005);
    EXPECT_EQ(m_pCam->ReadFpga(113), 2u);
    EXPECT_EQ(m_pCam->ReadFpga(114), 5u);
    m_pCam->WriteFpga(108, 1);
    EXPECT_EQ(m_pCam->ReadFpga(108), 0u);
}

TEST_F(CCommandTest, RunBitClearsItselfWhenTheFramesAreDone)
{
    // The frame count goes in before bit 0 of register 9 starts the capture. A count of 0 means
    // continuous.
    m_pCam->WriteFpga(14, 2);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    // Rounds the frame size up to a multiple of 16: 100 bytes would become 112, while 96 would
    // stay 96. Image reads ask for this padded size.
    const int iPadded = int((*ComputeFrameBytes(m_iId) + 15) / 16 * 16);
    std::vector<uint8_t> vec;
    int iGot = 0;
    ASSERT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot), 0);
    ASSERT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot), 0);
    EXPECT_EQ(m_pCam->ReadFpga(9) & 1, 0u);
    EXPECT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot, 20), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(iGot, 0);
    // the data-path reset pulse aborts a continuous capture and flushes its frames
    m_pCam->WriteFpga(14, 0);
    // The run bit cleared itself when the two frames were done, so it has to be set again for the
    // new capture.
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 8);
    // The reset write still carried the run bit, as it was built from a read of the register. The
    // result 8 shows that the reset wins over the run bit and stays latched itself.
    EXPECT_EQ(m_pCam->ReadFpga(9) & 9, 8u);
    EXPECT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot, 20), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(CCommandTest, StorageWritesNeedTheProtectionLiftedAndWrapInsideAPage)
{
    // After the two command bytes come a four-byte address, 0x1FE, and a four-byte length, 4, both
    // high byte first, then the data.
    const std::vector<uint8_t> vecWrite = {0x01, 0x11, 0, 0, 0x01, 0xFE, 0, 0, 0, 4, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(m_pCam->Send(vecWrite), 0);
    // The transfer itself succeeds although the protection blocks the write, so the host learns
    // nothing from Send. Only the counter and the unchanged FF bytes show it.
    EXPECT_EQ(GetCounters(m_iId)->uStorageWritesIgnored, 1u);
    EXPECT_EQ(m_pCam->Exchange({0x02, 0x12, 0, 0, 0x01, 0xFE, 0, 0, 0, 2}), (std::vector<uint8_t>{0xFF, 0xFF}));

    EXPECT_EQ(m_pCam->ReadFpga(11) & 1, 1u);
    // Bit 0 of register 11 is the write protection. It is set from the start, and clearing it lets
    // the same command through.
    m_pCam->WriteFpga(11, 0);
    ASSERT_EQ(m_pCam->Send(vecWrite), 0);
    uint32_t uBusy = 0;
    // The poll must follow the write at once, since the busy state passes by itself. The sleep
    // below gives the page write time to finish.
    ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
    EXPECT_NE(uBusy, 0u) << "the page write keeps the I2C bus busy";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_pCam->VendorWord(0xF1, 0x81, &uBusy), 4);
    EXPECT_EQ(uBusy, 0u);
    // 0x1FE and 0x1FF, then wrapped to 0x100 and 0x101
    EXPECT_EQ(ReadStorage(m_iId, 0x1FE, 2), (std::vector<uint8_t>{0xA1, 0xA2}));
    // The third byte is still erased, so exactly two bytes wrapped to the start of the 256-byte
    // page.
    EXPECT_EQ(m_pCam->Exchange({0x02, 0x12, 0, 0, 0x01, 0x00, 0, 0, 0, 3}), (std::vector<uint8_t>{0xA3, 0xA4, 0xFF}));
    // reads past the end of the store give erased bytes
    EXPECT_EQ(m_pCam->Exchange({0x02, 0x12, 0, 0, 0xFF, 0xFF, 0, 0, 0, 2}), (std::vector<uint8_t>{0xFF, 0xFF}));
    m_pCam->WriteFpga(11, 1);
    // A write split by the wrap counts once, and the blocked one is not included.
    EXPECT_EQ(GetCounters(m_iId)->uStorageWrites, 1u);
}

// Built on the plain bus fixture because it needs its own camera profiles rather than the
// GSENSE2020 one.
TEST_F(CEmuBusTest, ProfileSpecificRegisterPaths)
{
    const int iImx = AddCamera("IMX183", "IMX-1");
    const int iFtm = AddCamera("FTM", "FTM-1");
    {
        CUsbCamera cam("IMX-1");
        ASSERT_TRUE(cam.IsOpen());
        // The sensor value sits in the top byte and the sensor register number in bits 16 to 23,
        // so 0x2A110081 stores 0x2A in register 0x11.
        cam.WriteFpga(17, (0x2Au << 24) | (0x11u << 16) | 0x0081);  // sensor register 0x11 = 0x2A
        EXPECT_EQ(ReadRegister(iImx, EMU_BANK_IMX, 0x11), 0x2Au);
    }
    CUsbCamera cam("FTM-1");
    ASSERT_TRUE(cam.IsOpen());
    cam.WriteFpga(17, 0x01000000 | (6u << 16) | 0x1234);  // FTM register 6 = 0x1234
    // All ones is not a write command for the FTM: register 6 must still hold 0x1234 afterwards.
    // Writes have 01 in the top byte and the value in the low 16 bits.
    cam.WriteFpga(17, 0xFFFFFFFF);
    EXPECT_EQ(ReadRegister(iFtm, EMU_BANK_FTM, 6), 0x1234u);
    cam.WriteFpga(17, 0x02000000 | (6u << 16));  // load FTM register 6 into register 115
    // Only the low half of register 115 carries the loaded value, so the upper half is masked off.
    EXPECT_EQ(cam.ReadFpga(115) & 0xFFFF, 0x1234u);
    // no 8051 controller: its reads are never answered
    ASSERT_EQ(cam.Send({0xC5, 0x00, 0x0E}), 0);
    int iResult = 0;
    EXPECT_TRUE(cam.Receive(1, &iResult, 20).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
}

TEST_F(CCommandTest, DisabledImageDataPausesTheCapture)
{
    // Bit 9 of register 10 enables image data. It is cleared before the start so that no frame can
    // slip out first.
    m_pCam->WriteFpga(10, m_pCam->ReadFpga(10) & ~(1u << 9));
    m_pCam->WriteFpga(14, 0);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    const int iPadded = int((*ComputeFrameBytes(m_iId) + 15) / 16 * 16);
    std::vector<uint8_t> vec;
    int iGot = 0;
    EXPECT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot, 20), LIBUSB_ERROR_TIMEOUT);
    m_pCam->WriteFpga(10, m_pCam->ReadFpga(10) | (1u << 9));
    EXPECT_EQ(m_pCam->ReadImage(vec, iPadded, &iGot), 0);
    EXPECT_EQ(iGot, iPadded);
    // Frame number 0 proves that the capture waited. Had frames been made and dropped during the
    // pause, the first one listed would have a higher number.
    EXPECT_EQ(GetFrames(m_iId, 64).at(0).uFrameNumber, 0u) << "nothing was produced while paused";
}

TEST_F(CEmuBusTest, IdentityAndCapabilitiesOfEveryProfile)
{
    const struct {
        const char* szProfile;
        bool bMini;
        uint32_t uCapsBytes, uType, uWidth, uHeight, uBinningBytes, uRowNs, uDummyWord, uFpga, uFpga2;
        uint16_t uProductId;
    } aCases[] = {
        {"GSENSE400", false, 58, OSTXDEV_GSENSE400, 2048, 2048, 0, 12000, 16, 0x110, 0, 0x0E},
        {"GSENSE2020", false, 74, OSTXDEV_GSENSE2020, 2048, 2048, 12, 12500, 16, 0x20, 0x20240101, 0x0E},
        {"GSENSE4040", false, 74, OSTXDEV_GSENSE4040, 4096, 4096, 8, 11000, 16, 0x2A, 0, 0x0E},
        {"GSENSE6060", false, 74, OSTXDEV_GSENSE6060, 6144, 6144, 4, 10000, (32u << 16) | 24, 5, 5, 0x0E},
        {"IMX183", false, 74, OSTXDEV_IMX183, 5496, 3672, 8, 7000, 0, 0x10, 0, 0x0E},
        {"IMX183", true, 74, OSTXDEV_IMX183, 256, 128, 8, 7000, 0, 0x10, 0, 0x0E},
        {"FTM", false, 74, OSTXDEV_FTM_CAMERA, 2048, 2048, 0, 10000, 0, 1, 0, 0x0E},
        {"MIREX", false, 74, OSTXDEV_MIREX_23084, 4096, 4096, 0, 10000, (50u << 16) | 50, 3, 0, 0x0F},
    };
    int iSerial = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szProfile);
        // The cameras added by earlier rows are not removed in this loop, so each row needs its
        // own serial number. IMX183 appears twice, full size and small.
        const std::string strSerial = "ID-" + std::to_string(++iSerial);
        const int iId = AddCamera(c.szProfile, strSerial, c.bMini);
        EXPECT_EQ(GetCameraInfo(iId)->uProductId, c.uProductId);
        CUsbCamera cam(strSerial);
        ASSERT_TRUE(cam.IsOpen());
        EXPECT_EQ(cam.Exchange({0x02, 0x02}, 4), Be32Bytes(c.uCapsBytes));
        const std::vector<uint8_t> vecCaps = cam.Exchange({0x02, 0x03}, 512);
        // A fatal check, because the reads below go up to offset 56. Even the shortest record, 58
        // bytes, covers that.
        ASSERT_EQ(vecCaps.size(), c.uCapsBytes);
        // The 58-byte record is version 1 and the 74-byte one version 2.
        EXPECT_EQ(Be32(vecCaps, 4), c.uCapsBytes == 74 ? 2u : 1u);
        EXPECT_EQ(Be32(vecCaps, 8), c.uType);
        EXPECT_EQ(Be32(vecCaps, 12), c.uWidth);
        EXPECT_EQ(Be32(vecCaps, 16), c.uHeight);
        EXPECT_EQ(Be32(vecCaps, 24), c.uBinningBytes);
        EXPECT_EQ(Be32(vecCaps, 48), c.uRowNs);
        // Two 16-bit values share this word: GSENSE6060 has 32 in the upper half and 24 in the
        // lower.
        EXPECT_EQ(Be32(vecCaps, 52), c.uDummyWord);
        EXPECT_EQ(cam.Exchange({0x02, 0x14}, 64).size(), c.uBinningBytes);
        EXPECT_EQ(cam.ReadFpga(0), c.uFpga);
        EXPECT_EQ(cam.ReadFpga(115), c.uFpga2);
        // Two bytes for each character and two for the terminator, so "ID-1" takes 10 bytes.
        EXPECT_EQ(cam.Exchange({0x02, 0x18}, 512).size(), 2 * strSerial.size() + 2);
    }
}
