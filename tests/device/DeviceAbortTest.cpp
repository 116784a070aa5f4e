// A receiver waits for a frame on the connection's wait object without
// holding the camera; stopping, aborting or closing the camera from another
// thread wakes it, and the object outlives the camera for it.
#include <functional>
#include <future>
#include <thread>

#include "common/IOSWaitObject.h"
#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

// Long enough that a wait that was not woken cannot pass for one that was.
constexpr uint32_t kReceiverWaitMs = 60000;

}  // namespace

class DeviceAbort : public CEmuDeviceTest {
protected:
    void SetUp() override
    {
        CEmuDeviceTest::SetUp();
        m_iId = AddCamera("GSENSE2020");
        m_pDevice = Open(m_iId);
    }

    // Starts a receiver waiting on the device's wait object, runs wake on
    // this thread once it waits, and returns how the receiver woke.
    IOSWaitObject::EIOSWAIT WaitAndWake(const std::function<void()>& wake)
    {
        std::shared_ptr<IOSWaitObject> pWait = m_pDevice->GetWaitObject();
        EXPECT_TRUE(pWait);
        if (!pWait)
            return IOSWaitObject::IOS_WAIT_ERROR;
        std::promise<void> waiting;
        std::future<IOSWaitObject::EIOSWAIT> woke =
            std::async(std::launch::async, [&waiting, pWait = std::move(pWait)]() {
                pWait->Reset();
                waiting.set_value();
                return pWait->Wait(kReceiverWaitMs);
            });
        waiting.get_future().wait();
        wake();
        return woke.get();
    }

    int m_iId = -1;
    std::unique_ptr<CKROCamDevice> m_pDevice;
};

TEST_F(DeviceAbort, AbortFromAnotherThreadWakesTheReceiverAsCancelled)
{
    ASSERT_GE(m_pDevice->ImageCaptureStart(0), 0);
    EXPECT_EQ(WaitAndWake([&] { EXPECT_GE(m_pDevice->ImageCaptureAbort(), 0); }), IOSWaitObject::IOS_WAIT_CANCELLED);
    EXPECT_EQ(Fpga(m_iId, 9) & 0x3, 0u);  // run and trigger off after the reset
}

TEST_F(DeviceAbort, EndFromAnotherThreadWakesTheReceiverAsEnded)
{
    ASSERT_GE(m_pDevice->ImageCaptureStart(0), 0);
    EXPECT_EQ(WaitAndWake([&] { EXPECT_GE(m_pDevice->ImageCaptureEnd(), 0); }), IOSWaitObject::IOS_WAIT_ENDED);
}

// The receiver keeps its reference: the camera's close wakes it and frees
// nothing it still uses.
TEST_F(DeviceAbort, ClosingTheCameraWakesTheReceiverAndKeepsItsWaitObject)
{
    EXPECT_EQ(WaitAndWake([&] { m_pDevice.reset(); }), IOSWaitObject::IOS_WAIT_CANCELLED);
}

TEST_F(DeviceAbort, ReopeningWakesAReceiverOfTheOldConnection)
{
    EXPECT_EQ(WaitAndWake([&] {
                  device_info_t record = RecordOf(m_iId);
                  EXPECT_TRUE(m_pDevice->OpenNewDevice(&record, 0x100));
              }),
              IOSWaitObject::IOS_WAIT_CANCELLED);
}
