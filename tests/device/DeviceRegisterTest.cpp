// Register access and non-volatile storage against the emulated camera, with
// the bytes checked on the wire.
#include <libusb.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

#include "device/CNVStorageInterface.h"
#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

using ostxemu::EEmuFault;
using ostxemu::EmuFault;
using Clock = std::chrono::steady_clock;

// Makes the emulator misbehave for commands that begin with the given bytes, so {0x02, 0x12} also
// catches storage reads with their offset and length behind. uiSize is the length a short response
// is cut to. The default count of 1 spoils a single command, and the returned number identifies
// the rule for RemoveFault.
int AddCommandFault(EEmuFault eKind, const Bytes& command, uint32_t uiSize = 0, int32_t iCount = 1)
{
    EmuFault fault;
    fault.eKind = eKind;
    fault.vecCommand = command;
    fault.uSize = uiSize;
    fault.iCount = iCount;
    return ostxemu::AddFault(fault);
}

}  // namespace

// Gives each test a freshly opened GSENSE2020 with an empty traffic record. Registers are prepared
// and checked through the emulator, which leaves no commands behind, so what Commands returns
// comes from the device calls under test.
class DeviceRegisters : public CEmuDeviceTest {
protected:
    void SetUp() override
    {
        CEmuDeviceTest::SetUp();
        m_iId = AddCamera("GSENSE2020", "REG");
        m_pDevice = Open(m_iId);
        // The open sends commands of its own; clearing them last lets a test compare the complete
        // traffic.
        ostxemu::ClearTraffic();
    }

    int m_iId = -1;
    std::unique_ptr<CKROCamDevice> m_pDevice;
};

