// The fibre connection against emulated adapters: listing the nodes, open
// with the lane check and the data channel reset, command messages and
// responses, DMA receive, host information, the hardware merge registers and
// the reference FIFO, the adapter's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "connection/CCamDriverInterfaceFactory.h"
#include "connection/pcie/CLinFibreInterface.h"
#include "emu/adapter/EmuAdapterControl.h"
#include "streaming/pool/CStreamBuffer.h"
#include "streaming/pool/CStreamBufferPool.h"
#include "tests/support/CWaitLimitsScope.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

ostxemu::EmuAdapterConfig Adapter(uint32_t uiIndex, bool bNew = true, bool bCamera = true)
{
    ostxemu::EmuAdapterConfig config;
    config.uIndex = uiIndex;
    config.bNewGeneration = bNew;
    config.uQsfpReadyMs = 2;
    config.uReadWaitMs = 20;
    if (bCamera) {
        config.oCamera = ostxemu::EmuCameraConfig();
        config.oCamera->strProfile = "GSENSE4040";
    }
    return config;
}

ostxemu::EmuFault Fault(ostxemu::EEmuFault eKind, int iAdapter, uint32_t uiSize = 0)
{
    ostxemu::EmuFault fault;
    fault.eKind = eKind;
    fault.iCamera = iAdapter;
    fault.uSize = uiSize;
    return fault;
}

device_info_t Record(const wchar_t* pszPath)
{
    device_info_t info{};
    info.eConnType = OSTX_CONNECTION_FIBRE;
    std::wcsncpy(info.szDevicePath, pszPath, 1023);
    return info;
}

class FibreConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ostxemu::RemoveAllCameras();
        ostxemu::RemoveAllAdapters();
        for (auto eLimit : {CWaitLimits::LIMIT_QSFP_READY, CWaitLimits::LIMIT_RESPONSE, CWaitLimits::LIMIT_LANES_UP})
            m_limits.Set(eLimit, 300ms);
    }
    void TearDown() override
    {
        m_pFibre.reset();
        ostxemu::RemoveAllAdapters();
    }
    // A connection from the factory, opened on adapter index 0.
    CLinFibreInterface& Open(const ostxemu::EmuAdapterConfig& config)
    {
        m_iAdapter = ostxemu::AddAdapter(config);
        EXPECT_GE(m_iAdapter, 0);
        m_pFibre = Create();
        device_info_t info = Record(L"/dev/kropcie_cam0");
        EXPECT_TRUE(m_pFibre->OpenNewDevice(&info, 0));
        ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
        return *m_pFibre;
    }
    static std::unique_ptr<CLinFibreInterface> Create()
    {
        ICamDriverInterface* pConnection =
            CCamDriverInterfaceFactory::ICamDriverInterface_Create(OSTX_CONNECTION_FIBRE);
        EXPECT_NE(pConnection, nullptr);
        EXPECT_EQ(pConnection->GetConnectionType(), OSTX_CONNECTION_FIBRE);
        EXPECT_NE(pConnection->GetWaitObject(), nullptr);
        return std::unique_ptr<CLinFibreInterface>(dynamic_cast<CLinFibreInterface*>(pConnection));
    }
    std::vector<std::pair<uint32_t, uint32_t>> Writes(uint32_t uiFrom, uint32_t uiTo) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const auto& write : ostxemu::GetAdapterRegisterWrites(m_iAdapter))
            if (write.uSpace == 0 && write.uOffset >= uiFrom && write.uOffset <= uiTo)
                writes.emplace_back(write.uOffset, write.uValue);
        return writes;
    }
    // Camera register 9 with the run bit and burst mode off: one frame.
    void StartOneFrame()
    {
        uint8_t cmd[6] = {0x62, 9, 0, 0, 0x20, 0x01};
        ASSERT_EQ(m_pFibre->SendCommand(cmd, sizeof cmd), 0);
    }

    ostxtest::CWaitLimitsScope m_limits;
    std::unique_ptr<CLinFibreInterface> m_pFibre;
    int m_iAdapter = -1;
};

}  // namespace

