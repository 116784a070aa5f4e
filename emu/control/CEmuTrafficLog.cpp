/*
 * Keeps a bounded history of bus traffic under a mutex, stamps each entry on arrival and hands out
 * filtered copies, so callers never hold references into the log.
 */
#include "emu/control/CEmuTrafficLog.h"

#include <chrono>

namespace ostxemu {

void CEmuTrafficLog::Record(EmuTrafficEntry entry)
{
    entry.uTimeNs = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    std::lock_guard lock(m_mutex);
    m_deqEntries.push_back(std::move(entry));
    // The oldest entry goes once the limit of 262,144 is passed.
    if (m_deqEntries.size() > ENTRIES_KEPT) {
        m_deqEntries.pop_front();
    }
}

// A negative iCamera selects the entries of all cameras.
std::vector<EmuTrafficEntry> CEmuTrafficLog::Get(int iCamera, bool bCommandsOnly) const
{
    std::lock_guard lock(m_mutex);
    std::vector<EmuTrafficEntry> vec;
    for (const EmuTrafficEntry& entry : m_deqEntries) {
        if ((iCamera < 0 || entry.iCamera == iCamera) && (!bCommandsOnly || entry.eKind == EEmuTraffic::Command)) {
            vec.push_back(entry);
        }
    }
    return vec;
}

void CEmuTrafficLog::Clear()
{
    std::lock_guard lock(m_mutex);
    m_deqEntries.clear();
}

}  // namespace ostxemu
