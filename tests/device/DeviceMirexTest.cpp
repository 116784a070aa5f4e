// The Mirex device's image transfer time-out against the emulated camera: it
// follows the clocking registers and the read-out, is recomputed by every
// operation that changes them, adds the shutter delays, takes the trigger's
// short margin, and always covers the time the camera takes to read a frame.
#include <cstring>
#include <functional>
#include <memory>

#include "device/CKROCamDeviceFactory.h"
#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

constexpr uint32_t kClock48 = 1u << 29, kClock96 = 2u << 29, kClock24 = 3u << 29;

uint32_t Extra(uint32_t uiUs)
{
    return uiUs << 20;
}

class DeviceMirex : public CEmuDeviceTest {
protected:
    // A full-size camera with these clocking registers, opened through the
    // factory's device class for its product ID.
    CKROCamDevice& OpenCamera(uint32_t uiClocking, const uint32_t (&auiVertical)[4])
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = "MIREX";
        config.bMini = false;
        m_iId = AddCamera(config);
        SetFpga(16, uiClocking);
        for (uint32_t i = 0; i < 4; ++i)
            SetFpga(135 + i, auiVertical[i]);
        m_pDevice = CKROCamDeviceFactory::Create(OSTX_USB_PRODUCT_ID_MIREX);
        device_info_t record = RecordOf(m_iId);
        EXPECT_TRUE(m_pDevice->OpenNewDevice(&record, 0x100));
        return *m_pDevice;
    }
    void SetFpga(uint32_t uiReg, uint32_t uiValue) const
    {
        ASSERT_TRUE(ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, uiReg, uiValue));
    }

    int m_iId = -1;
    std::unique_ptr<CKROCamDevice> m_pDevice;
};

}  // namespace

// 4096 x 4096: all four quadrants read 2048 rows of 2048 columns, one alone
// 4096 of 4096. Row time = extra + vertical counts + (divider + 1) x columns
// / pixel clock; the margin is 10 s without a trigger.
TEST_F(DeviceMirex, TimeOutFollowsTheClockingOfTheReadout)
{
    struct SCase {
        const char* pszName;
        uint32_t uiClocking;
        uint32_t auiVertical[4];
        OSTXSENSREADCFG eConfig;
        uint32_t uiTimeoutMs;
    };
    const SCase cases[] = {
        // 2 + 30 + 10 x 2048 / 48 = 458.67 us a row, 0.9393 s.
        {"48 MHz, all quadrants", kClock48 | Extra(2) | 9, {0x0A0A0A00, 0, 0, 0}, OSTX_SENS_READ_ALL_QUADRANTS, 10939},
        // 2 + 30 + 10 x 4096 / 48 = 885.33 us a row, 3.6263 s.
        {"48 MHz, one quadrant", kClock48 | Extra(2) | 9, {0x0A0A0A00, 0, 0, 0}, OSTX_SENS_READ_QUADRANT_3, 13626},
        // The vertical counts of all four registers add up.
        {"96 MHz",
         kClock96 | Extra(2) | 9,
         {0x0A000000, 0x00000A00, 0x0000000A, 0},
         OSTX_SENS_READ_ALL_QUADRANTS,
         10502},
        {"24 MHz by default", 0, {0, 0, 0, 0}, OSTX_SENS_READ_ALL_QUADRANTS, 10174},
        // Select 3 is 24 MHz as well: 15 + 100 + 4 x 4096 / 24 = 797.67 us a row.
        {"select 3", kClock24 | Extra(15) | 3, {0x19191919, 0, 0, 0}, OSTX_SENS_READ_QUADRANT_1, 13267},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CKROCamDevice& device = OpenCamera(c.uiClocking, c.auiVertical);
        ASSERT_GE(device.SetSensorReadoutConfiguration(c.eConfig), 0);
        EXPECT_EQ(device.GetImagePipeTransferTimeout(), c.uiTimeoutMs);
        ostxemu::RemoveAllCameras();
    }
}

