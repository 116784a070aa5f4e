// Clibkropcie: the only code that talks to the host adapter's kernel driver.
//
// One process-wide instance, reference counted, opens a device node
// "/dev/kropcie_cam<N>" and turns each host-side operation into one ioctl
// request on it: adapter registers in both register spaces, camera command
// messages and their responses, DMA and stream reads, stream buffer
// registration and the reference FIFO of the hardware merge. On top of the
// registers it resets the optical link, drives the test traffic generators
// and programs the adapter's two SPI flash devices (Clibkropcie_isp.cpp).
//
// Every operation leaves its code and its outcome in the calling thread's
// last operation and last error.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CLog;

// What the driver reports about itself and the card, filled at open.
struct DRV_INFO {
    uint32_t uiDriverVersion;
    uint32_t uiFibreInfo[2];  // [1]: version of the fibre FPGA; 0x02000000 and up is the newer card
    uint32_t uiPcieInfo[2];
    uint32_t uiReserved[3];  // passed on uninterpreted
};
static_assert(sizeof(DRV_INFO) == 32, "the driver fills 8 words");

// Loopback mode of the optical link, written to the low bits of the QSFP
// control register; the card's own numbering beyond "none" is passed through.
enum KroQsfpLoopbackMode : uint32_t { KRO_QSFP_LOOPBACK_NONE = 0 };

namespace CLIBKROPCIE {

class Clibkropcie {
public:
    // Codes of the last operation a thread began.
    enum EOperation : int32_t {
        OP_OPEN = 1,
        OP_OPEN_NODE = 2,
        OP_DRIVER_INFO = 4,
        OP_REGISTER = 5,
        OP_REFERENCE_FIFO = 6,
        OP_SEND_MESSAGE = 7,
        OP_GET_RESPONSE = 8,
        OP_QSFP_RESET = 11,
        OP_TRAFFIC_GEN = 13,
        OP_READ = 15
    };
    // Results besides 0 and the driver's -1 (reason in errno).
    enum EError : int32_t {
        ERR_DRIVER = -1,
        ERR_NULL_DATA = -2,
        ERR_LENGTH = -5,
        ERR_NOT_READY = -7,
        ERR_FRAME_DELAY = -14,
        ERR_OPEN_NODE = -102,
        ERR_OTHER_NODE_OPEN = -103  // a second node while one is open
    };

    static constexpr uint32_t kLibraryVersion = 0x01000101;
    static constexpr uint32_t kSpaceSelect = 0x10000;  // address bit of the second register space
    static constexpr uint32_t kIspDeviceCount = 2;
    static constexpr uint32_t kFlashBytes = 16u << 20;
    static constexpr uint32_t kFlashPageBytes = 256;
    static constexpr uint32_t kFlashSectorCount = 256;

    // The instance, created on first use; the arguments are not used.
    static Clibkropcie* getInstance(const char* = nullptr, const char* = nullptr, uint32_t = 0, uint32_t = 0);
    // Drops one reference; the last one destroys the instance and closes the node.
    static void releaseInstance();

    // Diagnostics of the calling thread.
    static int32_t getLastError() { return s_LastError; }
    static int32_t getLastOperation() { return s_LastOp; }
    static const wchar_t* getErrorMsgW(int32_t iCode);  // the code as decimal text
    static const wchar_t* getLastDevicePathW() { return s_wcDevPath; }

    Clibkropcie(const Clibkropcie&) = delete;
    Clibkropcie& operator=(const Clibkropcie&) = delete;

    // ---- device node ----
    int32_t open(const wchar_t* pPath);
    int32_t close();
    bool isOpen() const { return m_iDevice.load() >= 0; }
    uint32_t getOpenCount();
    int32_t getDriverInfo(DRV_INFO* pInfo);

    // ---- registers (bit 16 of the address selects the second space) ----
    int32_t readRegister(uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount);
    uint32_t readRegister(uint32_t uiAddr);  // 0 when the read failed
    int32_t writeRegister(uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount);
    int32_t writeRegister(uint32_t uiAddr, uint32_t uiValue);

    // ---- messages, images, streaming ----
    int32_t writeReferenceFifo(uint32_t uiAddr, const uint32_t* puiData, uint32_t uiWords);
    int32_t sendMessage(const uint32_t* puiData, uint32_t uiWords);
    int32_t getResponse(uint32_t* puiBuffer, uint32_t uiCapacityWords, uint32_t* puiWords);
    // The time-outs do not reach the driver, which has its own.
    int32_t dmaRead(void* pBuffer, uint32_t uiBytes, uint32_t* puiGot, uint32_t uiTimeoutMs);
    int32_t streamRead(void* pBuffer, uint32_t uiBytes, uint32_t* puiGot, uint32_t uiTimeoutMs);
    int32_t streamerInit(uint8_t** ppBuffers, uint32_t uiCount, uint32_t uiBufferSize);
    int32_t streamerDeinit();
    int32_t setWaterMarks(uint16_t uiHigh, uint16_t uiLow);

