// Transfers that end exactly where a frame or a response ends on a packet boundary:
// the zero-length packet that closes it stays for the next read, as on a real bus.
#include "tests/support/CEmuBusTest.h"
#include "tests/support/CUsbCamera.h"

using namespace ostxtest;
using namespace ostxemu;

namespace {

constexpr int FRAME_BYTES = 8192;  // 16 packets of 512

class CPacketTest : public CEmuBusTest {
protected:
    void SetUp() override
    {
        CEmuBusTest::SetUp();
        EmuCameraConfig config;
        config.strProfile = "IMX183";
        config.oSensorWidth = 64;
        config.oSensorHeight = 61;  // 64 x 61 x 2 + 384 bytes
        config.strSerialNumber = "ZLP-1";
        m_iId = AddCamera(config);
        m_pCam = std::make_unique<CUsbCamera>("ZLP-1");
        ASSERT_TRUE(m_pCam->IsOpen());
        ASSERT_EQ(ComputeFrameBytes(m_iId), uint32_t(FRAME_BYTES));
    }
    int m_iId = 0;
    std::unique_ptr<CUsbCamera> m_pCam;
};

}  // namespace

TEST_F(CPacketTest, FrameReadToItsLastByteLeavesItsZeroLengthPacket)
{
    m_pCam->WriteFpga(14, 3);
    m_pCam->WriteFpga(9, m_pCam->ReadFpga(9) | 1);
    std::vector<uint8_t> vec;
    int iGot = -1;
    ASSERT_EQ(m_pCam->ReadImage(vec, FRAME_BYTES, &iGot), 0);
    EXPECT_EQ(iGot, FRAME_BYTES);
    uint32_t uAvailable = 0;
    ASSERT_EQ(m_pCam->VendorWord(0xF0, CUsbCamera::s_ucEpImage, &uAvailable), 4);
    EXPECT_NE(uAvailable, 0u) << "the zero-length packet is waiting";
    ASSERT_EQ(m_pCam->ReadImage(vec, 4096, &iGot), 0);
    EXPECT_EQ(iGot, 0) << "the next read takes it and nothing else";

    // A larger buffer ends at the packet: nothing is left for the next read,
    // which gets the third frame at once.
    ASSERT_EQ(m_pCam->ReadImage(vec, FRAME_BYTES + 1024, &iGot), 0);
    EXPECT_EQ(iGot, FRAME_BYTES);
    ASSERT_EQ(m_pCam->ReadImage(vec, FRAME_BYTES, &iGot), 0);
    EXPECT_EQ(iGot, FRAME_BYTES);
    EXPECT_EQ(GetFrames(m_iId, 1).at(0).vecMetadata, std::vector<uint8_t>(vec.begin(), vec.begin() + 384));

    // The channel reset drops a waiting packet with the frames.
    EXPECT_EQ(m_pCam->Exchange({0x01, 0x0B}, 4), Be32Bytes(0));
    EXPECT_EQ(m_pCam->ReadImage(vec, 16, &iGot, 10), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(CPacketTest, ResponseFillingItsBufferOnAPacketBoundaryLeavesItsZeroLengthPacket)
{
    ASSERT_TRUE(SetSpeed(m_iId, EEmuSpeed::Full));  // 256-byte packets: one storage page each
    const std::vector<uint8_t> vecPage = {0x02, 0x12, 0, 0, 0, 0, 0, 0, 1, 0};
    int iResult = -1;
    ASSERT_EQ(m_pCam->Send(vecPage), 0);
    EXPECT_EQ(m_pCam->Receive(256, &iResult), ReadStorage(m_iId, 0, 256));
    uint32_t uAvailable = 0;
    ASSERT_EQ(m_pCam->VendorWord(0xF0, CUsbCamera::s_ucEpResponse, &uAvailable), 4);
    EXPECT_NE(uAvailable, 0u);
    EXPECT_TRUE(m_pCam->Receive(256, &iResult).empty());
    EXPECT_EQ(iResult, 0) << "an empty transfer, not a time-out";

    // Read into a larger buffer, the packet ends the transfer and is gone.
    ASSERT_EQ(m_pCam->Send(vecPage), 0);
    EXPECT_EQ(m_pCam->Receive(512, &iResult).size(), 256u);
    EXPECT_TRUE(m_pCam->Receive(256, &iResult, 10).empty());
    EXPECT_EQ(iResult, LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(m_pCam->ReadFpga(0), ReadRegister(m_iId, EMU_BANK_FPGA, 0));
}
