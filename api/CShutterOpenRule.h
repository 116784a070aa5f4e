// CShutterOpenRule: shutters open at most once in two seconds, counted over
// every camera of the process, so that a mechanical shutter is never driven
// faster than it can follow. Every attempt to open, refused or not, starts the
// interval again: repeated attempts keep failing until two seconds pass
// without one.
#pragma once

#include <cstdint>
#include <mutex>

class CShutterOpenRule {
public:
    static constexpr uint32_t s_uiMinIntervalMS = 2000;

    // Records an attempt to open now. False when it came too soon after the
    // previous one, whose distance goes into ruiElapsedMS. The test and the
    // record are one step, so two threads opening at once cannot both pass.
    static bool Attempt(uint32_t& ruiElapsedMS);

private:
    static std::mutex s_mtxLastOpen;
    static uint64_t s_uiLastShutterOpenTime;  // milliseconds; 0 before the first attempt
};
