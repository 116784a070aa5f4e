/*
 * Decides whether an event in the emulator is hit by a configured fault. Rules are tried in the
 * order they were added, and the first one due wins; its own counters remember how often it
 * matched and fired. One mutex guards the rules and counters, and every method takes it.
 */
#include "emu/control/CEmuFaultInjector.h"

#include <algorithm>

namespace ostxemu {

// Ids start at 1 and are not reused, even after Clear.
int CEmuFaultInjector::Add(const EmuFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_vecRules.push_back({m_iNextId, fault, std::chrono::steady_clock::now()});
    return m_iNextId++;
}

bool CEmuFaultInjector::Remove(int iRule)
{
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_vecRules.begin(), m_vecRules.end(), [&](const Rule& r) { return r.iId == iRule; });
    if (it == m_vecRules.end()) {
        return false;
    }
    m_vecRules.erase(it);
    return true;
}

void CEmuFaultInjector::Clear()
{
    std::lock_guard lock(m_mutex);
    m_vecRules.clear();
}

uint32_t CEmuFaultInjector::Hits(int iRule) const
{
    std::lock_guard lock(m_mutex);
    for (const Rule& rule : m_vecRules) {
        if (rule.iId == iRule) {
            return rule.uHits;
        }
    }
    return 0;
}

std::optional<EmuFault> CEmuFaultInjector::Fire(EEmuFault eKind, int iCamera,
                                                const std::function<bool(const EmuFault&)>& fnAccepts)
{
    std::lock_guard lock(m_mutex);
    for (Rule& rule : m_vecRules) {
        const EmuFault& fault = rule.fault;
        if (fault.eKind != eKind || (fault.iCamera >= 0 && fault.iCamera != iCamera) ||
            (fnAccepts && !fnAccepts(fault))) {
            continue;
        }
        if (fault.iCount >= 0 && rule.uHits >= uint32_t(fault.iCount)) {
            continue;
        }
        // Matches are counted before the skip test. With uSkip 2 and uEvery 3, the rule fires on
        // match indexes 2, 5 and 8; a uEvery of 0 acts as 1. A rule that is not due lets later
        // rules have their turn.
        const uint32_t uMatch = rule.uMatches++;
        if (uMatch < fault.uSkip || (uMatch - fault.uSkip) % std::max<uint32_t>(fault.uEvery, 1) != 0) {
            continue;
        }
        ++rule.uHits;
        return fault;
    }
    return std::nullopt;
}

bool CEmuFaultInjector::I2CBusy(int iCamera)
{
    {
        // The inner block releases the mutex before Fire locks it again; std::mutex is not
        // recursive.
        std::lock_guard lock(m_mutex);
        const auto tNow = std::chrono::steady_clock::now();
        for (Rule& rule : m_vecRules) {
            const EmuFault& fault = rule.fault;
            if (fault.eKind == EEmuFault::I2CBusy && fault.uDelayMs > 0 &&
                (fault.iCamera < 0 || fault.iCamera == iCamera) &&
                tNow < rule.tAdded + std::chrono::milliseconds(fault.uDelayMs)) {
                ++rule.uHits;
                return true;
            }
        }
    }
    return Fire(EEmuFault::I2CBusy, iCamera, [](const EmuFault& fault) { return fault.uDelayMs == 0; }).has_value();
}

}  // namespace ostxemu
