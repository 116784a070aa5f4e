// Shared fixture of the host driver tests: a clean set of emulated adapters
// per test, adapter 0 with a camera on its fibre, the driver access opened on
// its node, and the driver's waits shortened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "connection/pcie/Clibkropcie.h"
#include "emu/adapter/EmuAdapterControl.h"
#include "tests/support/CWaitLimitsScope.h"

using CLIBKROPCIE::Clibkropcie;
using Bytes = std::vector<uint8_t>;

class PcieTest : public ::testing::Test {
protected:
    static constexpr uint32_t kShortLimitMs = 100;

    void SetUp() override;
    void TearDown() override;

    // An adapter at node index uIndex; with a camera unless bHostOnly.
    static ostxemu::EmuAdapterConfig Config(uint32_t uIndex, bool bHostOnly = false);
    static int AddAdapter(const ostxemu::EmuAdapterConfig& config);
    static std::wstring NodePath(uint32_t uIndex) { return L"/dev/kropcie_cam" + std::to_wstring(uIndex); }

    // A camera command as the driver's message: big-endian length, the bytes, zero fill.
    static std::vector<uint32_t> Message(const Bytes& command);
    // Sends the command and returns the bytes of its response (empty after 1 s).
    Bytes Exchange(const Bytes& command);
    // Starts a capture of one frame on the camera; its size as sent on the fibre.
    uint32_t CaptureOneFrame();
    // Writes of the adapter's first space, as (offset, value) pairs, since the last clear.
    std::vector<std::pair<uint32_t, uint32_t>> Writes(uint32_t uFrom = 0, uint32_t uTo = 0xFFFF) const;
    ostxemu::EmuAdapterCounters Counters() const { return *ostxemu::GetAdapterCounters(m_iAdapter); }

    int m_iAdapter = -1;
    Clibkropcie* m_pDriver = nullptr;

private:
    ostxtest::CWaitLimitsScope m_limits;
};
