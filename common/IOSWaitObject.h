// IOSWaitObject: a one-thread wake-up object. One thread waits for a bounded
// time; another ends the wait early, saying whether the awaited activity
// ended normally or was cancelled.
#pragma once

#include <cstdint>

class IOSWaitObject {
public:
    enum EIOSSIGNAL { SIGNAL_OSWAIT_ENDED = 0, SIGNAL_OSWAIT_CANCELLED = 1 };
    enum EIOSWAIT {
        IOS_WAIT_TIMEOUT = 0,  // the time ran out without a wake-up
        IOS_WAIT_ENDED = 1,
        IOS_WAIT_CANCELLED = 2,
        IOS_WAIT_ERROR = 3  // waiting failed for another reason
    };

    virtual ~IOSWaitObject() = default;
    // Discards a pending wake-up; the caller becomes the waiter.
    virtual void Reset() = 0;
    // Wakes the waiter, or makes the next Wait return at once. Any thread.
    virtual void Signal(EIOSSIGNAL eKind) = 0;
    // Waits up to uiTimeoutMs milliseconds; consumes the wake-up it returns.
    virtual EIOSWAIT Wait(uint32_t uiTimeoutMs) = 0;
};
