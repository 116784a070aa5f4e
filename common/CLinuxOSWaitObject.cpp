/*
 * Holds one pending wake-up that Signal sets and Wait takes, both under one mutex. Wait sleeps
 * until the state leaves IOS_WAIT_TIMEOUT or the deadline passes, then puts it back, so a wake-up
 * serves one Wait. Reset discards a wake-up that nobody has taken.
 */
#include "common/CLinuxOSWaitObject.h"

#include <chrono>

#include "common/CLog.h"

CLinuxOSWaitObject::CLinuxOSWaitObject()
{
    CLog::getInstance()->log(CLOG_TRACE, L"%s: Object %p\n", __func__, static_cast<void*>(this));
}

CLinuxOSWaitObject::~CLinuxOSWaitObject() = default;

void CLinuxOSWaitObject::Reset()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Drops a pending cancel too, which a later end could not replace.
        m_ePending = IOS_WAIT_TIMEOUT;
    }
    CLog::getInstance()->log(CLOG_TRACE, L"%s: Reset %p Signals\n", __func__, static_cast<void*>(this));
}

void CLinuxOSWaitObject::Signal(EIOSSIGNAL eKind)
{
    const wchar_t* pText;
    EIOSWAIT eWake;
    switch (eKind) {
    case SIGNAL_OSWAIT_ENDED:
        pText = L"%s: Object %p Signaling SIGNAL_OSWAIT_ENDED: %d\n";
        eWake = IOS_WAIT_ENDED;
        break;
    case SIGNAL_OSWAIT_CANCELLED:
        pText = L"%s: Object %p Signaling SIGNAL_OSWAIT_CANCELLED: %d\n";
        eWake = IOS_WAIT_CANCELLED;
        break;
    default: return;
    }
    {
        // Notified under the lock: a waiter that wakes may destroy the object
        // at once, so nothing of it is touched after the lock is released.
        std::lock_guard<std::mutex> guard(m_lock);
        // An end after a cancel changes nothing, while a cancel replaces a pending end.
        if (m_ePending != IOS_WAIT_CANCELLED)
            m_ePending = eWake;
        m_wake.notify_all();
    }
    CLog::getInstance()->log(CLOG_TRACE, pText, __func__, static_cast<void*>(this), static_cast<int>(eKind));
}

IOSWaitObject::EIOSWAIT CLinuxOSWaitObject::Wait(uint32_t uiTimeoutMs)
{
    EIOSWAIT eResult = IOS_WAIT_ERROR;
    try {
        CLog::getInstance()->log(CLOG_TRACE, L"%s: Object %p Waiting for %d.%09d\n", __func__, static_cast<void*>(this),
                                 static_cast<int>(uiTimeoutMs / 1000u),
                                 static_cast<int>(uiTimeoutMs % 1000u) * 1000000);
        // A fixed deadline keeps early wake-ups from lengthening the wait. A timeout of 1500 ms is
        // logged above as 1.500000000.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uiTimeoutMs);
        std::unique_lock<std::mutex> guard(m_lock);
        // The state is tested before sleeping, so a signal that came before the call ends the wait
        // at once.
        m_wake.wait_until(guard, deadline, [this] { return m_ePending != IOS_WAIT_TIMEOUT; });
        eResult = m_ePending;
        m_ePending = IOS_WAIT_TIMEOUT;
        // Unlocked before logging, so Signal need not wait for the log write.
        guard.unlock();
        if (eResult != IOS_WAIT_TIMEOUT)
            CLog::getInstance()->log(CLOG_TRACE,
                                     eResult == IOS_WAIT_ENDED ? L"%s: Our signal %d (IOS_WAIT_ENDED)\n"
                                                               : L"%s: Our signal %d (IOS_WAIT_CANCELLED)\n",
                                     __func__, static_cast<int>(eResult) - 1);
    } catch (...) {
        eResult = IOS_WAIT_ERROR;
    }
    // A separate try, so that a failure to log leaves the result as it is.
    try {
        CLog::getInstance()->log(CLOG_TRACE, L"%s: Object 0x%p returning %d\n", __func__, static_cast<void*>(this),
                                 static_cast<int>(eResult));
    } catch (...) {
    }
    return eResult;
}
