// CWaitLimits: how long the device list waits for a camera another thread
// holds, and how long the device and connection code wait for an answer that
// does not come, or for the host adapter. The product never changes them; the white-box tests of the
// internal library shorten them, so that only the tests of the limits
// themselves wait the full time.
#pragma once

#include <atomic>
#include <cstdint>

class CWaitLimits {
public:
    enum ELimit {
        LIMIT_LOOKUP,         // 10 s: a lookup of a camera reserved by another call
        LIMIT_CLOSE,          // 20 s: a close of a camera reserved by another call
        LIMIT_RESPONSE,       // 10 s: the answer to a command sent with SendRecvCommand
        LIMIT_REGISTER_READ,  // 6 s: the answer to a register read
        LIMIT_8051_READ,      // 2 s: the answer to a controller (8051) read
        LIMIT_QSFP_READY,     // 5 s: the host adapter's interface ready again after a link reset
        LIMIT_SPI_COMPLETE,   // 10 s: one SPI transaction of the host adapter's flash interface
        LIMIT_ERASE_READY,    // 3 s: the adapter flash done erasing a sector
        LIMIT_PROGRAM_READY,  // 10 s: the adapter flash done programming a page
        LIMIT_LANES_UP,       // 15 s: the fibre lanes up again after the data channel was taken down
        LIMIT_COUNT
    };

    // The last millisecond still waited: a wait gives up once more has passed.
    static uint64_t GetMS(ELimit eLimit) { return s_auiLimitMS[eLimit].load(std::memory_order_relaxed); }
    static void SetMS(ELimit eLimit, uint64_t uiMS) { s_auiLimitMS[eLimit].store(uiMS, std::memory_order_relaxed); }

private:
    // Atomics because a test may set a limit while another thread waits on it.
    static std::atomic<uint64_t> s_auiLimitMS[LIMIT_COUNT];
};