TEST_F(FibreConnection, ListingEndsAtTheFirstMissingNode)
{
    ostxemu::AddAdapter(Adapter(0));
    ostxemu::AddAdapter(Adapter(2));
    auto pFibre = Create();
    device_info_t list[4];
    uint32_t uiCount = 4;
    EXPECT_EQ(pFibre->GetAvailableDeviceList(list, &uiCount), 1);
    EXPECT_EQ(uiCount, 1u);
    EXPECT_EQ(list[0].eConnType, OSTX_CONNECTION_FIBRE);
    EXPECT_STREQ(list[0].szDevicePath, L"/dev/kropcie_cam0");
    EXPECT_EQ(list[0].szSerialNumber[0], L'\0');

    ostxemu::AddAdapter(Adapter(1));
    uiCount = 2;
    EXPECT_EQ(pFibre->GetAvailableDeviceList(list, &uiCount), 2) << "the capacity ends the list";
    uiCount = 0;
    EXPECT_EQ(pFibre->GetAvailableDeviceList(list, &uiCount), 0);
    EXPECT_EQ(pFibre->GetAvailableDeviceList(nullptr, &uiCount), -1);
}

TEST_F(FibreConnection, OpenResetsTheDataChannelOfTheNewAdapterAndSetsWaterMarksOnTheOld)
{
    for (bool bNew : {true, false}) {
        SCOPED_TRACE(bNew ? "new adapter" : "old adapter");
        ostxemu::RemoveAllAdapters();
        m_iAdapter = ostxemu::AddAdapter(Adapter(0, bNew));
        auto pFibre = Create();
        device_info_t info = Record(L"/dev/kropcie_cam0");
        ASSERT_TRUE(pFibre->OpenNewDevice(&info, 0));
        const auto writes = Writes(0x40, 0xA0);
        using W = std::vector<std::pair<uint32_t, uint32_t>>;
        EXPECT_EQ(writes, bNew ? (W{{0x40, 0x2C0}, {0x40, 0x200}}) : (W{{0xA0, 0x38003000}}));
        EXPECT_EQ(pFibre->IsNewGeneration(), bNew);
        pFibre->CloseDevice();
        EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uOpenDescriptors, 0u);
    }
}

TEST_F(FibreConnection, OpenIsRefusedWhenTheLinkIsNotUsable)
{
    struct SCase {
        const char* pszName;
        bool bCamera;
        std::optional<ostxemu::EEmuFault> oFault;
    } const cases[] = {
        {"no camera on the fibre", false, std::nullopt},
        {"lanes stay up when taken down", true, ostxemu::EEmuFault::LanesStuckUp},
        {"lanes never come back", true, ostxemu::EEmuFault::LanesStuckDown},
        {"node fails to open", true, ostxemu::EEmuFault::NodeOpenError},
        {"driver information fails", true, ostxemu::EEmuFault::DriverInfoError},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ostxemu::RemoveAllAdapters();
        ostxemu::ClearFaults();
        m_iAdapter = ostxemu::AddAdapter(Adapter(0, true, c.bCamera));
        if (c.oFault)
            ostxemu::AddFault(Fault(*c.oFault, m_iAdapter));
        auto pFibre = Create();
        device_info_t info = Record(L"/dev/kropcie_cam0");
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(pFibre->OpenNewDevice(&info, 0));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2s);
        EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uOpenDescriptors, 0u) << "closed again";
    }
    ostxemu::ClearFaults();
}

TEST_F(FibreConnection, OnlyAdapterNodePathsAreOpened)
{
    ostxemu::AddAdapter(Adapter(0));
    auto pFibre = Create();
    for (const wchar_t* pszPath : {L"/dev/null", L"/dev/kropcie_cam", L"/dev/kropcie_cam0/../sda",
                                   L"/dev/kropcie_cam0 ", L"/dev/kropcie_cam1234", L"/tmp/kropcie_cam0", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(pszPath)));
        device_info_t info = Record(pszPath);
        EXPECT_FALSE(pFibre->OpenNewDevice(&info, 0));
    }
    device_info_t info{};
    std::wmemset(info.szDevicePath, L'7', 1024);  // no terminator inside the field
    std::wmemcpy(info.szDevicePath, L"/dev/kropcie_cam", 16);
    EXPECT_FALSE(pFibre->OpenNewDevice(&info, 0));
    EXPECT_FALSE(pFibre->OpenNewDevice(nullptr, 0));
}

