// CEmuCameraTest: tests through the OSTX entry points on emulated cameras.
// Every handle a test opened is closed after it. The program links libostrix,
// or ostrix_internal for a white-box test.
#pragma once

#include <string>
#include <vector>

#include "tests/support/CEmuBusTest.h"

namespace ostxtest {

class CEmuCameraTest : public CEmuBusTest {
protected:
    void TearDown() override;

    // Adds a small camera; returns the serial number it is listed under.
    std::string Connect(const std::string& strProfile, const std::string& strSerial = "");
    std::vector<device_info_t> List(uint32_t uiCapacity = 16);
    // The listed record of the camera with this serial number (a failure if absent).
    device_info_t Listed(const std::string& strSerial);
    // Opens through the API; the handle is closed at the end of the test.
    int32_t Open(const std::string& strSerial);
    int32_t Open(device_info_t info);

    std::vector<int32_t> m_vecOpenedHandles;
};

// The connection a test of a fixture run over both connections uses: a USB
// camera, or the same camera behind a fibre host adapter.
class CBothConnections : public testing::WithParamInterface<OSTXCONNECTION> {
protected:
    virtual ~CBothConnections() = default;
    virtual OSTXCONNECTION Connection() const { return GetParam(); }
    bool OnFibre() const { return Connection() == OSTX_CONNECTION_FIBRE; }
    // The result of a call that ends on a register read: over fibre the
    // number of dwords the answer took, over USB 0.
    int32_t ReadDone() const { return OnFibre() ? 1 : 0; }
    // Success of a call that may end on an answer of any length: 0 over USB,
    // over fibre 0 or the dwords of the last answer.
    testing::AssertionResult Done(int32_t iResult) const
    {
        if (OnFibre() ? iResult >= 0 : iResult == 0)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "result " << iResult;
    }
};

std::string ConnectionName(const testing::TestParamInfo<OSTXCONNECTION>& info);

#define OSTX_TEST_BOTH_CONNECTIONS(Fixture)                                                                            \
    INSTANTIATE_TEST_SUITE_P(BothConnections, Fixture, testing::Values(OSTX_CONNECTION_USB, OSTX_CONNECTION_FIBRE),    \
                             ostxtest::ConnectionName)

}  // namespace ostxtest
