// CEmuBusTest: the base of every fixture that runs against emulated cameras.
// Each test starts and ends with an empty emulated bus (no cameras, faults or
// traffic); the test adds the cameras it needs and reads back what the
// cameras saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/adapter/EmuAdapterControl.h"
#include "emu/control/EmuControl.h"
#include "ostrix.h"
#include "tests/support/WireBytes.h"

namespace ostxtest {

class CEmuBusTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a camera of the profile (small sensor unless bMini is false);
    // returns its emulator id, with a failed expectation if it cannot be added.
    static int AddCamera(const std::string& strProfile, const std::string& strSerial = "", bool bMini = true);
    static int AddCamera(const ostxemu::EmuCameraConfig& config);
    // The camera on the fibre of a new emulated host adapter (the next free
    // node index); returns the adapter's id, which the camera functions take.
    static int AddFibreCamera(const ostxemu::EmuCameraConfig& config, bool bNewAdapter = true);
    // A camera on the connection named: USB, or behind a new adapter.
    static int AddCamera(OSTXCONNECTION eConnection, const ostxemu::EmuCameraConfig& config);
    static int AddCamera(OSTXCONNECTION eConnection, const std::string& strProfile);

    static std::string Serial(int iId);
    // The listing record of a USB camera, as the connection reports it.
    static device_info_t RecordOf(int iId);

    // The commands the camera received, in order, and how many start with prefix.
    static std::vector<Bytes> Commands(int iId);
    static size_t CountCommand(int iId, const Bytes& prefix);
    // An FPGA register as the camera holds it (0xDEADBEEF if there is none).
    static uint32_t Fpga(int iId, uint32_t uiReg);
    // Makes the camera (every camera for -1) never answer commands starting with prefix.
    static void DropResponsesTo(const Bytes& prefix, int iId = -1);
};

}  // namespace ostxtest