// The time-out is computed at open and again on every change of the mode, the
// read-out, the shutter delays and the trigger, from what the camera then holds.
TEST_F(DeviceMirex, TimeOutIsRecomputedByEveryChangeThatMovesIt)
{
    CKROCamDevice& device = OpenCamera(Extra(2) | 9, {0x0A0A0A00, 0, 0, 0});
    // 24 MHz: 2 + 30 + 10 x 2048 / 24 = 885.33 us a row, 1.8132 s.
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 11813u);
    struct SStep {
        const char* pszChange;
        std::function<int32_t()> change;
        uint32_t uiTimeoutMs;
    };
    ext_trigger_info_t triggerOn{OSTX_TRIGGER_TYPE_0, false, true};
    ext_trigger_info_t triggerOff{OSTX_TRIGGER_TYPE_0, false, false};
    const SStep steps[] = {
        // Mode 1 switches the pixel clock to 48 MHz.
        {"mode 1", [&] { return device.SetMode(1); }, 10939},
        {"read-out 2", [&] { return device.SetSensorReadoutConfiguration(OSTX_SENS_READ_QUADRANT_2); }, 13626},
        {"read-out 15", [&] { return device.SetSensorReadoutConfiguration(OSTX_SENS_READ_ALL_QUADRANTS); }, 10939},
        // Delays in milliseconds: the opening always, the closing when positive.
        {"shutter 1500, 250", [&] { return device.SetShutterDelays(1500, 250); }, 12689},
        {"shutter 1500, -250", [&] { return device.SetShutterDelays(1500, -250); }, 12439},
        {"shutter off", [&] { return device.SetShutterDelays(0, 0); }, 10939},
        // A triggered receive waits a second beyond the read-out.
        {"trigger on", [&] { return device.SetExternalTriggerEnable(1, &triggerOn); }, 1939},
        {"trigger off", [&] { return device.SetExternalTriggerEnable(1, &triggerOff); }, 10939},
    };
    for (const SStep& step : steps) {
        SCOPED_TRACE(step.pszChange);
        ASSERT_GE(step.change(), 0);
        EXPECT_EQ(device.GetImagePipeTransferTimeout(), step.uiTimeoutMs);
    }
    // What the camera holds when the time-out is refreshed.
    SetFpga(16, kClock96 | Extra(2) | 9);
    ASSERT_EQ(device.UpdateImagePipeTransferTimeout(), 0);
    EXPECT_EQ(device.GetImagePipeTransferTimeout(), 10502u);
}

// The camera's own read-out of a frame, in camera time, never outlasts what
// the device waits for beyond its margin.
TEST_F(DeviceMirex, CameraReadoutFitsInTheTimeOut)
{
    struct SCase {
        const char* pszName;
        OSTXSENSREADCFG eConfig;
        uint32_t uiRowOffset, uiRows;
        uint64_t uiReadoutNs;  // the camera's, from the rows it reads
    };
    const SCase cases[] = {
        // 2048 rows of 458666 ns: the whole quadrant, the time-out's own figure.
        {"all quadrants", OSTX_SENS_READ_ALL_QUADRANTS, 0, 4096, 2048ull * 458666},
        // 20 rows of 885333 ns.
        {"one quadrant, 20 rows", OSTX_SENS_READ_QUADRANT_4, 1000, 20, 20ull * 885333},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CKROCamDevice& device = OpenCamera(kClock48 | Extra(2) | 9, {0x0A0A0A00, 0, 0, 0});
        ostxemu::SetManualTime(true);
        ASSERT_GE(device.SetSensorReadoutConfiguration(c.eConfig), 0);
        ASSERT_GE(device.SetImageArea(0, c.uiRowOffset, 4096, c.uiRows), 0);
        const uint64_t uiExposureNs = uint64_t{Fpga(m_iId, 15)} * 10000;
        const uint64_t uiStartNs = ostxemu::GetCameraTime(m_iId).value_or(0);
        ASSERT_GE(device.ImageCaptureStart(1), 0);
        ASSERT_TRUE(ostxemu::ProduceFrame(m_iId));
        const uint64_t uiReadoutNs = ostxemu::GetCameraTime(m_iId).value_or(0) - uiStartNs - uiExposureNs;
        EXPECT_EQ(uiReadoutNs, c.uiReadoutNs);
        // The device's figure is cut to whole milliseconds.
        const uint64_t uiWaitNs = (uint64_t{device.GetImagePipeTransferTimeout()} - 10000 + 1) * 1000000;
        EXPECT_LT(uiReadoutNs, uiWaitNs);
        ostxemu::RemoveAllCameras();
    }
}
