/*
 * Checks the wrapper that entry points run through, with in-memory fakes for the device list and
 * the registers. A call passes CEntryPoint::Run and the argument checks, then OnCamera reserves a
 * camera by handle, runs the operation and releases the camera, so that results, refusals and
 * exceptions all reach the caller as a return code. The register tests run GetField and SetField
 * on two maps and count the writes, which shows that a refused value never reaches a register. Two
 * tests call real exported functions, one of them while memory allocation fails.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "api/CEntryPoint.h"
#include "tests/api/AllocFailure.h"
#include "tests/api/ApiLog.h"

namespace {

// Stands in for the device list: a few cameras under fixed handles, and a
// record of every reservation.
struct FakeCamera {
    int32_t iHandle;
    int iCalls = 0;
    bool bReserved = false;
};

class FakeLookup : public IDeviceLookup<FakeCamera> {
public:
    // Returns null both for an unknown handle and for a camera already reserved, so the caller
    // can't tell the two apart.
    FakeCamera* Reserve(int32_t iHandle) override
    {
        // Counted before the search, so failed attempts count too; a count of zero proves that the
        // lookup was not reached.
        ++m_iReserves;
        for (FakeCamera& cam : m_cameras)
            if (cam.iHandle == iHandle && !cam.bReserved) {
                cam.bReserved = true;
                return &cam;
            }
        return nullptr;
    }
    void Release(FakeCamera* pCamera) override
    {
        ++m_iReleases;
        // A release without a reservation, or a second one, fails the test at this point.
        EXPECT_TRUE(pCamera->bReserved);
        pCamera->bReserved = false;
    }

    // Tests address these by position: index 0 is handle 0x105, index 1 is 0x201.
    std::vector<FakeCamera> m_cameras{{0x105}, {0x201}};
    int m_iReserves = 0;
    int m_iReleases = 0;
};

// What a camera entry point looks like: checks, then the camera step.
int32_t EntryPoint(FakeLookup& lookup, int32_t iHandle, const int* pArg, std::function<int32_t(FakeCamera&)> op)
{
    return CEntryPoint::Run("OSTXTest_EntryPoint", [&]() -> int32_t {
        if (pArg == nullptr)
            return -1;
        return CEntryPoint::OnCamera("OSTXTest_EntryPoint", iHandle, lookup, op);
    });
}

}  // namespace

TEST(EntryPoint, CallsTheReservedCameraAndReleasesIt)
{
    FakeLookup lookup;
    const int arg = 1;
    EXPECT_EQ(EntryPoint(lookup, 0x201, &arg,
                         [](FakeCamera& cam) {
                             EXPECT_TRUE(cam.bReserved) << "the operation runs under the reservation";
                             ++cam.iCalls;
                             return -7;  // a lower layer's code passes through unchanged
                         }),
              -7);
    EXPECT_EQ(lookup.m_cameras[1].iCalls, 1);
    EXPECT_EQ(lookup.m_iReleases, 1);
    EXPECT_FALSE(lookup.m_cameras[1].bReserved);
}

TEST(EntryPoint, FailedCheckOrLookupGivesMinusOneWithoutCall)
{
    FakeLookup lookup;
    const int arg = 1;
    // Returns the new call count, which is positive, so a -1 below can't come from the operation.
    auto op = [](FakeCamera& cam) { return ++cam.iCalls; };
    EXPECT_EQ(EntryPoint(lookup, 0x201, nullptr, op), -1);
    EXPECT_EQ(lookup.m_iReserves, 0) << "checks come before the lookup";
    EXPECT_EQ(EntryPoint(lookup, 0x301, &arg, op), -1);  // no such camera
    lookup.m_cameras[0].bReserved = true;                // busy in another call
    EXPECT_EQ(EntryPoint(lookup, 0x105, &arg, op), -1);
    EXPECT_EQ(lookup.m_cameras[0].iCalls + lookup.m_cameras[1].iCalls, 0);
    // A failed reservation must not be followed by a release, which would free the camera held by
    // the other call.
    EXPECT_EQ(lookup.m_iReleases, 0);
}

TEST(EntryPoint, EveryExceptionBecomesMinusOneAndTheCameraIsReleased)
{
    // The int is not derived from std::exception, so it gets through only if the wrapper also has
    // a handler for arbitrary types.
    const std::vector<std::function<int32_t(FakeCamera&)>> throwers = {
        [](FakeCamera&) -> int32_t { throw std::bad_alloc(); },
        [](FakeCamera&) -> int32_t {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        },
        [](FakeCamera&) -> int32_t { throw std::runtime_error("device failed"); },
        [](FakeCamera&) -> int32_t { throw 42; },
        // A real allocation failing deep inside the operation.
        [](FakeCamera& cam) -> int32_t {
            // A local object, so stack unwinding ends the simulated failure before the wrapper's
            // result is checked.
            ostxtest::AllocFailure failing;
            std::vector<int> buffer(1 << 20);
            return cam.iCalls + static_cast<int32_t>(buffer.size());
        },
    };
    const int arg = 1;
    for (size_t i = 0; i < throwers.size(); ++i) {
        // A new lookup for each round, so the release count starts at zero and the camera is free.
        FakeLookup lookup;
        EXPECT_EQ(EntryPoint(lookup, 0x105, &arg, throwers[i]), -1) << i;
        EXPECT_EQ(lookup.m_iReleases, 1) << i;
        EXPECT_FALSE(lookup.m_cameras[0].bReserved) << i;
    }
}

TEST(EntryPoint, TraceLinesAroundTheCall)
{
    ASSERT_EQ(OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE), 0);
    FakeLookup lookup;
    const int arg = 1;
    EntryPoint(lookup, 0x201, &arg, [](FakeCamera&) { return 3; });
    // The unknown handle still gets its ENTERED and LEAVING lines, the latter with -1: tracing
    // surrounds the lookup as well as the operation.
    EntryPoint(lookup, 0x7777, &arg, [](FakeCamera&) { return 3; });
    EntryPoint(lookup, 0x201, &arg, [](FakeCamera&) -> int32_t { throw std::runtime_error("boom"); });
    const std::string text = ostxtest::CurrentLogText();
    for (const char* line : {", TRACE, OSTXTest_EntryPoint: ENTERED: iHandle= 0x201\n",
                             ", TRACE, OSTXTest_EntryPoint: LEAVING: iResult= 3\n",
                             ", TRACE, OSTXTest_EntryPoint: ENTERED: iHandle= 0x7777\n",
                             ", TRACE, OSTXTest_EntryPoint: LEAVING: iResult= -1\n",
                             ", ERROR, OSTXTest_EntryPoint: Program Exception occurred: boom\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(EntryPoint, AllocationFailureInsideARealEntryPoint)
{
    // Refusing an over-long log path builds a report text; with memory gone
    // that throws inside the library, and the caller still just gets -1.
    const std::wstring longPath(CLog::kPathSize, L'x');
    int32_t iResult;
    {
        // The long path is built before this scope and the result checked after it, so that only
        // the library call runs with failing allocation.
        ostxtest::AllocFailure failing;
        iResult = OSTXDebug_SetLogPath(longPath.c_str());
    }
    EXPECT_EQ(iResult, -1);
    EXPECT_EQ(OSTXDebug_SetLogPath(L""), 0) << "the library works on afterwards";
}

TEST(ApiVersion, TextAndTruncation)
{
    // The length includes the terminating null. "1.12.59" has seven characters, so 8 is just
    // enough, 7 cuts it to "1.12.5", and 1 leaves only the terminator.
    const struct {
        uint32_t uiLength;
        const wchar_t* pExpect;
    } cases[] = {{16, L"1.12.59"}, {8, L"1.12.59"}, {7, L"1.12.5"}, {2, L"1"}, {1, L""}};
    for (const auto& c : cases) {
        // Longer than the largest length passed, so buf[c.uiLength] is still inside the array and
        // shows a write past the end.
        wchar_t buf[20];
        wmemset(buf, L'#', 20);
        EXPECT_EQ(OSTXCam_GetAPIVersion(buf, c.uiLength), 0);
        EXPECT_STREQ(buf, c.pExpect) << c.uiLength;
        EXPECT_EQ(buf[c.uiLength], L'#') << "nothing past the given length";
    }
    wchar_t untouched[4] = {L'#', L'#', L'#', L'#'};
    // With length 0 not even the terminator fits, so the call is refused and the buffer stays as
    // it was.
    EXPECT_EQ(OSTXCam_GetAPIVersion(untouched, 0), -1);
    EXPECT_EQ(untouched[0], L'#');
    EXPECT_EQ(OSTXCam_GetAPIVersion(nullptr, 16), -1);
}

namespace {

// A device's registers: the FPGA's, changed by read-modify-write, and the
// controller's, written whole. Every write is counted.
class FakeRegisters {
public:
    int32_t ReadFpgaReg(uint32_t uiReg, uint32_t* puiValue) { return Read(m_fpga, uiReg, puiValue); }
    int32_t RMWFpgaReg(uint32_t uiReg, uint32_t uiValue, uint32_t uiMask)
    {
        ++m_iWrites;
        // Bits outside the mask keep their value and value bits outside it are ignored: with mask
        // 0x1F80, only bits 7 to 12 change.
        m_fpga[uiReg] = (m_fpga[uiReg] & ~uiMask) | (uiValue & uiMask);
        return 0;
    }
    int32_t Read8051Reg(uint32_t uiReg, uint32_t* puiValue) { return Read(m_controller, uiReg, puiValue); }
    int32_t Write8051Reg(uint32_t uiReg, uint32_t uiValue)
    {
        ++m_iWrites;
        m_controller[uiReg] = uiValue;
        return 0;
    }

    std::map<uint32_t, uint32_t> m_fpga;
    std::map<uint32_t, uint32_t> m_controller;
    int32_t m_iReadResult = 0;  // a read fails with this when negative
    int m_iWrites = 0;

private:
    int32_t Read(std::map<uint32_t, uint32_t>& regs, uint32_t uiReg, uint32_t* puiValue)
    {
        // A register never written reads as 0, because the map creates it on access. On failure
        // the output is left alone, so a caller must look at the result before using the value.
        if (m_iReadResult >= 0)
            *puiValue = regs[uiReg];
        return m_iReadResult;
    }
};

}  // namespace

TEST(RegisterField, GetDecodesTheFieldOnlyWhenTheReadSucceeded)
{
    FakeRegisters regs;
    // The fields are given as register, lowest bit and width. In this value bits 0-3 hold 7, bits
    // 4-7 hold 0xB, and the single bits 9 and 27 are set.
    regs.m_fpga[10] = 0x0800'02B7;
    // The top three bits are 101, which is 5.
    regs.m_fpga[12] = 0xA000'0000;
    uint32_t uiValue = 0;
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 0, 4}, &uiValue), 0);
    EXPECT_EQ(uiValue, 0x7u);
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 4, 4}, &uiValue), 0);
    EXPECT_EQ(uiValue, 0xBu) << "shifted down to bit 0";
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 0, 4}, &uiValue, [](uint32_t v) { return v + 1; }), 0);
    EXPECT_EQ(uiValue, 8u) << "decoded";
    bool bOn = false;
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 27, 1}, &bOn), 0);
    EXPECT_TRUE(bOn);
    // Bit 9 is 1, so the decoder yields false. bOn was true from the step before, which proves
    // that it is really written.
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 9, 1}, &bOn, [](uint32_t v) { return v == 0; }), 0);
    EXPECT_FALSE(bOn) << "an inverted flag";
    OSTXFRAMEKIND eKind = OSTX_FRAME_KIND_0;
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{12, 29, 3}, &eKind), 0);
    EXPECT_EQ(eKind, OSTX_FRAME_KIND_5) << "the top bits";
    regs.m_controller[0x42] = 3;
    // The decoder comes before the read function in the argument list, so std::identity is passed
    // just to reach the last one.
    EXPECT_EQ(
        CEntryPoint::GetField(regs, SRegField{0x42, 0, 8}, &uiValue, std::identity{}, &FakeRegisters::Read8051Reg), 0);
    EXPECT_EQ(uiValue, 3u) << "through another read";

    regs.m_iReadResult = -7;
    uiValue = 0x55;
    EXPECT_EQ(CEntryPoint::GetField(regs, SRegField{10, 0, 4}, &uiValue), -7) << "the read's code";
    EXPECT_EQ(uiValue, 0x55u) << "the output keeps its value";
}

TEST(RegisterField, SetWritesOnlyTheFieldAndRefusesWhatDoesNotFit)
{
    const struct {
        SRegField field;
        int64_t iValue;
        uint32_t uiBefore;
        int32_t iResult;
        uint32_t uiAfter;
    } cases[] = {
        {{4, 7, 6}, 5, 0xFFFF'FFFF, 0, 0xFFFF'E2FF},  // bits 7-12 to 5, the rest kept
        {{4, 7, 6}, 63, 0, 0, 0x1F80},                // the largest value that fits
        {{4, 7, 6}, 64, 0x1234, -1, 0x1234},          // one too large: no write
        {{4, 7, 6}, -1, 0x1234, -1, 0x1234},          // negative: no write
        {{10, 0, 8}, 0x4B, 0xABCD'EF00, 0, 0xABCD'EF4B},
        {{12, 29, 3}, 7, 0x1, 0, 0xE000'0001},
        {{12, 29, 3}, 8, 0x1, -1, 0x1},
        {{9, 7, 1}, 1, 0, 0, 0x80},
        {{9, 7, 1}, 2, 0, -1, 0},
    };
    for (const auto& c : cases) {
        FakeRegisters regs;
        // Written straight into the map, so it does not add to the write count checked below.
        regs.m_fpga[c.field.uiReg] = c.uiBefore;
        EXPECT_EQ(CEntryPoint::SetField(regs, c.field, static_cast<int32_t>(c.iValue)), c.iResult) << c.iValue;
        EXPECT_EQ(regs.m_fpga[c.field.uiReg], c.uiAfter) << c.iValue;
        // Exactly one write on success and none on refusal; the register's value alone would not
        // reveal a write that put back the same bits.
        EXPECT_EQ(regs.m_iWrites, c.iResult == 0 ? 1 : 0) << c.iValue;
    }

    // Flags and enumeration values as a caller passes them; a C caller may store
    // any number in an enumeration.
    FakeRegisters regs;
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{12, 9, 2}, OSTX_EXP_SIGNAL_3), 0);
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{12, 11, 1}, true), 0);
    // Value 3 at bit 9 gives 0x600 and the flag at bit 11 gives 0x800, together 0xE00. The second
    // write must keep the first field.
    EXPECT_EQ(regs.m_fpga[12], 0xE00u);
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{12, 9, 2}, static_cast<OSTXEXPSIGNALTYPE>(4)), -1);
    // Negative values need their own check or an unsigned comparison; masking -1 to two bits would
    // store a valid-looking 3.
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{12, 9, 2}, static_cast<OSTXEXPSIGNALTYPE>(-1)), -1);
    EXPECT_EQ(regs.m_iWrites, 2);
}

TEST(RegisterField, SetThroughAWholeRegisterWrite)
{
    FakeRegisters regs;
    regs.m_controller[0x44] = 0x12;
    // This write has no mask and replaces the register, so it suits only a field whose neighbours
    // need not be kept, as here with all eight bits.
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{0x44, 0, 8}, 255u, &FakeRegisters::Write8051Reg), 0);
    EXPECT_EQ(regs.m_controller[0x44], 255u);
    EXPECT_EQ(CEntryPoint::SetField(regs, SRegField{0x44, 0, 8}, 256u, &FakeRegisters::Write8051Reg), -1);
    EXPECT_EQ(regs.m_controller[0x44], 255u);
    EXPECT_EQ(regs.m_iWrites, 1);
}