    // ---- link and generators ----
    int32_t startTrafficGenPCIE(bool bEnable, uint32_t uiSizeKiB, uint32_t uiCount, uint32_t uiDelay, uint32_t uiStart);
    int32_t startTrafficGenFibre(bool bEnable, bool bPatternSelect, uint32_t uiCount, uint32_t uiDelay,
                                 uint32_t uiStart, bool bModeFlag);
    int32_t resetQSFP(bool bSoft, bool bImage, bool bData, KroQsfpLoopbackMode eLoopback);

    // ---- SPI flash of the card (in-system programming) ----
    // One thread at a time: the transactions share the two FIFO buffers.
    int32_t ispSetFPGADevice(uint32_t uiDevice);
    int32_t ispReadControl(uint32_t* puiValue);
    int32_t ispWriteControl(uint32_t uiValue);
    int32_t ispSpiReset();
    int32_t ispFifoRead(uint8_t* pOut, uint32_t uiBytes);
    int32_t ispWriteEEPROMCommand(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength, uint32_t& ruiCount);
    int32_t ispWaitForSPIComplete();
    // Received bytes of the transaction, command and address time included,
    // at most uiOutLength of them.
    int32_t ispExecuteCommand(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength, uint8_t* pOut,
                              uint32_t uiOutLength);
    int32_t ispGetDeviceId(uint8_t* pId, uint32_t* puiLength);
    int32_t ispGetStatus(uint32_t* puiStatus);
    int32_t ispClearFlagStatus();
    int32_t ispGetFlagStatus(uint32_t* puiFlags);
    int32_t ispSetWriteEnable(bool bEnable);
    int32_t ispReadBytes(uint32_t uiAddress, uint8_t* pDst, uint32_t uiLength);
    int32_t ispWaitForProgramComplete(uint32_t uiMs);  // 1 ready, 0 not
    int32_t ispDoEraseSector(uint32_t uiSector);
    int32_t ispEraseSector(uint32_t uiSector);
    int32_t ispProgramBytes(uint32_t uiAddress, const uint8_t* pSrc, uint32_t uiLength);

private:
    static constexpr size_t kPathChars = 2048;
    static constexpr size_t kFifoBufferBytes = 266;

    Clibkropcie();
    ~Clibkropcie();

    int32_t DoClose(bool bForce);
    int32_t DoOpenNode(const wchar_t* pPath);
    int32_t Register(bool bWrite, uint32_t uiAddr, uint32_t* puiValues, uint32_t uiCount);
    int32_t Transfer(const char* pCaller, unsigned long ulRequest, void* pBuffer, uint32_t uiBytes, uint32_t* puiGot);
    int32_t FibreGenFailed(int32_t iResult);
    int32_t IspRegister(uint32_t uiOffset) const { return static_cast<int32_t>(m_uiIspDeviceOffset + uiOffset); }
    // One SPI transaction; its received bytes stay in m_uiReadFifoBuffer.
    int32_t DoExecute(uint8_t uiCommand, const uint8_t* pData, uint32_t uiLength, bool bReadBack, uint32_t& ruiCount);
    int32_t DoAddressed(uint8_t uiCommand, uint32_t uiAddress, const uint8_t* pData, uint32_t uiLength,
                        uint32_t uiZeros);

    static Clibkropcie* s_Instance;
    static uint32_t s_uiInstanceCounter;
    static std::mutex s_InstanceCS;

    static thread_local int32_t s_LastError;
    static thread_local int32_t s_LastOp;
    static thread_local wchar_t s_ErrorMsgW[128];
    static thread_local wchar_t s_wcDevPath[kPathChars];
    static thread_local char s_cDevPath[kPathChars];

    CLog* m_pLog;
    DRV_INFO m_DrvInfo{};
    std::mutex m_DeviceLock;
    std::atomic<int> m_iDevice{-1};
    uint32_t m_uiOpenCount = 0;
    std::string m_sOpenPath;  // the node that is open
    std::recursive_mutex m_IspLock;
    uint32_t m_uiIspDeviceOffset = 0;
    uint8_t m_uiWriteFifoBuffer[kFifoBufferBytes]{};
    uint8_t m_uiReadFifoBuffer[kFifoBufferBytes]{};
};

}  // namespace CLIBKROPCIE
