// Frames of every profile: their size, padding, packet framing and metadata record,
// read through plain libusb calls and parsed with the algorithm library.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/CUsbCamera.h"

#include "algo/CCameraNVMergeSettings.h"
#include "algo/CFrameMetaData.h"
#include "ostrix.h"

#include <cstdio>

using namespace ostxtest;
using namespace ostxemu;

namespace {

// Checks that the size the emulator computes, the bytes a bulk transfer delivers and the fields
// the algorithm library parses from the record at the front of a frame agree with one another. A
// test adds a camera, opens it by its serial number, sets it up through registers or commands,
// then captures and parses. The frame count goes into register 14 before bit 0 of register 9
// starts the capture. On the wire a frame is its computed size rounded up to a multiple of 16. The
// storage checks use the same bus with commands in place of frames.
class CFrameTest : public CEmuBusTest {
protected:
    // Starts a capture of uCount frames and reads them, one transfer each.
    std::vector<std::vector<uint8_t>> Capture(CUsbCamera& cam, uint32_t uCount, int iPadded)
    {
        cam.WriteFpga(14, uCount);
        // Read-modify-write, because register 9 also carries unrelated control bits, such as those
        // for temperature sampling, which a test may have set before the capture.
        cam.WriteFpga(9, cam.ReadFpga(9) | 1);
        std::vector<std::vector<uint8_t>> vecFrames;
        for (uint32_t i = 0; i < uCount; ++i) {
            std::vector<uint8_t> vec;
            int iGot = 0;
            // a buffer larger than the frame: the frame's end marker ends the transfer
            EXPECT_EQ(cam.ReadImage(vec, iPadded + 4096, &iGot), 0);
            EXPECT_EQ(iGot, iPadded);
            // Trims the buffer to the bytes received and treats a negative count as empty. The
            // expectations above do not leave the loop, so a failed read still adds an entry and
            // callers can index the result.
            vec.resize(size_t(std::max(iGot, 0)));
            vecFrames.push_back(std::move(vec));
        }
        return vecFrames;
    }
};

}  // namespace