TEST_F(FibreConnection, CommandsTravelAsLengthPrefixedDwordMessages)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    // An FPGA register read: 2-byte command, 4-byte answer.
    uint8_t cmd[2] = {0x63, 0x00};
    uint8_t resp[64];
    uint32_t uiLength = sizeof resp;
    const int32_t iWords = fibre.SendRecvCommand(cmd, sizeof cmd, resp, &uiLength);
    ASSERT_GT(iWords, 0);
    EXPECT_EQ(uiLength, static_cast<uint32_t>(iWords) * 4);
    const auto counters = ostxemu::GetAdapterCounters(m_iAdapter).value();
    EXPECT_EQ(counters.uMessages, 1u);

    // A longer answer than the caller's buffer: the rest is dropped, never overrun.
    uint8_t small[6];
    std::memset(small, 0xA5, sizeof small);
    uint8_t guard[8];
    std::memset(guard, 0xA5, sizeof guard);
    uint8_t name[2] = {0x02, 0x16};  // the friendly name: many dwords
    uiLength = 4;
    ASSERT_GT(fibre.SendRecvCommand(name, sizeof name, small, &uiLength), 1);
    EXPECT_EQ(uiLength, 4u);
    EXPECT_EQ(small[4], 0xA5);
    EXPECT_EQ(small[5], 0xA5);

    std::vector<uint8_t> huge(CFibreInterfaceBase::kMaxCommandBytes + 1, 0);
    EXPECT_EQ(fibre.SendCommand(huge.data(), static_cast<uint32_t>(huge.size())), -1);
    EXPECT_EQ(ostxemu::GetAdapterCounters(m_iAdapter)->uMessages, 2u) << "nothing sent for the oversized command";
}

TEST_F(FibreConnection, StaleResponsesAreFlushedBeforeTheNextCommand)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    uint8_t cmd[2] = {0x63, 0x00};
    ASSERT_EQ(fibre.SendCommand(cmd, 2), 0);
    std::this_thread::sleep_for(20ms);
    bool bAvailable = false;
    ASSERT_EQ(fibre.IsCommandDataAvailable(&bAvailable), 0);
    EXPECT_TRUE(bAvailable);
    uint8_t name[2] = {0x02, 0x16};
    uint8_t resp[256];
    uint32_t uiLength = sizeof resp;
    ASSERT_GT(fibre.SendRecvCommand(name, 2, resp, &uiLength), 0);
    EXPECT_EQ(ostxemu::GetAdapterCounters(m_iAdapter)->uResponses, 2u) << "the stale answer was taken and dropped";
    EXPECT_GT(uiLength, 4u) << "the answer read is the name's";
}

TEST_F(FibreConnection, ACommandWithoutAnswerGivesUpAtTheResponseLimit)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DropResponse, m_iAdapter));
    uint8_t cmd[2] = {0x63, 0x00};
    uint8_t resp[16];
    uint32_t uiLength = sizeof resp;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(fibre.SendRecvCommand(cmd, 2, resp, &uiLength), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 2s);
    EXPECT_EQ(uiLength, sizeof resp);
    ostxemu::ClearFaults();
}

TEST_F(FibreConnection, ImagesArriveByDmaAndShortOnesAreReportedShort)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    const uint32_t uiFrameBytes = static_cast<uint32_t>(ostxemu::ComputeFrameBytes(m_iAdapter).value());
    StartOneFrame();
    std::vector<uint8_t> frame(uiFrameBytes + 64, 0xA5);
    uint32_t uiLength = uiFrameBytes;
    EXPECT_GT(fibre.RecvImageData(frame.data(), &uiLength), 0);
    EXPECT_EQ(uiLength, uiFrameBytes);
    EXPECT_EQ(frame[uiFrameBytes], 0xA5) << "the 16-byte padding stays in the DMA buffer";

    // A frame cut short on the link: what arrived is reported, no more.
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 1000));
    ostxemu::EmuFault nothingMore = Fault(ostxemu::EEmuFault::DmaShort, m_iAdapter, 0);
    nothingMore.iCount = -1;
    ostxemu::AddFault(nothingMore);
    fibre.SetImagePipeTransferTimeout(200);
    StartOneFrame();
    uiLength = uiFrameBytes;
    const auto tStart = std::chrono::steady_clock::now();
    fibre.RecvImageData(frame.data(), &uiLength);
    EXPECT_EQ(uiLength, 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 1s) << "the transfer time-out ends the receive";
    ostxemu::ClearFaults();

    ostxemu::AddFault(Fault(ostxemu::EEmuFault::DmaError, m_iAdapter));
    uiLength = uiFrameBytes;
    EXPECT_LT(fibre.RecvImageData(frame.data(), &uiLength), 0);
    EXPECT_EQ(uiLength, 0u);
    ostxemu::ClearFaults();
}

