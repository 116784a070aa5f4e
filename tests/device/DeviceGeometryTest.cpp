// Frame geometry and frame size: what the device computes from the camera's
// registers against what the emulated camera really sends, for every device
// type, and the worked sizes of full-size sensors.
#include <functional>

#include "algo/CAlgo.h"

#include "tests/support/CEmuDeviceTest.h"

using namespace ostxtest;

namespace {

// Lives in FPGA register 10. Setting it doubles the pixel data of a frame, as the two GSENSE2020
// sizes in WorkedSizesOfFullSizeSensors show.
constexpr uint32_t kHdrBit = 1u << 27;
// Lives in FPGA register 9, not beside kHdrBit in register 10, so the two have to be set by
// separate SetBits calls.
constexpr uint32_t kHighGainOnlyBit = 1u << 14;

// Goes to the emulator's register directly instead of through the device, so the change adds no
// command to the recorded traffic and uses none of the device's own checks.
void SetBits(int iId, uint32_t uiReg, uint32_t uiBits, bool bOn)
{
    // value() throws if the emulator has no such camera or register, which ends the test instead
    // of carrying on with a made-up value.
    const uint32_t uiValue = ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FPGA, uiReg).value();
    ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, uiReg, bOn ? uiValue | uiBits : uiValue & ~uiBits);
}

bool IsDualGain(const std::string& strProfile)
{
    // rfind with position 0 can match at the start alone, so this is a prefix test: "GSENSE400"
    // passes, "IMX183" and "FTM" do not.
    return strProfile.rfind("GSENSE", 0) == 0;
}

}  // namespace

class DeviceGeometry : public CEmuDeviceTest, public ::testing::WithParamInterface<const char*> {};

// Each step changes the geometry further; after each the device's size must
// be what the camera sends, byte for byte.
TEST_P(DeviceGeometry, ComputedFrameSizeIsWhatTheCameraSends)
{
    const std::string strProfile = GetParam();
    const int iId = AddCamera(strProfile, "GEO-" + strProfile);
    auto pDevice = Open(iId);
    // SetBinning refuses what the capabilities do not list, so the 2x2 step runs only for cameras
    // that offer it.
    const bool bBinning = pDevice->GetCapabilities().CapValidateBinning(2, 2);
    // The steps build on each other and are not undone: "high gain only" runs with the HDR bit of
    // the step before still set, and with the reference rows and dummy pixels in place. Reordering
    // them changes which combinations are tested.
    struct {
        const char* pszName;
        bool bApplies;
        std::function<void()> apply;
    } const steps[] = {
        {"as opened", true, [] {}},
        {"binning 2x2", bBinning, [&] { EXPECT_GE(pDevice->SetBinning(2, 2), 0); }},
        {"reference rows", true,
         [&] {
             EXPECT_GE(pDevice->SetReferenceRowPreFrameCount(2), 0);
             EXPECT_GE(pDevice->SetReferenceRowPostFrameCount(4), 0);
         }},
        {"dummy pixels", true, [&] { EXPECT_GE(pDevice->SetDummyPixelEnable(true), 0); }},
        {"dual gain", IsDualGain(strProfile), [&] { SetBits(iId, 10, kHdrBit, true); }},
        {"high gain only", IsDualGain(strProfile), [&] { SetBits(iId, 9, kHighGainOnlyBit, true); }},
    };
    std::vector<uint8_t> buf;
    for (const auto& step : steps) {
        if (!step.bApplies)
            continue;
        SCOPED_TRACE(strProfile + ": " + step.pszName);
        step.apply();
        const int32_t iSize = pDevice->ComputeFrameSize();
        // Has to stop the test here: a result of -1 cast to size_t below would ask for an enormous
        // buffer.
        ASSERT_GT(iSize, 0);
        // The size is known to be positive by now, so the fallback of 0 makes a missing emulator
        // answer fail the comparison.
        EXPECT_EQ(static_cast<uint32_t>(iSize), ostxemu::ComputeFrameBytes(iId).value_or(0));

        // Zeroes the whole buffer, so that metadata left from the previous step cannot pass for
        // the new frame's.
        buf.assign(static_cast<size_t>(iSize), 0);
        // This write and the next one make the camera send a frame. The image read in
        // DeviceLockTest that leaves them out runs into its time-out.
        ASSERT_GE(pDevice->WriteFpgaReg(14, 1), 0);
        // The mask of 1 limits the change to bit 0, so the high-gain-only bit that a step may have
        // set in the same register survives.
        ASSERT_GE(pDevice->RMWFpgaReg(9, 1, 1), 0);
        // Goes in as the room in the buffer and comes back as the number of bytes received.
        uint32_t uiLength = static_cast<uint32_t>(iSize);
        EXPECT_GE(pDevice->RecvImageData(buf.data(), &uiLength), 0);
        EXPECT_EQ(uiLength, static_cast<uint32_t>(iSize));
        const auto frames = ostxemu::GetFrames(iId, 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].uBytes, static_cast<uint32_t>(iSize));
        // The metadata leads the frame, so it is compared with the start of the buffer; the pixels
        // are compared in ReceivedFrameUnpacksToTheCamerasPlanes.
        EXPECT_TRUE(std::equal(frames[0].vecMetadata.begin(), frames[0].vecMetadata.end(), buf.begin()));
        ostxemu::ClearTraffic();
    }
}

