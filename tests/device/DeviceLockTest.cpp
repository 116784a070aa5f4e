// The device's locks under several threads: one command-response exchange at
// a time, image reads beside command traffic, and a reopen while others work.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

// These tests share one opened device between threads and look for the damage missing locks would
// do: an answer delivered to the wrong caller, a command held up by an image read, or a device
// left unusable by a reopen. Worker threads count their results in atomics, and the test thread
// judges the totals after joining them. Values are planted in the emulator's registers first, so
// that a swapped answer can be told from the right one.
class DeviceLocks : public CEmuDeviceTest {};

TEST_F(DeviceLocks, EveryThreadReadsItsOwnRegister)
{
    const int iId = AddCamera("GSENSE2020", "THREADS");
    auto pDevice = Open(iId);
    constexpr uint32_t kThreads = 4;
    constexpr int kReads = 40;
    // Registers 50 to 53 hold 0x1000 to 0x1003, so an answer meant for another thread shows up as
    // a wrong value.
    for (uint32_t t = 0; t < kThreads; ++t)
        ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 50 + t, 0x1000 + t);
    std::atomic<int> iWrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                uint32_t uiValue = 0;
                if (pDevice->ReadFpgaReg(50 + t, &uiValue) < 0 || uiValue != 0x1000 + t)
                    ++iWrong;
            }
        });
    }
    // Mixes read-modify-write pairs into the reads. No other thread writes register 60, so its low
    // byte must end at the last value, 39.
    threads.emplace_back([&] {
        for (int i = 0; i < kReads; ++i)
            pDevice->RMWFpgaReg(60, static_cast<uint32_t>(i), 0xFF);
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(iWrong.load(), 0);
    EXPECT_EQ(Fpga(iId, 60) & 0xFF, static_cast<uint32_t>(kReads - 1));
}

TEST_F(DeviceLocks, CommandsGoOnWhileAnImageReadWaits)
{
    const int iId = AddCamera("GSENSE2020", "IMAGEWAIT");
    auto pDevice = Open(iId);
    // Makes the image read wait 1500 ms, long enough to be told from a command that is merely
    // slow.
    Usb(*pDevice)->SetImagePipeTransferTimeout(1500);
    std::atomic<bool> bReceiving{false};
    std::thread receiver([&] {
        std::vector<uint8_t> buf(4096);
        uint32_t uiLength = static_cast<uint32_t>(buf.size());
        bReceiving = true;
        pDevice->RecvImageData(buf.data(), &uiLength);  // no frame: waits for its time-out
    });
    while (!bReceiving)
        std::this_thread::yield();
    // The flag is raised just before RecvImageData is called, so this pause gives the receiver
    // time to be inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    uint32_t uiValue = 0;
    EXPECT_GE(pDevice->ReadFpgaReg(0, &uiValue), 0);
    // About 1400 ms of the image read's wait remain at the start, so a command that had to wait
    // for it would exceed this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    receiver.join();
}

TEST_F(DeviceLocks, ReopenWhileAnotherThreadUsesTheDevice)
{
    const int iId = AddCamera("GSENSE2020", "REOPEN-T");
    auto pDevice = Open(iId);
    std::atomic<bool> bStop{false};
    std::atomic<int> iGood{0};
    // Reads may fail while the device is being reopened and are simply not counted; what matters
    // is that some succeed and that nothing hangs.
    std::thread reader([&] {
        while (!bStop) {
            uint32_t uiValue = 0;
            if (pDevice->ReadFpgaReg(0, &uiValue) >= 0)
                ++iGood;
        }
    });
    device_info_t record = RecordOf(iId);
    // Opens the same object again without closing it first, while the reader keeps calling into
    // it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pDevice->OpenNewDevice(&record, 0x100 + i));
    bStop = true;
    reader.join();
    EXPECT_GT(iGood.load(), 0);
    uint32_t uiValue = 0;
    // The device must still answer after the last reopen, whatever the reader met in between.
    EXPECT_GE(pDevice->ReadFpgaReg(0, &uiValue), 0);
}

// The back-side-illuminated flag is read on behalf of the stacker after the
// frame size, from a thread of its own: its register read must not take
// another thread's answer, nor give it its own.
TEST_F(DeviceLocks, BackSideIlluminatedFlagIsReadUnderTheCommandLock)
{
    const int iId = AddCamera("GSENSE2020BSI", "BSI-T");
    auto pDevice = Open(iId);
    constexpr uint32_t kOther = 0x1234;  // bit 29 clear
    ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 50, kOther);
    constexpr int kReads = 200;
    std::atomic<int> iWrongFlag{0};
    std::atomic<int> iWrongValue{0};
    // Swapped answers show on both sides: the flag read would see 0x1234 with bit 29 clear and
    // report false, and the read of register 50 would get something other than 0x1234.
    std::thread stacker([&] {
        for (int i = 0; i < kReads; ++i) {
            bool bBsi = false;
            if (pDevice->IsBackSideIlluminated(&bBsi) < 0 || !bBsi)
                ++iWrongFlag;
        }
    });
    for (int i = 0; i < kReads; ++i) {
        uint32_t uiValue = 0;
        if (pDevice->ReadFpgaReg(50, &uiValue) < 0 || uiValue != kOther)
            ++iWrongValue;
    }
    stacker.join();
    EXPECT_EQ(iWrongFlag.load(), 0);
    EXPECT_EQ(iWrongValue.load(), 0);
}
