/*
 * Gives each test a fresh emulated adapter with a camera, an open driver and an empty write log,
 * with helpers for both sides. Commands are packed by Message and sent through the driver, and
 * Exchange polls the driver for the answer; Writes reads the register log straight from the
 * emulator. The adapter must exist before the driver opens its node, and TearDown goes the other
 * way: driver first, then adapters.
 */
#include "tests/pcie/PcieTestSupport.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "emu/control/EmuControl.h"

void PcieTest::SetUp()
{
    ostxemu::RemoveAllCameras();
    ostxemu::RemoveAllAdapters();
    for (auto eLimit : {CWaitLimits::LIMIT_QSFP_READY, CWaitLimits::LIMIT_SPI_COMPLETE, CWaitLimits::LIMIT_ERASE_READY,
                        CWaitLimits::LIMIT_PROGRAM_READY})
        m_limits.Set(eLimit, std::chrono::milliseconds(kShortLimitMs));
    m_iAdapter = AddAdapter(Config(0));
    m_pDriver = Clibkropcie::getInstance();
    ASSERT_NE(m_pDriver, nullptr);
    ASSERT_EQ(m_pDriver->open(NodePath(0).c_str()), 0);
    // Opening may write registers itself; emptying the log here lets tests compare exact sequences
    // of their own writes.
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
}

void PcieTest::TearDown()
{
    // Opens are counted, so one close is not enough when a test stopped halfway with extra
    // references.
    while (m_pDriver != nullptr && m_pDriver->isOpen())
        m_pDriver->close();
    Clibkropcie::releaseInstance();
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
}

ostxemu::EmuAdapterConfig PcieTest::Config(uint32_t uIndex, bool bHostOnly)
{
    ostxemu::EmuAdapterConfig config;
    config.uIndex = uIndex;
    config.uQsfpReadyMs = 5;
    config.uReadWaitMs = 20;
    if (!bHostOnly) {
        config.oCamera = ostxemu::EmuCameraConfig();
        config.oCamera->strProfile = "GSENSE4040";
    }
    return config;
}

int PcieTest::AddAdapter(const ostxemu::EmuAdapterConfig& config)
{
    const int iId = ostxemu::AddAdapter(config);
    EXPECT_GE(iId, 0);
    return iId;
}

std::vector<uint32_t> PcieTest::Message(const Bytes& command)
{
    // The length counts the command alone, not the fill: {0x63, 0x00} becomes 00 00 00 02 63 00 00
    // 00, two words.
    Bytes bytes = {0, 0, uint8_t(command.size() >> 8), uint8_t(command.size())};
    bytes.insert(bytes.end(), command.begin(), command.end());
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

Bytes PcieTest::Exchange(const Bytes& command)
{
    std::vector<uint32_t> message = Message(command);
    EXPECT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    uint32_t auiResponse[512];
    while (std::chrono::steady_clock::now() < tEnd) {
        uint32_t uiWords = 0;
        // An empty queue and a failed read are both retried until the second is up.
        if (m_pDriver->getResponse(auiResponse, 512, &uiWords) > 0) {
            Bytes response(uiWords * 4);
            std::memcpy(response.data(), auiResponse, response.size());
            return response;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

uint32_t PcieTest::CaptureOneFrame()
{
    // camera register 9 (write command 0x62): burst mode off, run
    const std::vector<uint32_t> message = Message({0x62, 9, 0, 0, 0x20, 0x01});
    EXPECT_EQ(m_pDriver->sendMessage(message.data(), uint32_t(message.size())), 0);
    const auto uiBytes = ostxemu::ComputeFrameBytes(m_iAdapter);
    EXPECT_TRUE(uiBytes.has_value());
    // The size is rounded up to whole 16-byte units, so 40 bytes would count as 48; an unknown
    // size gives 0.
    return (uiBytes.value_or(0) + 15) / 16 * 16;
}

std::vector<std::pair<uint32_t, uint32_t>> PcieTest::Writes(uint32_t uFrom, uint32_t uTo) const
{
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& write : ostxemu::GetAdapterRegisterWrites(m_iAdapter))
        if (write.uSpace == 0 && write.uOffset >= uFrom && write.uOffset <= uTo)
            writes.emplace_back(write.uOffset, write.uValue);
    return writes;
}
