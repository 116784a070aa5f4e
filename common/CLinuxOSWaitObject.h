// CLinuxOSWaitObject: the wake-up object built on a mutex, a condition
// variable and a pending state. No signal is sent to any thread, so a stop or
// an abort cannot disturb the host process, and a wake-up is never lost to
// another object or to a thread that has gone.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/IOSWaitObject.h"

class CLinuxOSWaitObject : public IOSWaitObject {
public:
    CLinuxOSWaitObject();
    ~CLinuxOSWaitObject() override;
    CLinuxOSWaitObject(const CLinuxOSWaitObject&) = delete;
    CLinuxOSWaitObject& operator=(const CLinuxOSWaitObject&) = delete;

    void Reset() override;
    void Signal(EIOSSIGNAL eKind) override;
    EIOSWAIT Wait(uint32_t uiTimeoutMs) override;

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    // IOS_WAIT_TIMEOUT while nothing is pending; a cancel outranks an end.
    EIOSWAIT m_ePending = IOS_WAIT_TIMEOUT;
};
