// Sensor configuration as the frames show it: test images against their ground
// truth, and every configuration register changing the next capture's bytes and record
// but not the capture in progress.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"
#include "tests/support/UnpackWithLibrary.h"

#include "algo/CFrameMetaData.h"

#include <functional>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Start() clears this bit of register 9 before it flushes and sets it last, so the frame count is
// already in place when the capture begins.
constexpr uint32_t RUN = 1;

// Sends the mode as the last byte of a six-byte command and takes the four-byte reply, so that the
// reply is not left for a later read. A failed ASSERT ends only this helper, and the calling test
// goes on.
void SetMode(CUsbCamera& cam, uint8_t uMode)
{
    ASSERT_EQ(cam.Exchange({0x01, 0x05, 0, 0, 0, uMode}, 4).size(), 4u);
}

class CSensorTest : public CEmuBusTest {
protected:
    // Must run before Start() and Read(). The serial is the same each time, so a test that opens
    // several profiles removes the earlier camera first.
    void Open(const char* szProfile)
    {
        m_iId = AddCamera(szProfile, "SN-1");
        m_pCam = std::make_unique<CUsbCamera>("SN-1");
        ASSERT_TRUE(m_pCam->IsOpen());
        m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) & ~(1u << 13));  // burst mode on
    }
    // A new capture: frames of the last one are flushed first.
    void Start(uint32_t uFrames)
    {
        m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) & ~RUN);
        ASSERT_EQ(m_pCam->Exchange({0x01, 0x0B}, 4).size(), 4u);
        // A count of 0 lets the capture run on: the configuration test reads six frames from one
        // Start(0).
        m_pCam->WriteFpga(14, uFrames);
        m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | RUN);
    }
    // Returns the bytes that arrived, padding included, so callers that unpack cut the result to
    // the frame's own size. A frame has to fit into the 1 MiB request, and a negative count gives
    // an empty vector.
    std::vector<uint8_t> Read()
    {
        std::vector<uint8_t> vec;
        int iGot = 0;
        EXPECT_EQ(m_pCam->ReadImage(vec, 1 << 20, &iGot), 0);
        vec.resize(size_t(std::max(iGot, 0)));
        return vec;
    }
    int m_iId = -1;
    std::unique_ptr<CUsbCamera> m_pCam;
};

// Computes the expected pixel independently of the emulator. uMax has to be of the form 2^n - 1
// because it also serves as the mask that wraps the ramps: with 12 bits, column 4100 gives 4. At x
// = 20, y = 5 the bars are 1 and 0, so patterns 4 and 6 give uMax, pattern 5 gives 0 and pattern 7
// gives 25.
uint16_t PatternValue(int iPattern, uint32_t x, uint32_t y, uint32_t uMax)
{
    const uint32_t uBarX = (x / 16) & 1, uBarY = (y / 16) & 1;
    const uint32_t aValues[] = {x, y, 0, uMax, uBarX * uMax, uBarY * uMax, (uBarX ^ uBarY) * uMax, x + y};
    return uint16_t(aValues[iPattern] & uMax);
}

}  // namespace

TEST_F(CSensorTest, TestImagesReplaceTheSceneAndTheGroundTruthFollows)
{
    const struct {
        const char* szProfile;
        // A negative mode sends no mode command, so the camera stays in the mode it powers up in.
        int iMode;
        // Written in the order listed. The sensor cases need two words in register 17: the first
        // is the same for all of them, the second differs only in its top byte.
        std::vector<std::pair<uint8_t, uint32_t>> vecWrites;
        int iPattern;  // index into PatternValue
        uint32_t uBits;
    } aCases[] = {
        {"GSENSE2020", 1, {{12, 6}}, 0, 12},                          // FPGA pattern 0: column ramp
        {"GSENSE2020", 1, {{12, 2}}, 1, 12},                          // pattern 1: row ramp
        {"GSENSE2020", 0, {{12, 2}}, 1, 12},                          // both planes of a dual-gain frame
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x0A3C0081}}, 2, 16},  // sensor: black
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x0B3C0081}}, 3, 16},  // white
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x003C0081}}, 4, 16},  // vertical bars
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x013C0081}}, 5, 16},  // horizontal bars
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x023C0081}}, 6, 16},  // checkerboard
        {"IMX183", -1, {{17, 0x113B0081}, {17, 0x033C0081}}, 7, 16},  // diagonal ramp
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(std::string(c.szProfile) + " pattern " + std::to_string(c.iPattern));
        // Each case starts from power-on registers, so no pattern of the case before can leak into
        // it.
        RemoveAllCameras();
        Open(c.szProfile);
        if (c.iMode >= 0) {
            SetMode(*m_pCam, uint8_t(c.iMode));
        }
        for (const auto& [uReg, uValue] : c.vecWrites) {
            m_pCam->WriteFpga(uReg, uValue);
        }
        Start(1);
        std::vector<uint8_t> vecFrame = Read();
        // at() throws when no frame was recorded, which fails the test instead of reading past the
        // end.
        const EmuFrameTruth truth = GetFrames(m_iId, 1).at(0);
        vecFrame.resize(truth.uBytes);
        const SUnpackedFrame unpacked = UnpackWithLibrary(vecFrame);
        ASSERT_EQ(unpacked.iResult, 0);
        // 12 bits give 4095 and 16 bits give 65535.
        const uint32_t uMax = (1u << c.uBits) - 1;
        std::vector<uint16_t> vecExpected;
        for (uint32_t y = 0; y < truth.uPlaneHeight; ++y) {
            for (uint32_t x = 0; x < truth.uPlaneWidth; ++x) {
                vecExpected.push_back(PatternValue(c.iPattern, x, y, uMax));
            }
        }
        EXPECT_EQ(truth.vecLow, vecExpected);
        // A single read-out may be unpacked into either plane, so one match is enough. For a
        // dual-gain frame the high plane in particular has to match.
        EXPECT_TRUE(unpacked.vecLow == vecExpected || unpacked.vecHigh == vecExpected);
        if (truth.bDualGain) {
            EXPECT_EQ(unpacked.vecHigh, vecExpected);
        }
        // switched off, the scene is back
        m_pCam->WriteFpga(12, 0);
        // Both registers are written whichever kind of case ran. This word is the first one of the
        // sensor cases with its top byte set to 0.
        m_pCam->WriteFpga(17, 0x003B0081);
        Start(1);
        Read();
        EXPECT_NE(GetFrames(m_iId, 1).at(0).vecLow, vecExpected);
    }
}