TEST_F(FibreConnection, HostVersionsAndSerialNumbersComeFromTheDriverAndTheFlash)
{
    for (bool bNew : {true, false}) {
        SCOPED_TRACE(bNew ? "new adapter" : "old adapter");
        m_pFibre.reset();
        ostxemu::RemoveAllAdapters();
        ostxemu::EmuAdapterConfig config = Adapter(0, bNew);
        config.astrSerial[0] = "SN-FIRST";
        CLinFibreInterface& fibre = Open(config);
        wchar_t szText[64];
        const int32_t iVersion = fibre.GetHostHardwareVersion(szText, 64);
        EXPECT_EQ(static_cast<uint32_t>(iVersion),
                  bNew ? ostxemu::EMU_ADAPTER_NEW_VERSION : ostxemu::EMU_ADAPTER_OLD_VERSION);
        EXPECT_STREQ(szText, bNew ? L"0x02010005:0x00020001" : L"0x01050003:0x00000000");
        wchar_t szCut[5];
        fibre.GetHostHardwareVersion(szCut, 5);
        EXPECT_EQ(std::wstring(szCut), std::wstring(szText, 4)) << "cut to the length, terminated";

        wchar_t szFirst[16], szSecond[16];
        std::wmemset(szSecond, L'#', 16);
        fibre.GetHostSerialNumbers(szFirst, szSecond, 16);
        EXPECT_STREQ(szFirst, L"SN-FIRST");
        if (bNew)
            EXPECT_STREQ(szSecond, L"KPA0-1");
        else
            EXPECT_EQ(szSecond[0], L'#') << "the old adapter has no second serial number";

        // A short buffer is cut and terminated; length 0 writes nothing.
        wchar_t szShort[4];
        std::wmemset(szShort, L'#', 4);
        fibre.GetHostSerialNumbers(szShort, nullptr, 4);
        EXPECT_STREQ(szShort, L"SN-");
        std::wmemset(szShort, L'#', 4);
        EXPECT_EQ(fibre.GetHostSerialNumbers(szShort, szShort, 0), -1);
        EXPECT_EQ(szShort[0], L'#');

        uint32_t uiDriver = 0;
        EXPECT_EQ(fibre.GetHostDriverVersion(&uiDriver), 0);
        EXPECT_EQ(uiDriver, 0x01020003u);
    }
}

TEST_F(FibreConnection, AFlashSerialWithoutTerminatorIsReadAsItsFirst32Bytes)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    ostxemu::WriteAdapterFlash(m_iAdapter, 0, 0xFF0000, Bytes(64, 'Q'));
    wchar_t szSerial[128];
    std::wmemset(szSerial, L'#', 128);
    fibre.GetHostSerialNumbers(szSerial, nullptr, 128);
    EXPECT_EQ(std::wstring(szSerial), std::wstring(32, L'Q'));

    wchar_t* serials[2] = {const_cast<wchar_t*>(L"NEW-0"), nullptr};
    EXPECT_EQ(fibre.PCIESetFPGASerialNumbers(serials, 2), 5);
    fibre.GetHostSerialNumbers(szSerial, nullptr, 128);
    EXPECT_STREQ(szSerial, L"NEW-0");
}

TEST_F(FibreConnection, MergeSettingsMapToTheAdapterRegisters)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    struct SCase {
        bool bEnable;
        uint32_t uiFormat, uiFrames;
        bool bDefaultFrames;
        uint32_t uiRegister;
    } const cases[] = {
        {false, 1, 2, true, 0x01}, {true, 1, 2, true, 0x90},  {true, 0, 1, false, 0x08},
        {true, 1, 0, true, 0x88},  {true, 0, 0, false, 0x00},
    };
    for (const SCase& c : cases) {
        hw_merge_enables_t enables{c.bEnable, static_cast<OSTX_IMAGE_FORMAT>(c.uiFormat),
                                   static_cast<OSTXMERGEFRAMESEL>(c.uiFrames)};
        ASSERT_EQ(fibre.SetHardwareMergeEnables(enables, c.bDefaultFrames), 0);
        EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0x1038), c.uiRegister);
        hw_merge_enables_t back{};
        ASSERT_EQ(fibre.GetHardwareMergeEnables(&back), 0);
        EXPECT_EQ(back.bMergeEnable, c.bEnable);
    }
    ASSERT_EQ(fibre.SetHardwareMergeThresholds(0x1234, 0xABCD), 0);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0x1070), 0xABCD1234u);
    uint16_t uiLow = 0, uiHigh = 0;
    ASSERT_EQ(fibre.GetHardwareMergeThresholds(&uiLow, &uiHigh), 0);
    EXPECT_EQ(uiLow, 0x1234);
    EXPECT_EQ(uiHigh, 0xABCD);
    ASSERT_EQ(fibre.SetHardwareMergeFrameOffsets(9, 3, 5, 9), 0);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0x1074), 120u);
}