TEST_F(CFrameTest, EveryProfileSendsItsFrameSizePaddedWithAParsableRecord)
{
    // Sizes are channels x image bytes plus the metadata record. For GSENSE2020 a row is 256
    // pixels and 16 dummy pixels, so 12 x 272 x 256 / 8 = 104448 bytes, twice for HDR, plus 384
    // gives 209280, already a multiple of 16. For GSENSE400, 2 x 98304 + 156 = 196764 is padded by
    // 4 bytes to 196768.
    const struct {
        const char* szProfile;
        uint32_t uFrameBytes, uPaddedBytes, uVersion, uDeviceType;
        bool bHdr, bBackSide;
    } aCases[] = {
        // 256 x 256 sensors unless noted, at the power-on mode of each profile
        {"GSENSE400", 2 * 98304 + 156, 196768, 1, OSTXDEV_GSENSE400, true, false},
        {"GSENSE2020", 2 * (12 * 272 * 256 / 8) + 384, 209280, 3, OSTXDEV_GSENSE2020, true, false},
        {"GSENSE2020BSI", 2 * (12 * 272 * 256 / 8) + 384, 209280, 3, OSTXDEV_GSENSE2020, true, true},
        {"GSENSE4040", 2 * 98304 + 246, 196864, 2, OSTXDEV_GSENSE4040, true, false},
        {"GSENSE6060", 2 * (12 * 312 * 256 / 8) + 384, 240000, 3, OSTXDEV_GSENSE6060, true, false},
        {"IMX183", 256 * 128 * 2 + 384, 65920, 3, OSTXDEV_IMX183, false, false},
        {"FTM", 98304 + 384, 98688, 3, OSTXDEV_GSENSE2020, false, false},                // unpacked as a GSENSE2020
        {"MIREX", 4 * 114 * 64 * 2 + 384, 58752, 3, OSTXDEV_MIREX_23084, false, false},  // 128 x 128, 4 quadrants
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szProfile);
        // Cameras of earlier rounds stay on the bus, so each profile gets its own serial number to
        // be opened by.
        const int iId = AddCamera(c.szProfile, std::string("FR-") + c.szProfile);
        CUsbCamera cam(std::string("FR-") + c.szProfile);
        ASSERT_TRUE(cam.IsOpen());
        EXPECT_EQ(ComputeFrameBytes(iId), c.uFrameBytes);
        const auto vecFrames = Capture(cam, 2, int(c.uPaddedBytes));
        ASSERT_EQ(vecFrames.size(), 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            const std::vector<uint8_t>& vec = vecFrames[k];
            ASSERT_EQ(vec.size(), c.uPaddedBytes);
            // Runs over the 4 padding bytes of GSENSE400 and the 10 of GSENSE4040; where the frame
            // size is already a multiple of 16 it has nothing to visit.
            for (size_t i = c.uFrameBytes; i < vec.size(); ++i) {
                EXPECT_EQ(vec[i], 0) << "padding byte " << i;
            }
            CFrameMetaData meta;
            ASSERT_EQ(meta.Parse(vec.data(), unsigned(vec.size())), 0);
            EXPECT_EQ(meta.m_uiMetadataVersion, c.uVersion);
            EXPECT_EQ(meta.m_uiMetadataLength, GetCameraInfo(iId)->uMetadataSize);
            unsigned int uType = 0;
            meta.GetDeviceType(uType);
            EXPECT_EQ(uType, c.uDeviceType);
            // Numbering starts at 0 when the capture starts, so the loop index is the expected
            // number.
            EXPECT_EQ(meta.m_uiFrameNumber, k);
            EXPECT_EQ(meta.m_bHDRMode, c.bHdr);
            EXPECT_EQ(meta.m_bBackSideIlluminated, c.bBackSide);
            EXPECT_STREQ(meta.m_szCameraSerialNumber, (std::string("FR-") + c.szProfile).c_str());
        }
        const std::vector<EmuFrameTruth> vecTruth = GetFrames(iId, 2);
        ASSERT_EQ(vecTruth.size(), 2u);
        EXPECT_EQ(vecTruth[1].uFrameNumber, 1u);
        // The emulator's own account gives the size without padding, unlike the length of the
        // transfer.
        EXPECT_EQ(vecTruth[1].uBytes, c.uFrameBytes);
        // The record sits at the very start of the frame, so the first bytes received must equal
        // the metadata the emulator says it wrote.
        EXPECT_EQ(std::vector<uint8_t>(vecFrames[1].begin(), vecFrames[1].begin() + vecTruth[1].vecMetadata.size()),
                  vecTruth[1].vecMetadata);
        // The start bit clears itself once the requested number of frames is done.
        EXPECT_EQ(cam.ReadFpga(9) & 1, 0u);
    }
}

TEST_F(CFrameTest, FullSizeFramesHaveTheDeviceFormulaSize)
{
    EmuCameraConfig plain;
    plain.strProfile = "GSENSE2020";
    // Gives the full 2048 x 2048 sensor instead of the 256 x 256 one used above; with the dummy
    // word at 0, rows carry no extra pixels.
    plain.bMini = false;
    plain.oDummyWord = 0;
    plain.oMetadataSize = 156;
    plain.strSerialNumber = "BIG-2020";
    const int i2020 = AddCamera(plain);
    {
        CUsbCamera cam("BIG-2020");
        ASSERT_TRUE(cam.IsOpen());
        // 2 channels x 2048 x 2048 x 12 / 8 = 12582912, plus 156. The standard mode below drops
        // one channel: 6291456 + 156 = 6291612, padded to 6291616.
        EXPECT_EQ(ComputeFrameBytes(i2020), 12583068u);                   // 2048 x 2048, 12 bits, HDR, M = 156
        ASSERT_EQ(cam.Exchange({0x01, 0x05, 0, 0, 0, 1}, 4).size(), 4u);  // STD 12-bit
        EXPECT_EQ(ComputeFrameBytes(i2020), 6291612u);
        EXPECT_EQ(Capture(cam, 1, 6291616)[0].size(), 6291616u);
    }
    // GSENSE400 with 4 + 4 reference rows and 16 dummy pixels every second row, HDR
    const int i400 = AddCamera("GSENSE400", "BIG-400", false);
    CUsbCamera cam("BIG-400");
    ASSERT_TRUE(cam.IsOpen());
    cam.WriteFpga(162, (4u << 12) | 4);
    cam.WriteFpga(10, cam.ReadFpga(10) | 0x100);
    // 2048 pixels x 2056 rows, plus 16 pixels on 1028 of the rows, make 4227136 pixels. At 1.5
    // bytes each and two channels that is 12681408 bytes; with the record and 4 bytes of padding
    // the transfer is 12681568.
    EXPECT_EQ(ComputeFrameBytes(i400), 12681408u + 156);
    EXPECT_EQ(Capture(cam, 1, 12681568)[0].size(), 12681568u);
}