TEST_F(DeviceRegisters, CommandBytesOnTheWire)
{
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 10, 0x00000108);
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_8051, 0x0102, 0x5A);
    // Each wire entry is the complete traffic expected of one call. Register values travel high
    // byte first, 8051 addresses take two bytes, and the other device's number 0x20 goes out
    // doubled, as 0x40.
    struct {
        const char* pszName;
        std::function<int32_t(CKROCamDevice&)> call;
        Bytes wire;
    } const cases[] = {
        {"FPGA read",
         [](CKROCamDevice& d) {
             uint32_t uiValue = 0;
             const int32_t iResult = d.ReadFpgaReg(10, &uiValue);
             EXPECT_EQ(uiValue, 0x108u);
             return iResult;
         },
         {0x63, 0x0A}},
        {"FPGA write",
         [](CKROCamDevice& d) { return d.WriteFpgaReg(15, 0x12345678); },
         {0x62, 0x0F, 0x12, 0x34, 0x56, 0x78}},
        {"other device write",
         [](CKROCamDevice& d) { return d.WriteDeviceReg(0x20, 3, 0x01020304); },
         {0x40, 0x03, 0x01, 0x02, 0x03, 0x04}},
        {"8051 read",
         [](CKROCamDevice& d) {
             uint32_t uiValue = 0;
             const int32_t iResult = d.Read8051Reg(0x0102, &uiValue);
             EXPECT_EQ(uiValue, 0x5Au);
             return iResult;
         },
         {0xC5, 0x01, 0x02}},
        {"8051 write keeps the low byte",
         [](CKROCamDevice& d) { return d.Write8051Reg(0x40, 0x1FF); },
         {0xC4, 0x00, 0x40, 0xFF}},
        {"set mode 3",
         [](CKROCamDevice& d) {
             uint8_t cmd[6] = {0x01, 0x05, 0, 0, 0, 3};
             uint8_t resp[4];
             uint32_t uiLength = sizeof(resp);
             return d.SendRecvCommand(cmd, sizeof(cmd), resp, &uiLength);
         },
         {0x01, 0x05, 0x00, 0x00, 0x00, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ostxemu::ClearTraffic();
        EXPECT_GE(c.call(*m_pDevice), 0);
        // Compares the whole list, so an extra or repeated command fails as well as a wrong byte.
        EXPECT_EQ(Commands(m_iId), std::vector<Bytes>{c.wire});
    }
    EXPECT_EQ(Fpga(m_iId, 15), 0x12345678u);
    EXPECT_EQ(ostxemu::ReadRegister(m_iId, ostxemu::EMU_BANK_8051, 0x40).value_or(0), 0xFFu);
}

TEST_F(DeviceRegisters, ImageChannelResetSendsTheTwoByteCommand)
{
    EXPECT_GE(m_pDevice->ResetImageDataPath(), 0);
    EXPECT_EQ(CountCommand(m_iId, {0x01, 0x0B}), 1u);
    // CountCommand matches leading bytes, so a longer command starting with 01 0B would count too.
    // This loop insists that whatever starts with 01 is exactly the two bytes.
    for (const auto& cmd : Commands(m_iId))
        EXPECT_TRUE(cmd[0] != 0x01 || cmd == (Bytes{0x01, 0x0B}));
}

TEST_F(DeviceRegisters, ReadModifyWrite)
{
    // A full mask has no bits to preserve, so the read is saved. If the masked bits already match,
    // the write is saved. Otherwise the old bits are kept: 0x05 with 0x30 under mask 0xF0 becomes
    // 0x35.
    struct {
        const char* pszName;
        uint32_t uiBefore, uiValue, uiMask;
        std::vector<Bytes> wire;
        uint32_t uiAfter;
    } const cases[] = {
        {"full mask writes without reading", 0xFFFF0000, 0x12, 0xFFFFFFFF, {{0x62, 13, 0, 0, 0, 0x12}}, 0x12},
        {"matching bits: read only", 0x00000F0F, 0x0F, 0x0F, {{0x63, 13}}, 0x0F0F},
        {"other bits keep their value", 0xA0000005, 0x30, 0xF0, {{0x63, 13}, {0x62, 13, 0xA0, 0, 0, 0x35}}, 0xA0000035},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 13, c.uiBefore);
        ostxemu::ClearTraffic();
        // The result is 0 whether or not a write was needed, so a caller cannot tell the two apart
        // from it.
        EXPECT_EQ(m_pDevice->RMWFpgaReg(13, c.uiValue, c.uiMask), 0);
        EXPECT_EQ(Commands(m_iId), c.wire);
        EXPECT_EQ(Fpga(m_iId, 13), c.uiAfter);
    }

    // A failed read (a short response) gives -2 and writes nothing.
    AddCommandFault(EEmuFault::ShortResponse, {0x63, 13}, 2);
    ostxemu::ClearTraffic();
    // Differs from the -1 that ReadFpgaReg itself gives for the same short answer.
    EXPECT_EQ(m_pDevice->RMWFpgaReg(13, 0, 0xF), -2);
    EXPECT_EQ(CountCommand(m_iId, {0x62}), 0u);
}

TEST_F(DeviceRegisters, FailedReadsLeaveTheValueAndReturnAtOnce)
{
    uint32_t uiValue = 0xCAFE;
    // Three bytes instead of the four of a register value.
    AddCommandFault(EEmuFault::ShortResponse, {0x63, 10}, 3);
    EXPECT_EQ(m_pDevice->ReadFpgaReg(10, &uiValue), -1);
    EXPECT_EQ(uiValue, 0xCAFEu);

    // The availability query failing ends the read without the 6 s wait.
    EmuFault fault;
    fault.eKind = EEmuFault::ControlError;
    fault.uRequest = 0xF0;
    fault.iError = LIBUSB_ERROR_PIPE;
    // Keeps the rule in force until RemoveFault, so that repeated availability queries fail as
    // well.
    fault.iCount = -1;
    const int iRule = ostxemu::AddFault(fault);
    const auto start = Clock::now();
    EXPECT_EQ(m_pDevice->ReadFpgaReg(10, &uiValue), -1);
    // Half the 6 s limit, so a read that waited it out could not pass.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(uiValue, 0xCAFEu);
    // Removed first, so that the null pointer is the only reason left for the next read to fail.
    ostxemu::RemoveFault(iRule);
    EXPECT_EQ(m_pDevice->ReadFpgaReg(10, nullptr), -1);
}

