// A camera's own time, in nanoseconds since the emulator started it. One time scale
// for every camera says how it follows the wall clock: at scale s a camera second
// takes s wall seconds; at 0 time passes only as the host takes frames (each frame is
// ready when the host asks for it); in manual mode only the control interface moves it.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostxemu {

using EmuClock = std::chrono::steady_clock;

class CEmuClock {
public:
    static void SetScale(double dblScale);
    static double Scale();
    static void SetManual(bool bManual);
    static bool Manual();

    // Time follows the wall clock (scale above 0, not manual).
    static bool Paced();
    // Time jumps to each frame as the host takes it (scale 0, not manual).
    static bool Pulled();

    uint64_t Now();  // brings the time up to the wall clock when paced
    void AdvanceTo(uint64_t uNs);
    void Advance(uint64_t uNs) { AdvanceTo(Now() + uNs); }
    // Wall-clock instant at which the time reaches uNs; max() when it does not get there by itself.
    EmuClock::time_point WallTimeOf(uint64_t uNs);

private:
    uint64_t m_uNowNs = 0;
    EmuClock::time_point m_tSynced = EmuClock::now();
    double m_dblCarryNs = 0;  // fraction of a nanosecond left from the last step
};

}  // namespace ostxemu