TEST_F(FibreConnection, ReferenceFramesGoThroughTheFifoAsTwoDwordsAPixel)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    const uint32_t uiW = 64, uiH = 32, uiPixels = uiW * uiH;
    std::vector<int16_t> addLow(uiPixels), addHigh(uiPixels);
    std::vector<uint16_t> mulLow(uiPixels), mulHigh(uiPixels);
    for (uint32_t i = 0; i < uiPixels; ++i) {
        addLow[i] = static_cast<int16_t>(-int(i));
        addHigh[i] = static_cast<int16_t>(i);
        mulLow[i] = static_cast<uint16_t>(1024 + i);
        mulHigh[i] = static_cast<uint16_t>(2048 + i);
    }
    ref_frames_t ref{uiW, uiH, addLow.data(), addHigh.data(), mulLow.data(), mulHigh.data()};
    ASSERT_EQ(fibre.PCIESetHardwareReferenceFrames(&ref), 0);
    const auto writes = Writes(0x1040, 0x1048);
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(writes, (W{{0x1048, 0}, {0x1040, 0}, {0x1044, 16384}, {0x1048, 1}, {0x1048, 0}}));
    EXPECT_EQ(ostxemu::GetAdapterCounters(m_iAdapter)->uReferenceWords, 4096u);
    const std::vector<uint32_t> memory = ostxemu::ReadAdapterReferenceMemory(m_iAdapter, 0, 4096);
    EXPECT_EQ(memory[0], 1024u << 16);
    EXPECT_EQ(memory[1], 2048u << 16);
    EXPECT_EQ(memory[2 * 5], (1029u << 16) | 0xFFFBu) << "the additive as its two's complement";
    EXPECT_EQ(memory[2 * 5 + 1], (2053u << 16) | 5u);

    ref.uiWidth = ref.uiHeight = 10;
    EXPECT_EQ(fibre.PCIESetHardwareReferenceFrames(&ref), -1) << "100 pixels are no multiple of 32";
    ref.pAdditiveHighGain = nullptr;
    EXPECT_EQ(fibre.PCIESetHardwareReferenceFrames(&ref), -1);

    // A FIFO that never drains is logged, and the load still ends idle.
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::ReferenceFifoStuck, m_iAdapter));
    ref = ref_frames_t{uiW, uiH, addLow.data(), addHigh.data(), mulLow.data(), mulHigh.data()};
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(fibre.PCIESetHardwareReferenceFrames(&ref), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 3s);
    EXPECT_EQ(ostxemu::ReadAdapterRegister(m_iAdapter, 0, 0x1048), 0u);
    ostxemu::ClearFaults();
}

TEST_F(FibreConnection, CaptureStartPulsesTheGeneratorOnlyOnTheNewAdapter)
{
    for (bool bNew : {true, false}) {
        m_pFibre.reset();
        ostxemu::RemoveAllAdapters();
        CLinFibreInterface& fibre = Open(Adapter(0, bNew));
        fibre.CaptureStart();
        using W = std::vector<std::pair<uint32_t, uint32_t>>;
        EXPECT_EQ(Writes(0xB0, 0xB0), bNew ? (W{{0xB0, 2}, {0xB0, 0}}) : W{});
    }
}