TEST_F(DeviceRegisters, TogglePulsesBitsAndRefusesRegistersBeyondTheBank)
{
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 12, 0x100);
    // The register number travels as one byte; 256 would not fit and must be refused before a
    // command goes out.
    EXPECT_EQ(m_pDevice->ToggleRegisterBits(256, 1), -1);
    EXPECT_TRUE(Commands(m_iId).empty());
    // The bits are added to what the register holds and then taken away: 0x100 becomes 0x103 and
    // returns to 0x100.
    EXPECT_GE(m_pDevice->ToggleRegisterBits(12, 0x3), 0);
    EXPECT_EQ(CountCommand(m_iId, {0x62, 12, 0, 0, 0x01, 0x03}), 1u) << "set";
    EXPECT_EQ(CountCommand(m_iId, {0x62, 12, 0, 0, 0x01, 0x00}), 1u) << "then cleared";
    EXPECT_EQ(Fpga(m_iId, 12), 0x100u);

    // SensorTriggerRead is handed the connection, and the caller holds the command lock around it.
    // The guard lasts to the end of the test; the checks below ask the emulator and do not need
    // the lock.
    std::lock_guard<CMutexAL_dll> lock(m_pDevice->GetCommandLock());
    ostxemu::ClearTraffic();
    EXPECT_GE(m_pDevice->SensorTriggerRead(m_pDevice->GetConnection()), 0);
    // The trigger is a pulse like the one above: one write sets the bit, a second clears it, and
    // 0x40 must be clear afterwards.
    EXPECT_EQ(CountCommand(m_iId, {0x62, 9}), 2u);
    EXPECT_EQ(Fpga(m_iId, 9) & 0x40, 0u);
}

TEST_F(DeviceRegisters, ControllerValuesInSixteenBitFixedPoint)
{
    // The two readings order the bytes differently. As a temperature the second byte is the signed
    // whole part and the first the fraction: 0xFF and 0x80 give -1 + 0.5 = -0.5. As a word the
    // first byte is the high one: 0x80FF is -32513, and divided by 256 that is -127.00390625.
    struct {
        uint32_t uiFirst, uiSecond;
        double dblTemperature, dblWord;
    } const cases[] = {
        {0x00, 0x19, 25.0, 0.09765625},
        {0x80, 0xFF, -0.5, -127.00390625},
    };
    for (const auto& c : cases) {
        ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_8051, 2, c.uiFirst);
        ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_8051, 3, c.uiSecond);
        // NAN compares equal to nothing, so a call that succeeds without storing a value is
        // noticed.
        double dblValue = NAN;
        EXPECT_GE(m_pDevice->Read8051Temperature(2, &dblValue), 0);
        EXPECT_DOUBLE_EQ(dblValue, c.dblTemperature);
        EXPECT_GE(m_pDevice->Read8051Word16(2, &dblValue), 0);
        EXPECT_DOUBLE_EQ(dblValue, c.dblWord);
    }
}

TEST_F(DeviceRegisters, ResponseBufferOnlyGrows)
{
    // A mark to show that setting the size also clears the buffer, even when the size stays the
    // same.
    m_pDevice->GetResponseBuffer()[0] = 0x77;
    // The answer is the size in effect, not the one asked for: the buffer already has 256 bytes
    // and does not shrink to 36.
    EXPECT_EQ(m_pDevice->SetResponseBufferSize(36), 256u);
    EXPECT_EQ(m_pDevice->GetResponseBuffer()[0], 0);
    EXPECT_EQ(m_pDevice->SetResponseBufferSize(1000), 1000u);
    EXPECT_EQ(m_pDevice->SetResponseBufferSize(10), 1000u);
}