// The five GSENSE types also take the two gain steps; IMX183 and FTM skip them.
INSTANTIATE_TEST_SUITE_P(EveryDeviceType, DeviceGeometry,
                         ::testing::Values("GSENSE400", "GSENSE2020", "GSENSE2020BSI", "GSENSE4040", "GSENSE6060",
                                           "IMX183", "FTM"));

class FrameSize : public CEmuDeviceTest {
protected:
    // A full-size camera whose registers are then set as the case needs.
    std::unique_ptr<CKROCamDevice> OpenFullSize(const std::string& strProfile, uint32_t uiDummyWord)
    {
        ostxemu::EmuCameraConfig config;
        config.strProfile = strProfile;
        config.strSerialNumber = "FULL-" + strProfile;
        config.bMini = false;
        // Fixed here because the expected sizes below contain these 156 bytes as their constant
        // part.
        config.oMetadataSize = 156;
        config.oDummyWord = uiDummyWord;
        // A second call replaces m_iId, so later register writes through it reach the newest
        // camera, while a device opened earlier keeps its own.
        m_iId = AddCamera(config);
        return Open(m_iId);
    }

    int m_iId = -1;
};

TEST_F(FrameSize, WorkedSizesOfFullSizeSensors)
{
    auto pDevice = OpenFullSize("GSENSE2020", 0);
    ASSERT_GE(pDevice->SetImageArea(0, 0, 2048, 2048), 0);
    // Register 162 holds both reference-row counts, so zero leaves the 2048 rows of the image area
    // alone.
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 162, 0);
    // Replaces the whole register: the HDR bit goes off, and the fields at bits 19 and 23 give a
    // binning of 1x1.
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 10, (1u << 19) | (1u << 23) | 11);
    SetBits(m_iId, 9, kHighGainOnlyBit, false);
    // 2048 x 2048 pixels of 12 bits are 6291456 bytes, plus 156 of metadata.
    EXPECT_EQ(pDevice->ComputeFrameSize(), 6291612);
    SetBits(m_iId, 10, kHdrBit, true);
    // Two planes of 6291456 bytes, but the metadata is counted once: 12582912 + 156.
    EXPECT_EQ(pDevice->ComputeFrameSize(), 12583068);

    auto p400 = OpenFullSize("GSENSE400", 16);
    ASSERT_GE(p400->SetImageArea(0, 0, 2048, 2048), 0);
    ASSERT_GE(p400->SetReferenceRowPreFrameCount(4), 0);
    ASSERT_GE(p400->SetReferenceRowPostFrameCount(4), 0);
    // Overwrites register 10 after the reference rows were set; they live in register 162 and are
    // not lost.
    ostxemu::WriteRegister(m_iId, ostxemu::EMU_BANK_FPGA, 10, kHdrBit | 0x100 | (1u << 19) | (1u << 23) | 11);
    SetBits(m_iId, 9, kHighGainOnlyBit, false);
    // The rows are 4 + 2048 + 4 = 2056. The 8454272 pixels worked out below, at 12 bits, take
    // 12681408 bytes.
    EXPECT_EQ(p400->ComputeFrameSize(), 12681408 + 156);
    uint32_t uiWidth = 0, uiHeight = 0;
    // Each of the two planes has 2056 rows of 2048 pixels, and the 16 dummy pixels count for half
    // the rows, 1028. The total is therefore not twice the width times the height reported here.
    EXPECT_EQ(p400->ComputeFrameSizePixels(&uiWidth, &uiHeight), 2 * (1028 * 16 + 2056 * 2048));
    EXPECT_EQ(uiWidth, 2048u + 16);
    EXPECT_EQ(uiHeight, 2056u);
}

TEST_F(FrameSize, BinningOfZeroFromTheCameraFailsTheComputation)
{
    const int iId = AddCamera("GSENSE2020", "ZERO-BIN");
    auto pDevice = Open(iId);
    const uint32_t uiReg10 = Fpga(iId, 10);
    // The mask covers bits 19 to 26, both binning fields, and leaves the rest of the register as
    // the open set it.
    ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 10, uiReg10 & ~0x07F80000u);
    EXPECT_EQ(pDevice->ComputeFrameSize(), -1);
    EXPECT_EQ(pDevice->ComputeFrameSizePixels(nullptr, nullptr), -1);
    // Starting at 9 proves that the zero below was written by GetBinning, which reports the
    // camera's value as it stands and still succeeds.
    uint32_t uiBx = 9, uiBy = 9;
    EXPECT_GE(pDevice->GetBinning(&uiBx, &uiBy), 0);
    EXPECT_EQ(uiBx, 0u);
}

