// Fault rules and their matching. A rule fires on a matching event after uSkip
// matches, then on every uEvery-th match, at most iCount times.
#pragma once

#include "emu/control/EmuControl.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ostxemu {

class CEmuFaultInjector {
public:
    int Add(const EmuFault& fault);
    bool Remove(int iRule);
    void Clear();
    uint32_t Hits(int iRule) const;
    // The first rule of this kind and camera that accepts the event and is due to fire.
    std::optional<EmuFault> Fire(EEmuFault eKind, int iCamera,
                                 const std::function<bool(const EmuFault&)>& fnAccepts = {});
    // An I2C busy rule with a duration is active until it runs out, without firing.
    bool I2CBusy(int iCamera);

private:
    struct Rule {
        int iId;
        EmuFault fault;
        std::chrono::steady_clock::time_point tAdded;
        uint32_t uMatches = 0, uHits = 0;
    };
    mutable std::mutex m_mutex;
    std::vector<Rule> m_vecRules;
    int m_iNextId = 1;
};

}  // namespace ostxemu