TEST_F(DeviceRegisters, HostAdapterOperationsOnAUsbCamera)
{
    uint32_t uiValue = 0;
    double dblFirst = 0, dblSecond = 0;
    uint8_t buf[8];
    uint32_t uiLength = 8;
    // These operations need a PCIe host adapter; on a USB camera they fail with -1 and do not
    // reach for a missing one.
    EXPECT_EQ(m_pDevice->PCIEReadRegister(0xC0, &uiValue), -1);
    EXPECT_EQ(m_pDevice->PCIEWriteRegister(0xC0, 1), -1);
    EXPECT_EQ(m_pDevice->GetHostDriverVersion(&uiValue), -1);
    EXPECT_EQ(m_pDevice->PCIEGetFpgaEEPROMDeviceID(buf, &uiLength), -1);
    EXPECT_EQ(m_pDevice->PCIEEnablePatternGeneratorPcie(true, 1, 2), -1);
    // Two bytes are too few for the ID. This is answered with 0, unlike the -1 of the same call
    // with enough room.
    uiLength = 2;
    EXPECT_EQ(m_pDevice->PCIEGetFpgaEEPROMDeviceID(buf, &uiLength), 0) << "too small: refused without a call";
    EXPECT_EQ(m_pDevice->GetPCIETemperatures(&dblFirst, &dblSecond), -1);
    EXPECT_EQ(m_pDevice->GetPCIETemperatures(nullptr, &dblSecond), -1);

    wchar_t first[8], second[8], version[8];
    // The serial number and version queries do succeed on USB, with "0" and "0x0" as placeholders.
    EXPECT_EQ(m_pDevice->GetHostSerialNumbers(first, second, 8), 0);
    EXPECT_EQ(std::wstring(first), L"0");
    // A null buffer is skipped; the other still gets its serial number.
    for (const bool bFirstNull : {true, false}) {
        // The starting text differs from the expected one, so the "0" must come from the call.
        wchar_t given[4] = L"x";
        EXPECT_EQ(bFirstNull ? m_pDevice->GetHostSerialNumbers(nullptr, given, 4)
                             : m_pDevice->GetHostSerialNumbers(given, nullptr, 4),
                  0);
        EXPECT_EQ(std::wstring(given), L"0");
    }
    EXPECT_EQ(m_pDevice->GetHostSerialNumbers(nullptr, nullptr, 8), -1);
    EXPECT_EQ(m_pDevice->GetHostHardwareVersion(version, 8), 0);
    EXPECT_EQ(std::wstring(version), L"0x0");

    // Without an open, calls have to return instead of using a connection that is not there.
    // PCIEReadRegister gives 0 here, so that result does not prove a register was read; the other
    // calls give -1.
    CKROCamDevice unopened;
    EXPECT_EQ(unopened.PCIEReadRegister(0xC0, &uiValue), 0);
    EXPECT_EQ(unopened.GetPCIETemperatures(&dblFirst, &dblSecond), -1);
    EXPECT_EQ(unopened.GetHostSerialNumbers(first, second, 8), -1);
    EXPECT_EQ(unopened.ReadFpgaReg(0, &uiValue), -1);
    EXPECT_EQ(unopened.WriteFpgaReg(0, 1), -1);
    EXPECT_EQ(unopened.RMWFpgaReg(0, 1, 1), -1);
    EXPECT_EQ(unopened.SendCommand(buf, 2), -1);
    EXPECT_EQ(unopened.ComputeFrameSize(), -1);
}

class DeviceFtm : public CEmuDeviceTest {};

