// Fixture for tests through the OSTX entry points against emulated cameras: a
// fresh emulated bus per test, and every handle a test opened is closed after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/control/EmuControl.h"
#include "ostrix.h"

class CEmuCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a small emulated camera; returns its serial number.
    std::string AddCamera(const std::string& strProfile, const std::string& strSerial = "");
    // The listed record of the camera with this serial number (fails the test if absent).
    device_info_t Listed(const std::string& strSerial);
    // Opens the camera with this serial number through the API; the handle is
    // closed at the end of the test if the test does not close it.
    int32_t Open(const std::string& strSerial);
    int32_t Open(device_info_t info);
    std::vector<device_info_t> List(uint32_t uiCapacity = 16);

    std::vector<int32_t> m_openedHandles;
};

std::string Narrow(const wchar_t* pText);
void SetWide(wchar_t* pField, size_t uiChars, const std::string& strText);
