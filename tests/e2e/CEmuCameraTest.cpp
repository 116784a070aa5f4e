/*
 * Turns a serial number into an open handle: Open looks the serial up through Listed, which
 * searches the records List takes from the API, and passes a copy of the record on. Handles from
 * successful opens collect in m_openedHandles, which TearDown closes before it removes the
 * cameras. The two free functions convert between wide fields and std::string, one character at a
 * time.
 */
#include "tests/e2e/CEmuCameraTest.h"

#include <cwchar>

void CEmuCameraTest::SetUp()
{
    ostxemu::RemoveAllCameras();
}

void CEmuCameraTest::TearDown()
{
    for (int32_t iHandle : m_openedHandles)
        OSTXCam_Close(iHandle);
    ostxemu::RemoveAllCameras();
}

std::string CEmuCameraTest::AddCamera(const std::string& strProfile, const std::string& strSerial)
{
    ostxemu::EmuCameraConfig config;
    config.strProfile = strProfile;
    config.bMini = true;
    config.strSerialNumber = strSerial;
    const int iId = ostxemu::AddCamera(config);
    EXPECT_GE(iId, 0) << strProfile;
    const auto info = ostxemu::GetCameraInfo(iId);
    return info ? info->strSerialNumber : std::string();
}

std::vector<device_info_t> CEmuCameraTest::List(uint32_t uiCapacity)
{
    std::vector<device_info_t> list(uiCapacity);
    uint32_t uiCount = uiCapacity;
    const int32_t iFound = OSTXCam_GetCameraList(list.data(), &uiCount);
    EXPECT_GE(iFound, 0);
    EXPECT_EQ(static_cast<uint32_t>(iFound), uiCount);
    list.resize(iFound < 0 ? 0 : uiCount);
    return list;
}

device_info_t CEmuCameraTest::Listed(const std::string& strSerial)
{
    // The extra slot keeps the capacity above zero when no camera is emulated.
    for (const device_info_t& info : List(ostxemu::ListCameras().size() + 1))
        if (Narrow(info.szSerialNumber) == strSerial)
            return info;
    ADD_FAILURE() << "camera " << strSerial << " is not listed";
    return device_info_t{};
}

int32_t CEmuCameraTest::Open(device_info_t info)
{
    // Shows a call that fails without writing the handle, as the output must equal the result.
    int32_t iHandle = 0x5A5A;
    const int32_t iResult = OSTXCam_Open(&info, &iHandle);
    EXPECT_EQ(iResult, iHandle);
    if (iResult >= 0)
        m_openedHandles.push_back(iResult);
    return iResult;
}

int32_t CEmuCameraTest::Open(const std::string& strSerial)
{
    return Open(Listed(strSerial));
}

std::string Narrow(const wchar_t* pText)
{
    std::string strOut;
    for (; *pText; ++pText)
        strOut += static_cast<char>(*pText);
    return strOut;
}

void SetWide(wchar_t* pField, size_t uiChars, const std::string& strText)
{
    std::wmemset(pField, 0, uiChars);
    // Stops one short of uiChars, so a terminator stays: with 4, "ABCDE" becomes "ABC".
    for (size_t i = 0; i < strText.size() && i + 1 < uiChars; ++i)
        pField[i] = static_cast<unsigned char>(strText[i]);
}
