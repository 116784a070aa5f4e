// CPcieWaitLimits: how long the host driver access waits for the adapter: the
// optical link after a reset, an SPI transaction, and the flash's erase and
// program cycles. The product never changes them; white-box tests of the
// internal library shorten them, so that only a test of a limit itself would
// wait the full time.
#pragma once

#include <atomic>
#include <cstdint>

class CPcieWaitLimits {
public:
    enum ELimit {
        LIMIT_QSFP_READY,     // 5 s: the interface ready again after a link reset
        LIMIT_SPI_COMPLETE,   // 9999 ms: one SPI transaction of the flash interface
        LIMIT_ERASE_READY,    // 3 s: the flash done erasing a sector
        LIMIT_PROGRAM_READY,  // 10 s: the flash done programming a page
        LIMIT_COUNT
    };

    static uint32_t GetMS(ELimit eLimit) { return s_auiLimitMS[eLimit].load(std::memory_order_relaxed); }
    static void SetMS(ELimit eLimit, uint32_t uiMS) { s_auiLimitMS[eLimit].store(uiMS, std::memory_order_relaxed); }

private:
    // Atomics because a test may set a limit while another thread waits on it.
    static std::atomic<uint32_t> s_auiLimitMS[LIMIT_COUNT];
};