TEST_F(DeviceFtm, FtmRegistersThroughTheSensorPort)
{
    const int iId = AddCamera("FTM", "FTM-1");
    auto pDevice = Open(iId);
    // The FTM register functions run with the command lock held by the caller, as
    // SensorTriggerRead does.
    std::lock_guard<CMutexAL_dll> lock(pDevice->GetCommandLock());
    ostxemu::ClearTraffic();
    EXPECT_GE(pDevice->FTMWriteRegister(6, 0x1234), 0);
    // One FTM write takes two writes to FPGA register 17: first a word made of the command byte
    // 01, the register number 06 and the value 0x1234, then a word of all ones.
    EXPECT_EQ(Commands(iId),
              (std::vector<Bytes>{{0x62, 17, 0x01, 0x06, 0x12, 0x34}, {0x62, 17, 0xFF, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FTM, 6).value_or(0), 0x1234u);
    uint16_t uiValue = 0;
    EXPECT_GE(pDevice->FTMReadRegister(6, &uiValue), 0);
    EXPECT_EQ(uiValue, 0x1234);
    ostxemu::ClearTraffic();
    // Numbers up to 0xFF fit the single byte between command and value.
    EXPECT_EQ(pDevice->FTMWriteRegister(0x100, 1), -1) << "the number would spill into the command byte";
    EXPECT_TRUE(Commands(iId).empty());
}

class DeviceStorage : public DeviceRegisters {
protected:
    // Picks out what matters for the order of a transfer: data writes (01 11), data reads (02 12)
    // and commands to register 11, which holds the write protection. The storage size query (02
    // 10) is left out. Commands are cut to ten bytes, the two command bytes with a four-byte
    // offset and length, so the data written does not appear.
    std::vector<Bytes> StorageCommands()
    {
        std::vector<Bytes> commands;
        for (const auto& cmd : Commands(m_iId))
            if ((cmd[0] == 0x01 && cmd[1] == 0x11) || (cmd[0] == 0x02 && cmd[1] == 0x12) || cmd[1] == 0x0B)
                commands.push_back(cmd.size() > 10 ? Bytes(cmd.begin(), cmd.begin() + 10) : cmd);
        return commands;
    }
};

TEST_F(DeviceStorage, ReadsAreCutAtPageBoundaries)
{
    Bytes content(512);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(ostxemu::WriteStorage(m_iId, 0, content));
    uint8_t buf[300] = {};
    // Pages are 256 bytes. Offset 200 leaves 56 bytes in the first page, and the remaining 244
    // start at 256.
    EXPECT_EQ(m_pDevice->ReadNVData(200, buf, 300), 300);
    EXPECT_EQ(StorageCommands(),
              (std::vector<Bytes>{{0x02, 0x12, 0, 0, 0, 200, 0, 0, 0, 56}, {0x02, 0x12, 0, 0, 1, 0, 0, 0, 0, 244}}));
    EXPECT_TRUE(std::equal(buf, buf + 300, content.begin() + 200));

    // The open-time form reads the rest of the first 1024 bytes.
    std::lock_guard<CMutexAL_dll> lock(m_pDevice->GetCommandLock());
    // This form works on a bare connection, so the test takes the command lock itself, and the
    // bytes end up in the object's own buffer.
    CNVStorageInterface storage;
    // At 1024 nothing is left to read, which counts as a failure; from 500 there are 1024 - 500 =
    // 524 bytes.
    EXPECT_EQ(storage.ReadNVData(m_pDevice->GetConnection(), 1024), -1);
    EXPECT_EQ(storage.ReadNVData(m_pDevice->GetConnection(), 500), 524);
    EXPECT_EQ(storage.GetData()[0], content[500]);
    EXPECT_EQ(storage.GetData()[11], content[511]);
}

TEST_F(DeviceStorage, WritesLiftTheProtectionOnlyAroundTheData)
{
    // Bit 0 is the protection; bit 8 is set as well to show that lifting and restoring the
    // protection leaves other bits alone.
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 11, 0x101);
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto start = Clock::now();
    // Bytes 250 to 259 cross the page boundary at 256, giving pieces of 6 and 4.
    EXPECT_EQ(m_pDevice->SaveNVData(250, data, 10), 10);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100)) << "a pause after each page";
    // The register is read before each change, so 0x101 becomes 0x100 before the data and 0x101
    // again after it. Data sent before the protection is lifted would be ignored by the storage.
    EXPECT_EQ(StorageCommands(), (std::vector<Bytes>{{0x63, 0x0B},
                                                     {0x62, 0x0B, 0, 0, 1, 0},
                                                     {0x01, 0x11, 0, 0, 0, 250, 0, 0, 0, 6},
                                                     {0x01, 0x11, 0, 0, 1, 0, 0, 0, 0, 4},
                                                     {0x63, 0x0B},
                                                     {0x62, 0x0B, 0, 0, 1, 1}}));
    EXPECT_EQ(ostxemu::ReadStorage(m_iId, 250, 10), Bytes(data, data + 10));
    EXPECT_EQ(Fpga(m_iId, 11), 0x101u);
    // Counts writes that arrived while the storage was protected; none may have.
    EXPECT_EQ(ostxemu::GetCounters(m_iId)->uStorageWritesIgnored, 0u);

    // Already unprotected: no change before the data, protected afterwards.
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 11, 0);
    ostxemu::ClearTraffic();
    EXPECT_EQ(m_pDevice->SaveNVData(0, data, 1), 1);
    EXPECT_EQ(StorageCommands(),
              (std::vector<Bytes>{
                  {0x63, 0x0B}, {0x01, 0x11, 0, 0, 0, 0, 0, 0, 0, 1}, {0x63, 0x0B}, {0x62, 0x0B, 0, 0, 0, 1}}));
    // The protection is on at the end although it was off before, so SaveNVData does not restore
    // the earlier state.
    EXPECT_EQ(Fpga(m_iId, 11), 1u);
}

