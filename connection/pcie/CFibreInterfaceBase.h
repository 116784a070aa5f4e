// Fibre connection: the camera sits behind the PCIe host adapter. Command
// and response bytes travel as dword messages through the adapter's message
// channel, single images arrive by DMA, and the adapter's own functions
// (hardware merge, generators, link reset, its flash) are its registers.
// Everything but device discovery and the streaming receive lives here;
// CLinFibreInterface adds those.
#pragma once

#include <cstdint>
#include <vector>

#include "connection/ICamDriverInterface.h"
#include "connection/pcie/Clibkropcie.h"
#include "streaming/pool/CStreamBufferPool.h"

class CLog;

// Pixel generator configuration as the fibre connection reads it: a frame of
// uiLinePixels x uiLines pixels of uiBitsPerPixel, the leading byte count,
// the two channel settings and the merge control word.
struct pcie_patgen_config_ex_t {
    uint32_t uiLinePixels;       // f1
    uint32_t uiLines;            // f2
    uint32_t uiBitsPerPixel;     // f3
    uint32_t uiUnused[2];        // f4, f5
    uint32_t uiLeadBytes;        // f6
    uint32_t uiChannelMode[2];   // f7, f8
    uint32_t uiChannelValue[2];  // f9, f10
    uint8_t uiFlag;
    uint32_t uiMergeControl;  // f11
};

class CFibreInterfaceBase : public ICamDriverInterface {
public:
    static constexpr uint32_t kMessageBytes = 2048;
    static constexpr uint32_t kMaxCommandBytes = kMessageBytes - 4;
    static constexpr uint32_t kResponseWords = 512;
    static constexpr uint32_t kNewGeneration = 0x02000000;  // host hardware version of the newer adapter

    ~CFibreInterfaceBase() override;

    OSTXCONNECTION GetConnectionType() override { return OSTX_CONNECTION_FIBRE; }
    int32_t GetHostDriverInfo(DRV_INFO* pInfo) override;
    int32_t GetHostDriverVersion(uint32_t* puiVersion) override;
    int32_t GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength) override;
    int32_t GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength) override;
    int32_t GetHostHardwareStatus(uint32_t& ruiStatus) override;
    bool OpenNewDevice(device_info_t* pInfo, uint32_t uiNumber) override;
    void CloseDevice() override;
    void CaptureStart() override;
    void FlushResponseData() override;
    int32_t IsCommandDataAvailable(bool* pbAvailable) override;
    int32_t IsFrameDataAvailable(bool* pbAvailable) override;
    int32_t RecvImageData(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t RecvResponse(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t ResetImageChannelHardware() override;
    int32_t SendCommand(uint8_t* pCmd, uint32_t uiLength) override;
    int32_t SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength) override;
    void SetImageUSBTransferBlockMin(uint32_t uiBytes) override { m_uiBlockSize = uiBytes; }
    void SetImagePipeTransferTimeout(uint32_t uiMs) override;
    int32_t GetHardwareMergeEnables(hw_merge_enables_t* pEnables) override;
    int32_t SetHardwareMergeEnables(hw_merge_enables_t& rEnables, bool bDefaultFrames) override;
    int32_t SetHardwareMergeFrameOffsets(uint32_t uiA, uint32_t uiB, uint32_t uiC, uint32_t uiD) override;
    int32_t GetHardwareMergeThresholds(uint16_t* puiLow, uint16_t* puiHigh) override;
    int32_t SetHardwareMergeThresholds(uint16_t uiLow, uint16_t uiHigh) override;
    int32_t StreamerReadControlRegister(uint32_t uiReg, uint32_t* puiValue) override;
    int32_t StreamerWriteControlRegister(uint32_t uiReg, uint32_t uiValue) override;
    int32_t PCIEEnablePixelGeneratorFibre(bool bEnable, uint32_t uiCount, bool bModeFlag) override;
    int32_t PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t* pConfig) override;
    int32_t PCIEGetFpgaEEPROMDeviceId(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t PCIEGetFpgaEEPROMStatus(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t PCIEFpgaEEPROMClearFlagStatus() override;
    int32_t PCIEFpgaEEPROMgetFlagStatus(uint8_t* pBuf, uint32_t* puiLength) override;
    int32_t PCIESetFpgaEEPROMWriteEnable(bool bEnable) override;
    int32_t PCIEISPSPIReset() override;
    int32_t PCIEFpgaEEPROMEraseSector(uint32_t uiSector) override;
    int32_t PCIEFpgaEEPROMProgramBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength) override;
    int32_t PCIEFpgaEEPROMReadBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength) override;
    int32_t PCIEFpgaReadISPControl(uint32_t* puiValue) override;
    int32_t PCIEFpgaWriteISPControl(uint32_t uiValue) override;
    int32_t PCIESetISPDevice(uint32_t uiDevice) override;
    int32_t PCIEReadRegister(uint32_t uiOffset, uint32_t* puiValue) override;
    int32_t PCIEWriteRegister(uint32_t uiOffset, uint32_t uiValue) override;
    int32_t PCIESetHardwareReferenceFrames(ref_frames_t* pFrames) override;
    int32_t PCIESetFPGASerialNumbers(wchar_t** ppszSerials, uint32_t uiCount) override;

    // Lock-free forms; the camera device's lock serialises the calls.
    int32_t DoSendCommand(uint8_t* pCmd, uint32_t uiLength);
    int32_t DoIsCommandDataAvailable(bool* pbAvailable);
    int32_t DoRecvResponse(uint8_t* pBuf, uint32_t* puiLength);
    int32_t DoSendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength);

    bool DoOpenDevice(const wchar_t* pszPath, bool bCheckLanes);
    bool LanesAreUp(uint32_t& ruiStatus);
    bool ResetDataChannel();
    bool WaitForTransferComplete(uint64_t uiMs);
    int32_t DoGetSerialNumber(uint32_t uiDevice, wchar_t* pszText, uint32_t uiLength);
    bool IsNewGeneration() { return HostVersion() >= kNewGeneration; }

protected:
    CFibreInterfaceBase();

    uint32_t HostVersion();

    CLIBKROPCIE::Clibkropcie* m_pDriver = nullptr;
    CLog* m_pLog = nullptr;

private:
    int32_t SendMessage(const char* pszCaller, uint8_t* pCmd, uint32_t uiLength);

    // DMA target of the last, partial 16-byte block of a single image.
    CStreamBufferPool m_dmaPool;
    std::vector<uint32_t> m_vecReferenceChunk;  // reference words on their way to the FIFO
    uint32_t m_auiSendBuffer[kMessageBytes / 4]{};
    uint32_t m_auiResponseBuffer[kResponseWords]{};
    char m_acSerialBuffer[kMessageBytes]{};
    uint32_t m_uiBlockSize = 16;  // stored as the camera device sets it; DMA has no such granularity
    bool m_bOpen = false;
};