TEST_F(FibreConnection, StreamedFramesLandInThePoolBuffersRegisteredWithTheDriver)
{
    CLinFibreInterface& fibre = Open(Adapter(0));
    const uint32_t uiFrameBytes = static_cast<uint32_t>(ostxemu::ComputeFrameBytes(m_iAdapter).value());
    CStreamBufferPool pool;
    ASSERT_EQ(pool.allocate(uiFrameBytes, 8), 0);
    ASSERT_EQ(fibre.StreamerInit(pool), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uStreamBuffers, 8u);

    StartOneFrame();
    CStreamBuffer* pBuffer = pool.getBuffer();
    ASSERT_NE(pBuffer, nullptr);
    uint32_t uiLength = 0;
    EXPECT_GT(fibre.StreamerRecvImageData(pBuffer, &uiLength), 0);
    EXPECT_EQ(uiLength, pool.GetAlignedSize()) << "the frame padded to 16 bytes";
    EXPECT_EQ(ostxemu::GetAdapterCounters(m_iAdapter)->uUnregisteredStreamReads, 0u);

    // Cut short on the link: the length tells, within the 2 s of one receive.
    ostxemu::AddFault(Fault(ostxemu::EEmuFault::StreamShort, m_iAdapter, 1000));
    ostxemu::EmuFault nothingMore = Fault(ostxemu::EEmuFault::StreamShort, m_iAdapter, 0);
    nothingMore.iCount = -1;
    const int iNothingMore = ostxemu::AddFault(nothingMore);
    StartOneFrame();
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_GE(fibre.StreamerRecvImageData(pBuffer, &uiLength), 0);
    EXPECT_EQ(uiLength, 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 3s);
    ostxemu::RemoveFault(iNothingMore);

    ostxemu::AddFault(Fault(ostxemu::EEmuFault::StreamError, m_iAdapter));
    EXPECT_LT(fibre.StreamerRecvImageData(pBuffer, &uiLength), 0);
    EXPECT_EQ(uiLength, 0u);
    EXPECT_EQ(fibre.StreamerRecvImageData(nullptr, &uiLength), -1);
    pool.putBuffer(pBuffer, false);

    EXPECT_EQ(fibre.StreamerDeinit(), 0);
    EXPECT_EQ(ostxemu::GetAdapterInfo(m_iAdapter)->uStreamBuffers, 0u);
    ostxemu::ClearFaults();
}

// Each adapter fault met after the open fails its operation, or lets it go
// on where the operation does not depend on it, within the waiting limits.
TEST_F(FibreConnection, AdapterFaultsFailTheirOperationWithoutHanging)
{
    for (auto eLimit :
         {CWaitLimits::LIMIT_SPI_COMPLETE, CWaitLimits::LIMIT_ERASE_READY, CWaitLimits::LIMIT_PROGRAM_READY})
        m_limits.Set(eLimit, 300ms);
    CLinFibreInterface& fibre = Open(Adapter(0));
    uint8_t cmd[2] = {0x63, 0x00};
    struct SCase {
        const char* pszName;
        ostxemu::EEmuFault eFault;
        std::function<bool()> check;  // true when the operation ended as it should
    } const cases[] = {
        {"send refused", ostxemu::EEmuFault::SendError, [&] { return fibre.SendCommand(cmd, 2) == -1; }},
        {"response refused", ostxemu::EEmuFault::ResponseError,
         [&] {
             uint8_t resp[16];
             uint32_t uiLength = sizeof resp;
             return fibre.SendRecvCommand(cmd, 2, resp, &uiLength) == -1 && uiLength == sizeof resp;
         }},
        {"transfer stays busy: the command goes out after a second", ostxemu::EEmuFault::TransferBusy,
         [&] { return fibre.SendCommand(cmd, 2) == 0; }},
        {"link never ready: the resets are not waited for beyond their limit", ostxemu::EEmuFault::QsfpNeverReady,
         [&] { return fibre.ResetImageChannelHardware() == 0; }},
        {"SPI never completes: no serial number", ostxemu::EEmuFault::SpiNeverCompletes,
         [&] {
             wchar_t szSerial[40];
             return fibre.GetHostSerialNumbers(szSerial, nullptr, 40) <= 0 && szSerial[0] == L'\0';
         }},
        {"register refused", ostxemu::EEmuFault::RegisterError,
         [&] {
             uint32_t uiStatus = 0;
             return fibre.GetHostHardwareStatus(uiStatus) < 0;
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ostxemu::EmuFault fault = Fault(c.eFault, m_iAdapter, c.eFault == ostxemu::EEmuFault::RegisterError ? 0x20 : 0);
        fault.iCount = -1;
        const int iRule = ostxemu::AddFault(fault);
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.check());
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 3s);
        ostxemu::RemoveFault(iRule);
    }
}
