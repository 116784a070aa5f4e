// Shared fixture of the end-to-end device tests: a clean emulated bus per test,
// cameras added by profile, and the camera's command traffic as the wire saw it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection/usb/CLibUSBInterface.h"
#include "device/CKROCamDevice.h"
#include "emu/control/EmuControl.h"

using Bytes = std::vector<uint8_t>;

class EmuBusTest : public ::testing::Test {
protected:
    void SetUp() override { ostxemu::RemoveAllCameras(); }
    void TearDown() override { ostxemu::RemoveAllCameras(); }

    static int AddCamera(const std::string& strProfile, const std::string& strSerial = "")
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        config.strSerialNumber = strSerial;
        return AddCamera(config);
    }

    static int AddCamera(const ostxemu::EmuCameraConfig& config)
    {
        const int iId = ostxemu::AddCamera(config);
        EXPECT_GE(iId, 0) << config.strProfile;
        return iId;
    }

    // The listing record of a camera, as the connection reports it.
    static device_info_t RecordOf(int iId)
    {
        device_info_t record{};
        const auto info = ostxemu::GetCameraInfo(iId);
        EXPECT_TRUE(info.has_value());
        for (size_t i = 0; info && i < info->strFriendlyName.size(); ++i)
            record.szFriendlyName[i] = static_cast<wchar_t>(info->strFriendlyName[i]);
        for (size_t i = 0; info && i < info->strSerialNumber.size(); ++i)
            record.szSerialNumber[i] = static_cast<wchar_t>(info->strSerialNumber[i]);
        record.eConnType = OSTX_CONNECTION_USB;
        return record;
    }

    // A device opened on camera iId; null (with a failed expectation) if the
    // open fails.
    static std::unique_ptr<CKROCamDevice> Open(int iId)
    {
        auto pDevice = std::make_unique<CKROCamDevice>();
        device_info_t record = RecordOf(iId);
        EXPECT_TRUE(pDevice->OpenNewDevice(&record, 0x100));
        return pDevice;
    }

    static std::vector<Bytes> Commands(int iId)
    {
        std::vector<Bytes> commands;
        for (const auto& entry : ostxemu::GetCommands(iId))
            commands.push_back(entry.vecData);
        return commands;
    }

    static size_t CountCommand(int iId, const Bytes& prefix)
    {
        size_t uiCount = 0;
        for (const auto& cmd : Commands(iId))
            if (cmd.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), cmd.begin()))
                ++uiCount;
        return uiCount;
    }

    static uint32_t Fpga(int iId, uint32_t uiReg)
    {
        return ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FPGA, uiReg).value_or(0xDEADBEEF);
    }

    static CLibUSBInterface* Usb(CKROCamDevice& device)
    {
        return static_cast<CLibUSBInterface*>(device.GetConnection());
    }
};
