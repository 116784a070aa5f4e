// The end-to-end USB cases as one table, run by two programs: one whose libusb is the
// emulator's provider, and one linked with the real libusb that finds the same emulated
// cameras at the kernel's usbfs interface (umockdev). A case drives the device and
// connection classes and compares what they got with what the camera holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/CKROCamDevice.h"
#include "emu/control/EmuControl.h"

// Makes a change of the emulated bus visible to the host; each program defines it.
void SettleBus();

struct UsbCase;

class CUsbTransportTest : public ::testing::TestWithParam<UsbCase> {
public:
    void SetUp() override;
    void TearDown() override;

    int AddCamera(ostxemu::EmuCameraConfig config);
    int AddCamera(const std::string& strSerial);
    static device_info_t RecordOf(int iId);
    // A device opened on camera iId; the open must succeed.
    static std::unique_ptr<CKROCamDevice> Open(int iId);
};

struct UsbCase {
    const char* szName;
    void (*pRun)(CUsbTransportTest& test);
};
void PrintTo(const UsbCase& usbCase, std::ostream* pStream);

// Runs the table under the program's own name for its transport.
#define OSTX_USB_CASES(TRANSPORT)                                                                                      \
    TEST_P(CUsbTransportTest, Case)                                                                                    \
    {                                                                                                                  \
        GetParam().pRun(*this);                                                                                        \
    }                                                                                                                  \
    INSTANTIATE_TEST_SUITE_P(TRANSPORT, CUsbTransportTest, ::testing::ValuesIn(UsbCaseTable()),                        \
                             [](const auto& info) { return std::string(info.param.szName); })

const std::vector<UsbCase>& UsbCaseTable();