TEST_F(DeviceStorage, RangeIsCheckedBeforeAnyDataCommand)
{
    const uint32_t uiSize = 65536;
    uint8_t buf[0x200] = {};
    // The last 16 bytes, 65520 to 65535, are accepted, and a length of 17 goes one byte too far.
    // An empty transfer at the very end is valid and returns 0.
    struct {
        uint32_t uiOffset, uiLength;
        bool bAccepted;
    } const cases[] = {
        {uiSize - 16, 16, true},
        {uiSize - 16, 17, false},
        {0xFFFFFF00, 0x200, false},  // the sum wraps to 0x100 in 32 bits
        {uiSize, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiOffset);
        ostxemu::ClearTraffic();
        const int32_t iRead = m_pDevice->ReadNVData(c.uiOffset, buf, c.uiLength);
        // Saves the buffer that was just read at the same offset, so an accepted case leaves the
        // stored bytes unchanged.
        const int32_t iSave = m_pDevice->SaveNVData(c.uiOffset, buf, c.uiLength);
        EXPECT_EQ(iRead, c.bAccepted ? static_cast<int32_t>(c.uiLength) : -1);
        EXPECT_EQ(iSave, c.bAccepted ? static_cast<int32_t>(c.uiLength) : -1);
        if (!c.bAccepted) {
            EXPECT_EQ(CountCommand(m_iId, {0x02, 0x12}) + CountCommand(m_iId, {0x01, 0x11}), 0u);
            // A refused save must not leave the protection lifted.
            EXPECT_EQ(Fpga(m_iId, 11) & 1, 1u) << "still protected";
        }
    }
    EXPECT_EQ(m_pDevice->ReadNVData(0, nullptr, 4), -1);
}

TEST_F(DeviceStorage, ShortOrFailedAnswersFailTheTransfer)
{
    uint8_t buf[64];
    // Ten bytes arrive where 64 were asked for; the read reports failure, not a partial count.
    AddCommandFault(EEmuFault::ShortResponse, {0x02, 0x12}, 10);
    EXPECT_EQ(m_pDevice->ReadNVData(0, buf, 64), -1);

    // This is the size query, which the range check depends on.
    AddCommandFault(EEmuFault::ShortResponse, {0x02, 0x10}, 4);
    EXPECT_EQ(m_pDevice->ReadNVData(0, buf, 64), -1) << "no size, no transfer";

    // The protection register cannot be read: nothing is written.
    AddCommandFault(EEmuFault::ShortResponse, {0x63, 0x0B}, 1);
    ostxemu::ClearTraffic();
    // Without the register's old value the protection cannot be lifted with its other bits kept,
    // so the save stops before the first data command.
    EXPECT_EQ(m_pDevice->SaveNVData(0, buf, 4), -1);
    EXPECT_EQ(CountCommand(m_iId, {0x01, 0x11}), 0u);
}
