/*
 * Derives a camera's nanosecond time from the steady clock. The scale and the manual flag are
 * process-wide atomics read by every clock, while each instance keeps its own time, last sync
 * instant and carry. AdvanceTo and WallTimeOf call Now first, so both work from an up-to-date
 * time.
 */
#include "emu/core/CEmuClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ostxemu {

namespace {

std::atomic<double> s_dblScale{0.0};
std::atomic<bool> s_bManual{false};

}  // namespace

void CEmuClock::SetScale(double dblScale)
{
    s_dblScale = std::max(dblScale, 0.0);
}

double CEmuClock::Scale()
{
    return s_dblScale;
}

void CEmuClock::SetManual(bool bManual)
{
    s_bManual = bManual;
}

bool CEmuClock::Manual()
{
    return s_bManual;
}

bool CEmuClock::Paced()
{
    return !s_bManual && s_dblScale > 0;
}

bool CEmuClock::Pulled()
{
    return !s_bManual && s_dblScale == 0;
}

uint64_t CEmuClock::Now()
{
    const EmuClock::time_point tNow = EmuClock::now();
    if (Paced() && tNow > m_tSynced) {
        // At scale 3, 10 wall ns give 3 camera ns and carry a third.
        const double dblNs = double(std::chrono::nanoseconds(tNow - m_tSynced).count()) / s_dblScale + m_dblCarryNs;
        const double dblWhole = std::floor(dblNs);
        m_uNowNs += uint64_t(dblWhole);
        m_dblCarryNs = dblNs - dblWhole;
    }
    // Moves on even when no time was added, so wall time already seen while unpaced is not counted
    // later.
    m_tSynced = tNow;
    return m_uNowNs;
}

void CEmuClock::AdvanceTo(uint64_t uNs)
{
    Now();
    m_uNowNs = std::max(m_uNowNs, uNs);
}

EmuClock::time_point CEmuClock::WallTimeOf(uint64_t uNs)
{
    const uint64_t uNow = Now();
    if (uNs <= uNow) {
        return m_tSynced;
    }
    if (!Paced()) {
        return EmuClock::time_point::max();
    }
    const double dblWallNs = double(uNs - uNow) * s_dblScale;
    if (dblWallNs > 1e15) {
        return EmuClock::time_point::max();
    }
    return m_tSynced + std::chrono::nanoseconds(int64_t(std::ceil(dblWallNs)));
}

}  // namespace ostxemu
