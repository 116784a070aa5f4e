/*
 * Answers whether shutters may open now: one last-attempt time, shared by the whole process and
 * guarded by a mutex, is replaced at each call and the distance to the old one compared with the
 * minimum interval.
 */
#include "api/CShutterOpenRule.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/util.h"

std::mutex CShutterOpenRule::s_mtxLastOpen;
uint64_t CShutterOpenRule::s_uiLastShutterOpenTime = 0;

bool CShutterOpenRule::Attempt(uint32_t& ruiElapsedMS)
{
    std::lock_guard<std::mutex> lock(s_mtxLastOpen);
    const uint64_t uiNow = utilTimeGetMS();
    // The new time is stored before the test, so a refusal counts too: attempts at 1000, 2500 and
    // 4000 ms pass, fail and fail, each being 1500 ms after the one before.
    const uint64_t uiLast = std::exchange(s_uiLastShutterOpenTime, uiNow);
    // Nothing to measure against on the first attempt; ruiElapsedMS keeps what the caller put
    // there.
    if (uiLast == 0)
        return true;
    const uint64_t uiElapsed = utilTimeDiff(uiLast, uiNow);
    // Clamped before the cast, which would otherwise turn a distance of 4294967296 ms into 0. The
    // test below uses the full 64-bit distance.
    ruiElapsedMS = static_cast<uint32_t>(std::min<uint64_t>(uiElapsed, UINT32_MAX));
    return uiElapsed >= s_uiMinIntervalMS;
}
