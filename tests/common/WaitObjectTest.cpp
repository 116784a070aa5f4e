/*
 * Checks how a wait object passes a wake-up from a signalling thread to a waiting one, and that a
 * mutex refuses a second thread. A signal stays pending until a wait consumes it or a reset
 * discards it, so the tests vary the order of reset, signal and wait. Results are checked together
 * with elapsed time, which tells a real wake-up from a timeout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "common/CLinuxOSWaitObject.h"
#include "common/CMutexAL_linux.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Timed {
    IOSWaitObject::EIOSWAIT result;
    Clock::duration elapsed;
};

// Measures on the steady clock, so a change of the system time cannot distort the bounds the tests
// check.
Timed TimedWait(IOSWaitObject& obj, uint32_t uiMs)
{
    const auto start = Clock::now();
    IOSWaitObject::EIOSWAIT result = obj.Wait(uiMs);
    return {result, Clock::now() - start};
}

}  // namespace

TEST(WaitObject, NothingPendingTimesOut)
{
    CLinuxOSWaitObject obj;
    Timed zero = TimedWait(obj, 0);
    EXPECT_EQ(zero.result, IOSWaitObject::IOS_WAIT_TIMEOUT);
    EXPECT_LT(zero.elapsed, 1s);
    Timed hundred = TimedWait(obj, 100);
    EXPECT_EQ(hundred.result, IOSWaitObject::IOS_WAIT_TIMEOUT);
    EXPECT_GE(hundred.elapsed, 100ms);
}

TEST(WaitObject, SignalBeforeWaitReturnsAtOnceAndIsConsumed)
{
    const struct {
        IOSWaitObject::EIOSSIGNAL kind;
        IOSWaitObject::EIOSWAIT result;
    } cases[] = {{IOSWaitObject::SIGNAL_OSWAIT_ENDED, IOSWaitObject::IOS_WAIT_ENDED},
                 {IOSWaitObject::SIGNAL_OSWAIT_CANCELLED, IOSWaitObject::IOS_WAIT_CANCELLED}};
    for (const auto& c : cases) {
        CLinuxOSWaitObject obj;
        obj.Reset();
        obj.Signal(c.kind);
        // The 10 s timeout is twice the bound below, so a wait that slept through the pending
        // signal fails on time as well.
        Timed t = TimedWait(obj, 10000);
        EXPECT_EQ(t.result, c.result);
        EXPECT_LT(t.elapsed, 5s);
        EXPECT_EQ(obj.Wait(0), IOSWaitObject::IOS_WAIT_TIMEOUT) << "the wake-up was consumed";
    }
}

TEST(WaitObject, ResetDiscardsPendingWakeUp)
{
    CLinuxOSWaitObject obj;
    obj.Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
    obj.Reset();
    Timed t = TimedWait(obj, 100);
    EXPECT_EQ(t.result, IOSWaitObject::IOS_WAIT_TIMEOUT);
    EXPECT_GE(t.elapsed, 100ms);
}

TEST(WaitObject, CancelOutranksEndAndUnknownKindIsIgnored)
{
    CLinuxOSWaitObject obj;
    obj.Signal(static_cast<IOSWaitObject::EIOSSIGNAL>(7));
    EXPECT_EQ(obj.Wait(0), IOSWaitObject::IOS_WAIT_TIMEOUT);
    // The cancel comes first so that the later, weaker signal has a chance to overwrite it; the
    // wait must still report the cancel.
    obj.Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
    obj.Signal(IOSWaitObject::SIGNAL_OSWAIT_ENDED);
    EXPECT_EQ(obj.Wait(0), IOSWaitObject::IOS_WAIT_CANCELLED);
}

TEST(WaitObject, AnotherThreadEndsTheWaitEarly)
{
    const struct {
        IOSWaitObject::EIOSSIGNAL kind;
        IOSWaitObject::EIOSWAIT result;
    } cases[] = {{IOSWaitObject::SIGNAL_OSWAIT_ENDED, IOSWaitObject::IOS_WAIT_ENDED},
                 {IOSWaitObject::SIGNAL_OSWAIT_CANCELLED, IOSWaitObject::IOS_WAIT_CANCELLED}};
    for (const auto& c : cases) {
        CLinuxOSWaitObject obj;
        obj.Reset();
        std::thread signaller([&] {
            // The delay gives the main thread time to enter the wait. Should the signal come first
            // after all, it stays pending and the result is the same.
            std::this_thread::sleep_for(50ms);
            obj.Signal(c.kind);
        });
        Timed t = TimedWait(obj, 20000);
        signaller.join();
        EXPECT_EQ(t.result, c.result);
        EXPECT_LT(t.elapsed, 10s);
    }
}

TEST(WaitObject, WakeUpForOneObjectIsNotLostToAnother)
{
    CLinuxOSWaitObject a, b;
    a.Reset();
    b.Reset();
    a.Signal(IOSWaitObject::SIGNAL_OSWAIT_ENDED);
    // The wait on b must neither take a's wake-up as its own nor swallow it, which the next wait
    // on a proves.
    EXPECT_EQ(b.Wait(50), IOSWaitObject::IOS_WAIT_TIMEOUT);
    EXPECT_EQ(a.Wait(0), IOSWaitObject::IOS_WAIT_ENDED);
}

TEST(WaitObject, SignalAfterTheCreatingThreadHasGoneIsSafe)
{
    // The object is made (and last reset) on a worker that has since exited;
    // signalling it must neither crash nor reach any thread.
    std::unique_ptr<CLinuxOSWaitObject> obj;
    std::thread([&] {
        obj = std::make_unique<CLinuxOSWaitObject>();
        obj->Reset();
    }).join();
    obj->Signal(IOSWaitObject::SIGNAL_OSWAIT_CANCELLED);
    EXPECT_EQ(obj->Wait(1000), IOSWaitObject::IOS_WAIT_CANCELLED);
}

TEST(Mutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    CMutexAL_dll mutex;
    // The two promises fix the order without sleeps: the owner reports that it holds the lock,
    // then keeps it until the failed attempt has been made. The owner also does the unlocking, as
    // a mutex requires.
    std::promise<void> held, release;
    std::thread owner([&] {
        EXPECT_TRUE(mutex.lock());
        held.set_value();
        release.get_future().wait();
        EXPECT_TRUE(mutex.unlock());
    });
    held.get_future().wait();
    EXPECT_FALSE(mutex.lockNoWait());
    release.set_value();
    // Joining first guarantees that the owner has unlocked before the next attempt.
    owner.join();
    EXPECT_TRUE(mutex.lockNoWait());
    EXPECT_TRUE(mutex.unlock());
}
