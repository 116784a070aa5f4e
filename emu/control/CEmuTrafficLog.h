// Every command, control request and transfer the bus saw, with time stamps.
#pragma once

#include "emu/control/EmuControl.h"

#include <deque>
#include <mutex>
#include <vector>

namespace ostxemu {

class CEmuTrafficLog {
public:
    void Record(EmuTrafficEntry entry);
    std::vector<EmuTrafficEntry> Get(int iCamera, bool bCommandsOnly) const;
    void Clear();

private:
    static constexpr size_t ENTRIES_KEPT = 1u << 18;
    mutable std::mutex m_mutex;
    std::deque<EmuTrafficEntry> m_deqEntries;
};

}  // namespace ostxemu