TEST_F(CSensorTest, ConfigurationTakesEffectOnTheNextCaptureAndTheRecordReportsIt)
{
    using Setup = std::function<void(CUsbCamera&)>;
    using Field = std::function<uint32_t(const CFrameMetaData&)>;
    // Builds a setup that replaces only the bits in uMask. uValue must lie within the mask, since
    // it is ORed in unmasked; a mask of ~0u replaces the whole register.
    const auto reg = [](uint8_t uReg, uint32_t uValue, uint32_t uMask) {
        return [=](CUsbCamera& cam) { cam.WriteFpga(uReg, (cam.ReadFpga(uReg) & ~uMask) | uValue); };
    };
    const struct {
        const char* szName;
        const char* szProfile;
        Setup fnSetup;
        Field fnField;
        uint32_t uExpected;
        // False for settings that alter pixel values or the record but not the number of bytes in
        // a frame.
        bool bSizeChanges = true;
    } aCases[] = {
        {"image area", "GSENSE6060",
         [](CUsbCamera& cam) {
             // Rows sit from bit 14 up and columns in the low bits. The window covers rows 8 to 71
             // and columns 16 to 143, stops included, and the field below packs start column 16
             // with stop row 71.
             cam.WriteFpga(52, (8u << 14) | 16);
             cam.WriteFpga(53, ((8u + 63) << 14) | (16 + 127));
         },
         [](const CFrameMetaData& m) { return m.m_uiImageStartColumn << 16 | m.m_uiImageStopRow; }, 16u << 16 | 71},
        {"binning", "GSENSE6060", reg(243, 0x00020002, ~0u),
         [](const CFrameMetaData& m) { return m.m_uiHorizontalBinning * 10 + m.m_uiVerticalBinning; }, 22},
        {"reference rows", "GSENSE6060", reg(162, (2u << 12) | 4, 0xFFFFFF),
         [](const CFrameMetaData& m) { return m.m_uiPreReferenceRows * 10 + m.m_uiPostReferenceRows; }, 42},
        {"dummy pixels", "GSENSE4040", reg(10, 0x100, 0x100),
         [](const CFrameMetaData& m) { return m.m_uiPostRowRefPixels; }, 16},
        {"high gain only", "GSENSE6060", reg(9, 1u << 14, 1u << 14),
         [](const CFrameMetaData& m) { return m.m_uiNumberOfDataChannels * 10 + (m.m_bHDRMode ? 1 : 0); }, 10},
        {"sensor mode", "GSENSE6060", [](CUsbCamera& cam) { SetMode(cam, 1); },
         [](const CFrameMetaData& m) { return m.m_uiDataPixelBitDepth; }, 16},
        {"bit depth", "GSENSE2020",
         [](CUsbCamera& cam) {
             SetMode(cam, 1);
             cam.WriteFpga(10, (cam.ReadFpga(10) & ~0xFFu) | 0x4F);  // 16 bits, zero point 4
         },
         [](const CFrameMetaData& m) { return m.m_uiDataPixelBitDepth * 100 + m.m_uiDataZeroPoint; }, 1604},
        {"gain indices", "GSENSE6060",
         [](CUsbCamera& cam) {
             // The two gains differ and have one digit each, so 5 * 10 + 9 = 59 also shows a swap
             // of the registers.
             cam.WriteFpga(3, 5u << 14);
             cam.WriteFpga(163, 9u << 19);
         },
         [](const CFrameMetaData& m) { return m.m_uiLDRGain * 10 + m.m_uiHDRGain; }, 59, false},
        {"black levels", "GSENSE6060",
         [](CUsbCamera& cam) {
             // The levels sit at different bit offsets, 5 and 3. The record should give 300 * 1000
             // + 77 = 300077.
             cam.WriteFpga(5, 300u << 5);
             cam.WriteFpga(6, 77u << 3);
         },
         [](const CFrameMetaData& m) { return m.m_uiBlackLevelAdjust * 1000 + uint32_t(m.m_iBlackLevelAdjustHigh); },
         300077, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        RemoveAllCameras();
        Open(c.szProfile);
        const uint32_t uOldBytes = *ComputeFrameBytes(m_iId);
        Start(0);
        std::vector<uint8_t> vecOld = Read();
        CFrameMetaData old;
        ASSERT_EQ(old.Parse(vecOld.data(), unsigned(vecOld.size())), 0);
        // The registers change while the capture is still running, which is the situation under
        // test.
        c.fnSetup(*m_pCam);
        // the capture in progress keeps the configuration of its start, also in frames
        // read out after the change (the first four were in the camera buffer already)
        std::vector<uint8_t> vecSame;
        for (int i = 0; i < 5; ++i) {
            vecSame = Read();
        }
        CFrameMetaData same;
        ASSERT_EQ(same.Parse(vecSame.data(), unsigned(vecSame.size())), 0);
        EXPECT_EQ(vecSame.size(), vecOld.size());
        // Numbering starts at 0 with vecOld, so the fifth read after it is frame 5. A different
        // number would mean that a frame was lost or the capture restarted.
        EXPECT_EQ(same.m_uiFrameNumber, 5u);
        EXPECT_EQ(c.fnField(same), c.fnField(old));
        // Guards the case itself: if the old value already equalled the expected one, the check
        // after the restart would prove nothing.
        EXPECT_NE(c.fnField(old), c.uExpected);
        // The flush inside Start() drops frames still queued from the old capture, so the next
        // read sees the new configuration.
        Start(0);
        std::vector<uint8_t> vecNew = Read();
        CFrameMetaData next;
        ASSERT_EQ(next.Parse(vecNew.data(), unsigned(vecNew.size())), 0);
        EXPECT_EQ(c.fnField(next), c.uExpected);
        const uint32_t uNewBytes = *ComputeFrameBytes(m_iId);
        // Transfers are rounded up to 16 bytes: a frame of 100 bytes would arrive as 112.
        EXPECT_EQ(vecNew.size(), (uNewBytes + 15) / 16 * 16);
        EXPECT_EQ(uNewBytes != uOldBytes, c.bSizeChanges);
    }
}

TEST_F(CSensorTest, ElectricallyBlackPixelsReadTheBlackLevel)
{
    Open("GSENSE6060");  // 32 pre and 24 post reference pixels per row, dual gain
    m_pCam->WriteFpga(5, 100u << 5);
    m_pCam->WriteFpga(6, 200u << 3);
    // The pass without the bit comes first and shows that these pixels do not hold the black
    // levels by themselves.
    for (const bool bBlack : {false, true}) {
        SCOPED_TRACE(bBlack);
        m_pCam->WriteFpga(79, bBlack ? 0x80000000u : 0);
        Start(1);
        std::vector<uint8_t> vecFrame = Read();
        const EmuFrameTruth truth = GetFrames(m_iId, 1).at(0);
        vecFrame.resize(truth.uBytes);
        const SUnpackedFrame unpacked = UnpackWithLibrary(vecFrame);
        ASSERT_EQ(unpacked.iResult, 0);
        ASSERT_EQ(truth.uPlaneWidth, 32u + 256 + 24);
        // First and last column of each reference block: 0 and 31 before the image, 288 (32 + 256)
        // and 311 after it.
        for (const uint32_t x : {0u, 31u, 288u, 311u}) {
            const size_t i = size_t(10) * truth.uPlaneWidth + x;
            // Comparing two booleans covers both passes: the pixel must equal the level with the
            // bit set and must differ from it without.
            EXPECT_EQ(unpacked.vecLow[i] == 100, bBlack) << x;
            EXPECT_EQ(unpacked.vecHigh[i] == 200, bBlack) << x;
        }
        EXPECT_EQ(unpacked.vecLow[10 * truth.uPlaneWidth + 32 + 5], truth.vecLow[10 * truth.uPlaneWidth + 32 + 5])
            << "image pixels stay";
    }
}