TEST_F(CFrameTest, GeometryRegistersShapeTheFrame)
{
    const int iId = AddCamera("GSENSE2020", "GEO-1");
    CUsbCamera cam("GEO-1");
    ASSERT_TRUE(cam.IsOpen());
    ASSERT_EQ(cam.Exchange({0x01, 0x05, 0, 0, 0, 2}, 4).size(), 4u);                 // STD 16-bit
    cam.WriteFpga(52, (8u << 14) | 16);                                              // start column 16, row 8
    // Stop positions are inclusive, hence 8 + 63 = 71 for 64 rows and 16 + 127 = 143 for 128
    // columns.
    cam.WriteFpga(53, ((8u + 63) << 14) | (16 + 127));                               // 128 x 64
    // The mask clears both binning fields, bits 19 to 26, so that no power-on bits mix with the
    // new factors.
    cam.WriteFpga(10, (cam.ReadFpga(10) & ~0x07F80000u) | (2u << 23) | (2u << 19));  // 2 x 2 binning
    cam.WriteFpga(162, (2u << 12) | 2);
    // The 16 pixels after each row and the 2 + 2 reference rows are binned along with the image:
    // 144 x 68 x 2 / 4 = 4896, plus 384 gives 5280.
    const uint32_t uBytes = (128 + 16) * (64 + 4) * 2 / 4 + 384;
    EXPECT_EQ(ComputeFrameBytes(iId), uBytes);
    const auto vecFrames = Capture(cam, 1, int((uBytes + 15) / 16 * 16));
    CFrameMetaData meta;
    ASSERT_EQ(meta.Parse(vecFrames[0].data(), unsigned(vecFrames[0].size())), 0);
    EXPECT_EQ(meta.m_uiImageStartColumn, 16u);
    EXPECT_EQ(meta.m_uiImageStopRow, 71u);
    EXPECT_EQ(meta.m_uiHorizontalBinning, 2u);
    EXPECT_EQ(meta.m_uiVerticalBinning, 2u);
    EXPECT_EQ(meta.m_uiPreReferenceRows, 2u);
    EXPECT_EQ(meta.m_uiPostRowRefPixels, 16u);
    EXPECT_EQ(meta.m_uiDataPixelBitDepth, 16u);
    EXPECT_FALSE(meta.m_bHDRMode);
    // an empty window produces no frame and a warning; a binning of 0 counts as 1
    cam.WriteFpga(53, (7u << 14) | 15);
    EXPECT_FALSE(ComputeFrameBytes(iId).has_value());
    // Starting is still accepted, but the capture ends at once: the start bit reads back as 0 and
    // the short read below times out.
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    EXPECT_EQ(cam.ReadFpga(9) & 1, 0u);
    std::vector<uint8_t> vec;
    int iGot = 0;
    EXPECT_EQ(cam.ReadImage(vec, 4096, &iGot, 20), LIBUSB_ERROR_TIMEOUT);
    EXPECT_GE(GetCounters(iId)->uWarnings, 1u);
}

