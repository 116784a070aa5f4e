#include "tests/support/CEmuCameraTest.h"

#include "tests/support/WideText.h"

namespace ostxtest {

void CEmuCameraTest::TearDown()
{
    for (int32_t iHandle : m_vecOpenedHandles)
        OSTXCam_Close(iHandle);
    CEmuBusTest::TearDown();
}

std::string CEmuCameraTest::Connect(const std::string& strProfile, const std::string& strSerial)
{
    const int iId = AddCamera(strProfile, strSerial);
    return iId < 0 ? std::string() : Serial(iId);
}

std::vector<device_info_t> CEmuCameraTest::List(uint32_t uiCapacity)
{
    std::vector<device_info_t> vecList(uiCapacity);
    uint32_t uiCount = uiCapacity;
    const int32_t iFound = OSTXCam_GetCameraList(vecList.data(), &uiCount);
    EXPECT_GE(iFound, 0);
    EXPECT_EQ(static_cast<uint32_t>(iFound), uiCount);
    // A negative result is an error, so the list is emptied whatever the count says.
    vecList.resize(iFound < 0 ? 0 : uiCount);
    return vecList;
}

device_info_t CEmuCameraTest::Listed(const std::string& strSerial)
{
    for (const device_info_t& info : List(ostxemu::ListCameras().size() + ostxemu::ListAdapters().size() + 1))
        if (Narrow(info.szSerialNumber) == strSerial)
            return info;
    ADD_FAILURE() << "camera " << strSerial << " is not listed";
    return device_info_t{};
}

int32_t CEmuCameraTest::Open(device_info_t info)
{
    // A start value that no failing call returns, so a handle left unwritten shows in the
    // comparison below.
    int32_t iHandle = 0x5A5A;
    const int32_t iResult = OSTXCam_Open(&info, &iHandle);
    EXPECT_EQ(iResult, iHandle);
    if (iResult >= 0)
        m_vecOpenedHandles.push_back(iResult);
    return iResult;
}

int32_t CEmuCameraTest::Open(const std::string& strSerial)
{
    return Open(Listed(strSerial));
}

std::string ConnectionName(const testing::TestParamInfo<OSTXCONNECTION>& info)
{
    return info.param == OSTX_CONNECTION_FIBRE ? "Fibre" : "Usb";
}

}  // namespace ostxtest