TEST_F(FrameSize, SizeBeyondTheResultRangeFailsInsteadOfWrapping)
{
    // A window whose last column lies before its first: the width wraps to
    // about 2^32, and so would a 32-bit size.
    const int iId = AddCamera("GSENSE2020", "REVERSED");
    auto pDevice = Open(iId);
    ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 52, 100);
    // The low part of register 53 is 10 against the 100 in register 52: 10 - 100 is 4294967206 in
    // 32 bits. SetImageArea takes a width and could not describe such a window, hence the direct
    // writes.
    ostxemu::WriteRegister(iId, ostxemu::EMU_BANK_FPGA, 53, (20u << 14) | 10);
    EXPECT_EQ(pDevice->ComputeFrameSize(), -1);
    EXPECT_EQ(pDevice->ComputeFrameSizePixels(nullptr, nullptr), -1);
}

TEST_F(FrameSize, AreaAndBinningOutsideTheCameraAreRefusedWithoutTraffic)
{
    const int iId = AddCamera("GSENSE2020", "AREA");
    auto pDevice = Open(iId);
    const auto& caps = pDevice->GetCapabilities().GetRecord();
    EXPECT_GE(pDevice->SetImageArea(0, 0, caps.uiMaxWidth, caps.uiMaxHeight), 0);
    uint32_t uiX = 9, uiY = 9, uiW = 0, uiH = 0;
    EXPECT_GE(pDevice->GetImageArea(&uiX, &uiY, &uiW, &uiH), 0);
    EXPECT_EQ(uiW, uint32_t{caps.uiMaxWidth});
    EXPECT_EQ(uiH, uint32_t{caps.uiMaxHeight});
    EXPECT_GE(pDevice->SetImageArea(16, 8, 64, 32), 0);
    EXPECT_GE(pDevice->GetImageArea(&uiX, &uiY, &uiW, &uiH), 0);
    EXPECT_EQ((std::vector<uint32_t>{uiX, uiY, uiW, uiH}), (std::vector<uint32_t>{16, 8, 64, 32}));

    ostxemu::ClearTraffic();
    // Full width from column 1 ends one column beyond the sensor.
    EXPECT_EQ(pDevice->SetImageArea(1, 0, caps.uiMaxWidth, 10), -1);
    // 0xFFFFFFFF + 2 is 1 in 32 bits, so a range check on a wrapped sum would let this through.
    EXPECT_EQ(pDevice->SetImageArea(0, 0xFFFFFFFF, 10, 2), -1);
    EXPECT_EQ(pDevice->SetBinning(3, 3), -1);
    EXPECT_EQ(pDevice->SetBinning(0, 1), -1);
    EXPECT_TRUE(Commands(iId).empty());
}

// A binning or reference-row count that its register field cannot hold is
// refused rather than written cut to the field.
TEST_F(FrameSize, ValuesBeyondTheirRegisterFieldAreRefusedWithoutTraffic)
{
    struct SCase {
        const char* pszProfile;
        std::vector<std::pair<uint32_t, uint32_t>> refused, accepted;
    };
    // Cut to four bits, 17 would become 1, 16 would become 0 and 0x100001 would become 1, each a
    // plausible but wrong binning. GSENSE6060 has wider fields: 17 fits, while 0x10001 cut to
    // sixteen bits would be 1.
    for (const SCase& c : {SCase{"GSENSE2020", {{17, 2}, {2, 16}, {0x100001, 1}}, {{15, 15}, {3, 1}}},
                           SCase{"GSENSE6060", {{0x10001, 2}}, {{17, 17}}}}) {
        SCOPED_TRACE(c.pszProfile);
        ostxemu::EmuCameraConfig config;
        config.strProfile = c.pszProfile;
        config.strSerialNumber = std::string("FIT-") + c.pszProfile;
        config.oSensorWidth = 0x200000;  // so that the any-binning table lets every value through
        config.oSensorHeight = 256;
        config.oBinningTable = std::vector<uint32_t>{0xFFFFFFFF};
        const int iId = AddCamera(config);
        auto pDevice = Open(iId);
        // Drops the commands of the open, so that the check for no traffic sees the refused calls
        // alone.
        ostxemu::ClearTraffic();
        for (const auto& [uiBx, uiBy] : c.refused)
            EXPECT_EQ(pDevice->SetBinning(uiBx, uiBy), -1) << uiBx << "x" << uiBy;
        // 4100 cut to twelve bits would be 4, and 0x1000 would be 0.
        EXPECT_EQ(pDevice->SetReferenceRowPreFrameCount(4100), -1);
        EXPECT_EQ(pDevice->SetReferenceRowPostFrameCount(0x1000), -1);
        EXPECT_TRUE(Commands(iId).empty());

        for (const auto& [uiBx, uiBy] : c.accepted) {
            uint32_t uiGotX = 0, uiGotY = 0;
            EXPECT_GE(pDevice->SetBinning(uiBx, uiBy), 0);
            EXPECT_GE(pDevice->GetBinning(&uiGotX, &uiGotY), 0);
            EXPECT_EQ(std::make_pair(uiGotX, uiGotY), std::make_pair(uiBx, uiBy));
        }
        EXPECT_GE(pDevice->SetReferenceRowPreFrameCount(4095), 0);
        EXPECT_GE(pDevice->SetReferenceRowPostFrameCount(7), 0);
        // Both counts share the register, twelve bits each with the pre-frame count lowest, so
        // setting the second must keep the first: 0x7FFF in total.
        EXPECT_EQ(Fpga(iId, 162) & 0xFFFFFF, (7u << 12) | 4095);
        ostxemu::RemoveCamera(iId);
    }
}