TEST_F(CFrameTest, PacketRulesOfTheImageEndpoint)
{
    EmuCameraConfig config;
    config.strProfile = "IMX183";
    config.oSensorWidth = 64;
    config.oSensorHeight = 61;  // 64 x 61 x 2 + 384 = 8192 bytes: ends on a packet boundary
    config.bZeroLengthPacket = false;
    config.strSerialNumber = "PK-1";
    const int iId = AddCamera(config);
    CUsbCamera cam("PK-1");
    ASSERT_TRUE(cam.IsOpen());
    ASSERT_EQ(ComputeFrameBytes(iId), 8192u);
    cam.WriteFpga(14, 3);
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    std::vector<uint8_t> vec;
    int iGot = 0;
    // without a zero-length packet the transfer runs on into the next frame
    EXPECT_EQ(cam.ReadImage(vec, 8192 + 1024, &iGot), 0);
    EXPECT_EQ(iGot, 8192 + 1024);
    // a buffer that is not a whole number of packets overflows on the packet that does not fit
    EXPECT_EQ(cam.ReadImage(vec, 16, &iGot), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(iGot, 0);
    EXPECT_EQ(cam.ReadImage(vec, 8192 - 1024 - 512, &iGot), 0);
    EXPECT_EQ(cam.ReadImage(vec, 8192, &iGot), 0) << "the third frame starts on a packet boundary";
    EXPECT_EQ(iGot, 8192);
    // the image channel reset flushes what is queued
    cam.WriteFpga(9, cam.ReadFpga(9) | 1);
    EXPECT_EQ(cam.Exchange({0x01, 0x0B}, 4), Be32Bytes(0));
    EXPECT_EQ(cam.ReadImage(vec, 16, &iGot, 10), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(CFrameTest, StorageHoldsAMergeSettingsRecordOrWhatTheTestPutThere)
{
    const int iId = AddCamera("GSENSE2020", "NV-1");
    CUsbCamera cam("NV-1");
    ASSERT_TRUE(cam.IsOpen());
    std::vector<uint8_t> vecBlock;
    // Reads the first 1024 bytes in four pages of 256. Each command carries the offset and then
    // the length, both as big-endian words.
    for (uint32_t uOffset = 0; uOffset < 1024; uOffset += 256) {
        std::vector<uint8_t> vecCmd = {0x02, 0x12};
        for (uint32_t w : {uOffset, 256u}) {
            const auto b = Be32Bytes(w);
            vecCmd.insert(vecCmd.end(), b.begin(), b.end());
        }
        const std::vector<uint8_t> vecChunk = cam.Exchange(vecCmd, 256);
        ASSERT_EQ(vecChunk.size(), 256u);
        vecBlock.insert(vecBlock.end(), vecChunk.begin(), vecChunk.end());
    }
    CCameraNVMergeSettings settings;
    // The library accepts the block as a whole, so the pages have to be joined in order before it
    // is parsed.
    EXPECT_EQ(settings.Initialize(vecBlock.data(), unsigned(vecBlock.size())), 0);
    double dbl = 0;
    EXPECT_TRUE(settings.GetNVElectronsPerCount(1, false, dbl));
    EXPECT_DOUBLE_EQ(dbl, 10.0);

    EmuCameraConfig blank;
    // An image that is given but empty reads as 0xFF throughout the bytes checked, while the first
    // camera keeps its own storage with the record.
    blank.oStorage = std::vector<uint8_t>{};
    blank.strSerialNumber = "NV-2";
    const int iBlank = AddCamera(blank);
    EXPECT_EQ(ReadStorage(iBlank, 0, 8), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(ReadStorage(iId, 0, 4), (std::vector<uint8_t>{'M', 'e', 't', 'a'}));
}

TEST_F(CFrameTest, RecordReportsTheCameraStateOfTheFrame)
{
    const int iId = AddCamera("GSENSE2020", "MD-1");
    CUsbCamera cam("MD-1");
    ASSERT_TRUE(cam.IsOpen());
    // 800 rows x 12.5 us = 10000 us; the record counts in steps of 10 us and so reports 1000.
    cam.WriteFpga(15, 800);                            // rows of 12.5 us
    cam.WriteFpga(3, 5u << 14);                        // low-gain index 5
    cam.WriteFpga(163, 9u << 19);                      // high-gain index 9
    // Each delay is a sign bit and a magnitude, not two's complement: 0x8005 is -5. The close
    // delay takes the upper half of the word.
    cam.WriteFpga(56, (0x8005u << 16) | 3);            // shutter close -5, open 3
    // The whole register is written with a single bit set, yet both directions are reported as
    // inverted, so one of them is signalled by a cleared bit.
    cam.WriteFpga(7, (1u << 12));                      // horizontal inverted, vertical inverted
    cam.WriteFpga(12, 5u << 29);                       // frame type 5
    ASSERT_EQ(cam.Send({0x01, 0x19, 0, 0, 0, 7}), 0);  // low-channel gain index report
    SetGps(iId, true, false, true);
    SetSensorTemperatureRaw(iId, 678);
    // The sample has to be taken before the capture for the raw value 678 to reach the record. Bit
    // 0x40 is cleared again because the capture writes back the bits it finds in register 9.
    cam.WriteFpga(9, cam.ReadFpga(9) | (1u << 22) | 0x40);  // sample the sensor temperature
    cam.WriteFpga(9, cam.ReadFpga(9) & ~0x40u);
    const uint32_t uPadded = (*ComputeFrameBytes(iId) + 15) / 16 * 16;
    std::vector<uint8_t> vec = Capture(cam, 1, int(uPadded)).at(0);
    CFrameMetaData meta;
    ASSERT_EQ(meta.Parse(vec.data(), unsigned(vec.size())), 0);
    EXPECT_EQ(meta.m_uiExposureTime, 1000u);
    EXPECT_EQ(meta.m_uiLDRGain, 5u);
    EXPECT_EQ(meta.m_uiHDRGain, 9u);
    EXPECT_EQ(meta.m_uiGlobalGain, 7u);
    EXPECT_EQ(meta.m_iShutterOpenDelay, 3);
    EXPECT_EQ(meta.m_iShutterCloseDelay, -5);
    EXPECT_TRUE(meta.m_bHorzScanDirInvert);
    EXPECT_TRUE(meta.m_bVertScanDirInvert);
    // The frame type from the top three bits of register 12 arrives in the first padding byte of
    // the record.
    EXPECT_EQ(meta.m_aucPadding[0], 5);
    EXPECT_TRUE(meta.m_bGPSLocked);
    EXPECT_EQ(meta.m_uiCaptureFraction, 0u);
    EXPECT_STREQ(meta.m_szCaptureTimeText, "2026-01-01 12:00:00.000000000");
    EXPECT_EQ(meta.m_iSensorTemp, 678);
    EXPECT_EQ(meta.m_iTemperatureSetPoint, -100);  // the 8051 set point, -10 degrees
    EXPECT_EQ(meta.m_iSensorColdTemp, -100);
    // In whole degrees, whereas the set point and cold side above are in tenths, -100 for -10.0.
    EXPECT_EQ(meta.m_iBaseTemperature, 25);
    EXPECT_EQ(meta.m_uiDataPixelBitDepth, 12u);
    EXPECT_EQ(meta.m_uiNumberOfDataChannels, 2u);
    EXPECT_EQ(meta.m_uiControlBlockTest, 0xC0u);
}

TEST_F(CFrameTest, GpsPositionAndFileBackedStorage)
{
    CScratchDir dir;
    const std::string strFile = dir.File("emu_storage.bin");
    EmuCameraConfig config;
    config.strSerialNumber = "GPS-1";
    config.strStorageFile = strFile;
    const int iId = AddCamera(config);
    CUsbCamera cam("GPS-1");
    ASSERT_TRUE(cam.IsOpen());
    SetGps(iId, true, false, true);
    // Signed degrees are split into hemisphere, whole degrees and minutes: 48.5 becomes 48 degrees
    // 30 minutes north, -11.25 becomes 11 degrees west.
    SetGpsPosition(iId, 48.5, -11.25);
    const uint32_t uPadded = (*ComputeFrameBytes(iId) + 15) / 16 * 16;
    std::vector<uint8_t> vec = Capture(cam, 1, int(uPadded)).at(0);
    CFrameMetaData meta;
    ASSERT_EQ(meta.Parse(vec.data(), unsigned(vec.size())), 0);
    EXPECT_TRUE(meta.m_bLatitudeNorth);
    EXPECT_EQ(meta.m_uiLatitudeDegrees, 48u);
    EXPECT_NEAR(meta.m_dblLatitudeMinutes, 30.0, 1e-6);
    EXPECT_FALSE(meta.m_bLongitudeEast);
    EXPECT_EQ(meta.m_uiLongitudeDegrees, 11u);
    // a storage write goes through to the file, which the next camera starts from
    cam.WriteFpga(11, 0);
    // Big-endian address 0x1000 and length 2, followed by the two data bytes.
    ASSERT_EQ(cam.Send({0x01, 0x11, 0, 0, 0x10, 0, 0, 0, 0, 2, 0xAB, 0xCD}), 0);
    EmuCameraConfig again;
    again.strSerialNumber = "GPS-2";
    again.strStorageFile = strFile;
    // The first camera is still present, so the bytes must have reached the file at the write and
    // not when the camera goes away.
    const int iAgain = AddCamera(again);
    EXPECT_EQ(ReadStorage(iAgain, 0x1000, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(ReadStorage(iAgain, 0, 4), (std::vector<uint8_t>{'M', 'e', 't', 'a'}));
}

// Unbinned, a Mirex record places its dummy columns beside the image: a grid
// with no column left for the image cannot be described and is not read out.
TEST_F(CFrameTest, AMirexGridNoWiderThanItsDummyColumnsIsRefused)
{
    const int iId = AddCamera("MIREX", "FR-NARROW");
    CUsbCamera cam("FR-NARROW");
    ASSERT_TRUE(cam.IsOpen());
    const uint32_t uDummyPre = 50;  // the profile's dummy columns before each row
    for (uint32_t uQuadrants : {15u, 4u}) {
        for (uint32_t uNX : {1u, uDummyPre, uDummyPre + 1}) {
            SCOPED_TRACE(testing::Message() << "quadrants " << uQuadrants << ", grid width " << uNX);
            cam.WriteFpga(175, uQuadrants);
            cam.WriteFpga(172, (16u << 16) | uNX);
            const bool bImage = uNX > uDummyPre;
            EXPECT_EQ(ComputeFrameBytes(iId).has_value(), bImage);
            if (!bImage) {
                const uint64_t uWarnings = GetCounters(iId)->uWarnings;
                cam.WriteFpga(14, 1);
                cam.WriteFpga(9, cam.ReadFpga(9) | 1);
                EXPECT_EQ(cam.ReadFpga(9) & 1, 0u) << "nothing to capture: the run bit clears";
                EXPECT_GT(GetCounters(iId)->uWarnings, uWarnings);
                EXPECT_EQ(GetCounters(iId)->uFramesProduced, 0u);
            }
        }
    }
}

// A configured frame limit refuses larger frames as a window outside the
// sensor is refused; a frame of exactly the limit is read out.
TEST_F(CFrameTest, AFrameOverTheConfiguredLimitIsRefused)
{
    for (uint32_t uLimit : {196768u, 196767u}) {  // the mini GSENSE400's padded frame, and one byte less
        SCOPED_TRACE(uLimit);
        EmuCameraConfig config;
        config.strProfile = "GSENSE400";
        config.strSerialNumber = "FR-LIMIT" + std::to_string(uLimit);
        config.uMaxFrameBytes = uLimit;
        const int iId = AddCamera(config);
        EXPECT_EQ(ComputeFrameBytes(iId).has_value(), uLimit == 196768u);
    }
}
