// Frames received through libusb unpack, with the algorithm library, to the planes
// the emulated camera says it sent.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"
#include "tests/support/UnpackWithLibrary.h"

using namespace ostxtest;
using namespace ostxemu;

TEST_F(CEmuBusTest, FramesOfEveryProfileAndModeUnpackToTheirPlanes)
{
    struct RegisterBits {
        uint8_t uReg;
        uint32_t uValue;
        bool bOr;  // OR into the register, else replace it
    };
    const struct {
        const char* szProfile;
        int iMode;  // -1: power-on mode
        std::vector<RegisterBits> vecRegisters;
    } aCases[] = {
        {"GSENSE400", -1, {}},   // HDR with shared reference pixels
        {"GSENSE2020", -1, {}},  // HDR line pairs with post reference pixels
        {"GSENSE2020", 1, {}},   // single 12-bit
        {"GSENSE2020", 2, {}},   // single 16-bit
        {"GSENSE2020", 3, {}},   // CMS 13-bit stream
        {"GSENSE2020BSI", -1, {}},
        {"GSENSE4040", -1, {{10, 0x100, true}}},    // dual gain with dummy pixels
        {"GSENSE4040", -1, {{9, 1u << 14, true}}},  // high-gain only
        {"GSENSE6060", -1, {}},                     // HDR with pre and post reference pixels
        {"GSENSE6060", 1, {}},                      // single 16-bit
        {"IMX183", -1, {}},
        {"FTM", -1, {}},
        {"MIREX", -1, {}},                 // four quadrants, big-endian words
        {"MIREX", -1, {{175, 4, false}}},  // one quadrant each
        {"MIREX", -1, {{175, 8, false}}},
        {"MIREX", -1, {{175, 1, false}}},
        {"MIREX", -1, {{175, 2, false}}},
        {"MIREX23042", -1, {}},
        {"MIREX4320", -1, {}},
    };
    int iSerial = 0;
    for (const auto& c : aCases) {
        const std::string strSerial = "UP-" + std::to_string(++iSerial);
        SCOPED_TRACE(std::string(c.szProfile) + " mode " + std::to_string(c.iMode) + " case " + strSerial);
        const int iId = AddCamera(c.szProfile, strSerial);
        CUsbCamera cam(strSerial);
        ASSERT_TRUE(cam.IsOpen());
        if (c.iMode >= 0) {
            ASSERT_EQ(cam.Exchange({0x01, 0x05, 0, 0, 0, uint8_t(c.iMode)}, 4).size(), 4u);
        }
        for (const RegisterBits& bits : c.vecRegisters) {
            cam.WriteFpga(bits.uReg, bits.bOr ? cam.ReadFpga(bits.uReg) | bits.uValue : bits.uValue);
        }
        cam.WriteFpga(14, 1);
        cam.WriteFpga(9, cam.ReadFpga(9) | 1);
        const std::vector<EmuFrameTruth> vecTruth = GetFrames(iId, 1);
        ASSERT_EQ(vecTruth.size(), 1u);
        const EmuFrameTruth& truth = vecTruth[0];
        EXPECT_EQ(truth.strWarning, "");
        std::vector<uint8_t> vecFrame;
        int iGot = 0;
        ASSERT_EQ(cam.ReadImage(vecFrame, int(truth.uPaddedBytes), &iGot), 0);
        ASSERT_EQ(iGot, int(truth.uPaddedBytes));
        vecFrame.resize(truth.uBytes);
        const SUnpackedFrame unpacked = UnpackWithLibrary(vecFrame);
        ASSERT_EQ(unpacked.iResult, 0);
        ASSERT_GT(truth.uPlaneWidth * truth.uPlaneHeight, 1000u);
        ASSERT_EQ(truth.vecLow.size(), uint64_t(truth.uPlaneWidth) * truth.uPlaneHeight);
        if (truth.bDualGain) {
            EXPECT_EQ(unpacked.vecLow, truth.vecLow);
            EXPECT_EQ(unpacked.vecHigh, truth.vecHigh);
        } else {
            // a single read-out lands in one of the planes
            EXPECT_TRUE(unpacked.vecLow == truth.vecLow || unpacked.vecHigh == truth.vecLow);
        }
    }
}

TEST_F(CEmuBusTest, PlanesATestSuppliesAreWhatTheFramesCarry)
{
    const int iId = AddCamera("GSENSE2020", "SC-1");
    CUsbCamera cam("SC-1");
    ASSERT_TRUE(cam.IsOpen());
    cam.WriteFpga(14, 1);
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    const EmuFrameTruth first = GetFrames(iId, 1).at(0);
    std::vector<uint8_t> vecFrame;
    int iGot = 0;
    ASSERT_EQ(cam.ReadImage(vecFrame, int(first.uPaddedBytes), &iGot), 0);

    std::vector<uint16_t> vecLow(first.vecLow.size()), vecHigh(first.vecLow.size());
    for (size_t i = 0; i < vecLow.size(); ++i) {
        vecLow[i] = uint16_t((i * 7) & 0xFFF);
        vecHigh[i] = uint16_t(4095 - vecLow[i]);
    }
    ASSERT_TRUE(SetScenePlanes(iId, vecLow, vecHigh));
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    ASSERT_EQ(cam.ReadImage(vecFrame, int(first.uPaddedBytes), &iGot), 0);
    vecFrame.resize(first.uBytes);
    const SUnpackedFrame unpacked = UnpackWithLibrary(vecFrame);
    ASSERT_EQ(unpacked.iResult, 0);
    EXPECT_EQ(unpacked.vecLow, vecLow);
    EXPECT_EQ(unpacked.vecHigh, vecHigh);
    // planes of the wrong size are refused with a warning, and the built-in scene stays
    ASSERT_TRUE(SetScenePlanes(iId, {1, 2, 3}, {}));
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    EXPECT_NE(GetFrames(iId, 1).at(0).strWarning.find("scene planes"), std::string::npos);
    EXPECT_EQ(GetFrames(iId, 1).at(0).vecLow, first.vecLow);
}
