// A thread blocked in a frame receiver while other threads stop, abort or
// close the camera: the receiver returns at once, and nothing is freed under
// it. Camera time stands still here (manual mode), so no frame ever comes by
// itself.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CEmuCameraTest.h"

using namespace ostxtest;

namespace {

using CClock = std::chrono::steady_clock;

// Long enough that only a wake-up can end the wait in a test's time.
constexpr uint32_t s_uiLongTimeoutMS = 10000;
// Measured from just before the waking call to the receiver's return. It is far below the 10000 ms
// timeout, so a receiver that merely ran into its timeout cannot pass as woken.
constexpr auto s_wakeUpLimit = std::chrono::milliseconds(200);
// A fixed sleep, since the entry points give no sign that a receiver has begun to wait.
constexpr auto s_settle = std::chrono::milliseconds(300);

// The return time is taken on the receiver's own thread, so a delay in collecting the result does
// not count as wake-up time.
struct SReceived {
    int32_t iResult = 0;
    CClock::time_point tReturned;
};

class FrameWakeUps : public CEmuCameraTest {
protected:
    void SetUp() override
    {
        CEmuCameraTest::SetUp();
        ostxemu::SetManualTime(true);
        m_iId = AddCamera("GSENSE2020");
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0);
        // Exactly one frame. Tests also use this size as the result they expect from a successful
        // receive.
        m_vecFrame.resize(static_cast<size_t>(OSTXFrame_ComputeFrameSize(m_iHandle)));
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    }

    // Starts the receiver on a thread of its own and lets it reach its wait.
    std::future<SReceived> StartReceiver(std::function<int32_t(uint8_t*, uint32_t*)> receive)
    {
        // std::launch::async forces a real thread; a deferred call would run only inside get(),
        // after the waking call. The receive function is copied, but the lambdas the tests pass
        // refer to their locals, so a test must finish the future before those go out of scope.
        auto result = std::async(std::launch::async, [this, receive] {
            uint32_t uiSize = static_cast<uint32_t>(m_vecFrame.size());
            SReceived received;
            received.iResult = receive(m_vecFrame.data(), &uiSize);
            received.tReturned = CClock::now();
            return received;
        });
        std::this_thread::sleep_for(s_settle);
        return result;
    }

    // What the receiver returned, and how long after tWoken.
    SReceived Finish(std::future<SReceived>& result, CClock::time_point tWoken, CClock::duration& rElapsed)
    {
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // failure here get() still blocks until the receiver comes back.
        EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the receiver still waits";
        const SReceived received = result.get();
        rElapsed = received.tReturned - tWoken;
        return received;
    }

    int m_iId = -1;
    int32_t m_iHandle = -1;
    std::vector<uint8_t> m_vecFrame;
};

struct SReceiver {
    const char* pszName;
    std::function<int32_t(int32_t, uint8_t*, uint32_t*)> receive;
    int32_t iCancelled;  // the result of a cancelled wait
};

const SReceiver s_receivers[] = {
    {"OSTXFrame_GetVideoFrame",
     [](int32_t h, uint8_t* p, uint32_t* pSize) { return OSTXFrame_GetVideoFrame(h, p, pSize, s_uiLongTimeoutMS); },
     -1},
    {"OSTXFrame_GetVideoFrameUnpacked",
     [](int32_t h, uint8_t* p, uint32_t* pSize) {
         // Zeroed first, so that freeing the buffers after a cancelled wait, which delivered no
         // image, meets null pointers and not stray ones.
         unpacked_images_t images{};
         images.bLowImageRequest = true;
         const int32_t iResult = OSTXFrame_GetVideoFrameUnpacked(h, p, pSize, s_uiLongTimeoutMS, &images, nullptr);
         OSTXFrame_FreeUnpackedBuffers(&images);
         return iResult;
     },
     -1},
    {"OSTXFrame_GetVideoFrameExt",
     [](int32_t h, uint8_t* p, uint32_t* pSize) { return OSTXFrame_GetVideoFrameExt(h, p, pSize); }, 0},
};

}  // namespace

TEST_F(FrameWakeUps, StopOrAbortFromAnotherThreadEndsTheWaitAtOnce)
{
    const std::pair<const char*, int32_t (*)(int32_t)> wakers[] = {{"stop", OSTXFrame_CaptureStop},
                                                                   {"abort", OSTXFrame_CaptureAbort}};
    for (const SReceiver& receiver : s_receivers) {
        for (const auto& [pszWaker, wake] : wakers) {
            SCOPED_TRACE(std::string(receiver.pszName) + ", " + pszWaker);
            // The waker of the round before ended the capture. In the first round this is a second
            // start on top of the one in SetUp, and it must succeed too.
            ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
            auto result =
                StartReceiver([&](uint8_t* p, uint32_t* pSize) { return receiver.receive(m_iHandle, p, pSize); });
            // Taken before the wake call, so the time that stop or abort itself needs counts
            // against the limit.
            const CClock::time_point tWoken = CClock::now();
            EXPECT_EQ(wake(m_iHandle), 0) << "the waiting receiver leaves the camera free";
            CClock::duration elapsed{};
            EXPECT_EQ(Finish(result, tWoken, elapsed).iResult, receiver.iCancelled);
            EXPECT_LT(elapsed, s_wakeUpLimit);
        }
    }
    // The camera takes pictures again.
    ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    // With timeout 0 in the receive below, the frame has to be ready when ProduceFrame returns.
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
    uint32_t uiSize = static_cast<uint32_t>(m_vecFrame.size());
    EXPECT_EQ(OSTXFrame_GetVideoFrame(m_iHandle, m_vecFrame.data(), &uiSize, 0),
              static_cast<int32_t>(m_vecFrame.size()));
}

TEST_F(FrameWakeUps, AFrameThatComesDuringTheWaitIsReceived)
{
    auto result =
        StartReceiver([&](uint8_t* p, uint32_t* pSize) { return OSTXFrame_GetVideoFrameExt(m_iHandle, p, pSize); });
    ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
    CClock::duration elapsed{};
    // Only the result counts here; the clock is read after the frame was produced, so the elapsed
    // time may even be negative.
    EXPECT_EQ(Finish(result, CClock::now(), elapsed).iResult, static_cast<int32_t>(m_vecFrame.size()));
}

TEST_F(FrameWakeUps, ACloseWhileAReceiverWaitsFailsTheReceiverAndFreesNothingUnderIt)
{
    for (const SReceiver& receiver : s_receivers) {
        SCOPED_TRACE(receiver.pszName);
        // The lambda reads m_iHandle through this. The member gets its new handle only after
        // Finish has collected the result, so the two threads do not race for it.
        auto result = StartReceiver([&](uint8_t* p, uint32_t* pSize) { return receiver.receive(m_iHandle, p, pSize); });
        const CClock::time_point tClosed = CClock::now();
        EXPECT_EQ(OSTXCam_Close(m_iHandle), 0);
        CClock::duration elapsed{};
        // A close gives -1 for each receiver, also for OSTXFrame_GetVideoFrameExt, which answers a
        // stop or an abort with 0.
        EXPECT_EQ(Finish(result, tClosed, elapsed).iResult, -1);
        EXPECT_LT(elapsed, s_wakeUpLimit);
        // The next camera for the next receiver.
        m_iHandle = Open(Serial(m_iId));
        ASSERT_GE(m_iHandle, 0);
        ASSERT_EQ(OSTXFrame_CaptureStart(m_iHandle, 1), 0);
    }
}