TEST(FrameSizeArithmetic, PackedSizesAndAlignedLines)
{
    // Three pixels of 12 bits are 36 bits, or 4.5 bytes, rounded up to 5.
    EXPECT_EQ(CKROCamDevice::DoComputeFrameSizeFromPixelSize(12, 3, 1), 5u);
    EXPECT_EQ(CKROCamDevice::DoComputeFrameSizeFromPixelSize(16, 70000, 70000), 9800000000u) << "no 32-bit wrap";
    struct {
        // 100 pixels of 12 bits need 150 bytes; the next multiple of 16 bytes that holds whole
        // pixels is 192, which is 128 pixels. At 16 bits, 200 bytes grow to 208, or 104 pixels.
        uint32_t uiPixels, uiBits, uiN, uiAligned, uiExact;
    } const cases[] = {{100, 12, 128, 192, 150}, {2048, 12, 2048, 3072, 3072}, {100, 16, 104, 208, 200}};
    for (const auto& c : cases) {
        uint32_t uiAligned = 0, uiExact = 0;
        EXPECT_EQ(CKROCamDevice::DoComputeLineLengthAligned(c.uiPixels, c.uiBits, uiAligned, uiExact), c.uiN);
        EXPECT_EQ(uiAligned, c.uiAligned);
        EXPECT_EQ(uiExact, c.uiExact);
    }
}

// The open initialises the camera's algorithm facade: a frame received with
// the computed size unpacks to the planes the camera produced.
TEST_F(FrameSize, ReceivedFrameUnpacksToTheCamerasPlanes)
{
    const int iId = AddCamera("GSENSE2020", "UNPACK");
    auto pDevice = Open(iId);
    const int32_t iSize = pDevice->ComputeFrameSize();
    ASSERT_GT(iSize, 0);
    std::vector<uint8_t> buf(static_cast<size_t>(iSize));
    ASSERT_GE(pDevice->WriteFpgaReg(14, 1), 0);
    ASSERT_GE(pDevice->RMWFpgaReg(9, 1, 1), 0);
    uint32_t uiLength = static_cast<uint32_t>(iSize);
    ASSERT_GE(pDevice->RecvImageData(buf.data(), &uiLength), 0);
    const auto frames = ostxemu::GetFrames(iId, 1);
    ASSERT_EQ(frames.size(), 1u);
    // Two empty planes would compare equal and prove nothing.
    ASSERT_FALSE(frames[0].vecLow.empty());

    unpacked_images_t images{};
    images.bLowImageRequest = true;
    // The high plane is asked for only if the frame carries one.
    images.bHighImageRequest = frames[0].bDualGain;
    unpacked_stats_t stats{};
    ASSERT_GE(pDevice->GetAlgo()->MergeImage(buf.data(), uiLength, &images, &stats), 0);
    // Sizes must agree first, since std::equal reads as many pixels from pLowImage as the camera's
    // plane has.
    ASSERT_EQ(images.uiLowImageSize, frames[0].vecLow.size());
    EXPECT_TRUE(std::equal(frames[0].vecLow.begin(), frames[0].vecLow.end(), images.pLowImage));
    if (frames[0].bDualGain) {
        ASSERT_EQ(images.uiHighImageSize, frames[0].vecHigh.size());
        EXPECT_TRUE(std::equal(frames[0].vecHigh.begin(), frames[0].vecHigh.end(), images.pHighImage));
    }
    // The planes MergeImage handed out are given back to the same algorithm object, after the last
    // comparison that reads them.
    pDevice->GetAlgo()->FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
}
