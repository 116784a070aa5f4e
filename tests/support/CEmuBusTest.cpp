#include "tests/support/CEmuBusTest.h"

#include <algorithm>

#include "tests/support/WideText.h"

namespace ostxtest {

void CEmuBusTest::SetUp()
{
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
}

void CEmuBusTest::TearDown()
{
    ostxemu::RemoveAllAdapters();
    ostxemu::RemoveAllCameras();
}

int CEmuBusTest::AddCamera(const std::string& strProfile, const std::string& strSerial, bool bMini)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    config.strSerialNumber = strSerial;
    config.bMini = bMini;
    return AddCamera(config);
}

int CEmuBusTest::AddCamera(const ostxemu::EmuCameraConfig& config)
{
    const int iId = ostxemu::AddCamera(config);
    EXPECT_GE(iId, 0) << config.strProfile;
    return iId;
}

int CEmuBusTest::AddFibreCamera(const ostxemu::EmuCameraConfig& config, bool bNewAdapter)
{
    ostxemu::EmuAdapterConfig adapter;
    adapter.uIndex = static_cast<uint32_t>(ostxemu::ListAdapters().size());
    adapter.bNewGeneration = bNewAdapter;
    adapter.uQsfpReadyMs = 2;
    adapter.oCamera = config;
    const int iId = ostxemu::AddAdapter(adapter);
    EXPECT_GE(iId, 0) << config.strProfile << " behind an adapter";
    return iId;
}

int CEmuBusTest::AddCamera(OSTXCONNECTION eConnection, const ostxemu::EmuCameraConfig& config)
{
    return eConnection == OSTX_CONNECTION_FIBRE ? AddFibreCamera(config) : AddCamera(config);
}

int CEmuBusTest::AddCamera(OSTXCONNECTION eConnection, const std::string& strProfile)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    return AddCamera(eConnection, config);
}

std::string CEmuBusTest::Serial(int iId)
{
    const auto info = ostxemu::GetCameraInfo(iId);
    EXPECT_TRUE(info.has_value()) << "camera " << iId;
    return info ? info->strSerialNumber : std::string();
}

device_info_t CEmuBusTest::RecordOf(int iId)
{
    // Zeroed first, so the fields not set here, and both texts for an unknown id, stay zero.
    device_info_t record{};
    const auto info = ostxemu::GetCameraInfo(iId);
    EXPECT_TRUE(info.has_value()) << "camera " << iId;
    if (info) {
        SetWide(record.szFriendlyName, std::size(record.szFriendlyName), info->strFriendlyName);
        SetWide(record.szSerialNumber, std::size(record.szSerialNumber), info->strSerialNumber);
    }
    record.eConnType = OSTX_CONNECTION_USB;
    return record;
}

std::vector<Bytes> CEmuBusTest::Commands(int iId)
{
    std::vector<Bytes> vecCommands;
    for (const auto& entry : ostxemu::GetCommands(iId))
        vecCommands.push_back(entry.vecData);
    return vecCommands;
}

size_t CEmuBusTest::CountCommand(int iId, const Bytes& prefix)
{
    const std::vector<Bytes> vecCommands = Commands(iId);
    return std::count_if(vecCommands.begin(), vecCommands.end(), [&](const Bytes& command) {
        // The size test comes first because std::equal would read past a shorter command. An empty
        // prefix matches every command.
        return command.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), command.begin());
    });
}

uint32_t CEmuBusTest::Fpga(int iId, uint32_t uiReg)
{
    // A register that really holds 0xDEADBEEF looks the same as an absent one.
    return ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FPGA, uiReg).value_or(0xDEADBEEF);
}

void CEmuBusTest::DropResponsesTo(const Bytes& prefix, int iId)
{
    ostxemu::EmuFault fault;
    fault.eKind = ostxemu::EEmuFault::DropResponse;
    fault.iCamera = iId;
    fault.vecCommand = prefix;
    fault.iCount = -1;
    ostxemu::AddFault(fault);
}

}  // namespace ostxtest
