// The object behind a camera handle. It owns the connection and speaks the
// camera's command protocol over it: registers of the camera FPGA, the 8051
// controller and the FTM controller, identity, capabilities, non-volatile
// storage and the frame geometry read back from the registers.
//
// Operations are spread over files by area:
//   CKROCamDevice.cpp          construction, open, listing, identity
//   CKROCamDeviceRegisters.cpp command traffic, register access, host adapter
//   CKROCamDeviceGeometry.cpp  image area, binning and frame size
//   CKROCamDeviceCapture.cpp   exposure and timing, capture control, image path,
//                              triggers, transfer time-out, camera buffer bypass
//   CKROCamDeviceSensor.cpp    gains, black level, HDR and sensor modes, test images
//   CKROCamDeviceAlgo.cpp      hardware merge routing, algorithm and stacker forwards
//   CKROCamDeviceStream.cpp    the streamer: set-up, start and stop with the
//                              camera, statistics and previews
//
// Locks, outermost first: reservation (only ever tried), command, image.
// Do-prefixed operations run with the command lock already held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/CMutexAL_linux.h"
#include "connection/ICamDriverInterface.h"
#include "device/CCamCapabilities.h"
#include "ostrix.h"

class CAlgo;
class CConnectionFrameSource;
class IDiskStreamer;
class IOSWaitObject;
class CLog;
class CStacker;
class IDeviceGainTables;
struct SRegField;

class CKROCamDevice {
public:
    static constexpr uint32_t kFibreListingEntries = 32;
    static constexpr uint32_t kNameCharacters = 256;

    // A rule of the camera's behaviour that holds for a device type within a
    // range of FPGA versions; types without a rule never have it.
    struct SVersionRule {
        uint32_t uiDeviceType;
        uint32_t uiFirstVersion;
        uint32_t uiLastVersion;
        bool bSecondVersion = false;  // the second version word decides
    };
    static constexpr uint32_t kLastVersion = 0xFFFFFFFF;

    CKROCamDevice();
    // Host-adapter-only object for a connection kind.
    explicit CKROCamDevice(OSTXCONNECTION eType);
    CKROCamDevice(const CKROCamDevice&) = delete;
    CKROCamDevice& operator=(const CKROCamDevice&) = delete;

    // ---- Virtual operations, in slot order ---------------------------------
    virtual ~CKROCamDevice();
    virtual int32_t ComputeFrameSize();
    virtual int32_t ComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight);
    virtual int32_t GetBinning(uint32_t* puiBx, uint32_t* puiBy);
    virtual int32_t GetDDRBypass(bool* pbCamera, bool* pbHost);
    virtual int32_t GetElectricallyBlackPixelEnable(bool* pbOn);
    virtual int32_t GetDeviceCapabilities(camera_capabilities_t* pOut, uint32_t* puiLength);
    virtual void GetDeviceInfo(device_info_t* pOut);
    virtual int32_t GetDummyPixelEnable(bool* pbOn);
    virtual int32_t GetExposure(uint64_t* puiNs, bool* pbImmediate);
    virtual int32_t GetExposureActivePolarity(bool* pbActiveHigh);
    virtual int32_t GetExternalTriggerEnable(ext_trigger_info_t* pInfo);
    virtual int32_t GetFrameInterval(uint64_t* puiNs);
    virtual int32_t GetHostDriverInfo(DRV_INFO* pInfo);
    virtual int32_t GetHostDriverVersion(uint32_t* puiVersion);
    virtual int32_t GetHardwareVersion(wchar_t* pszText, uint32_t uiLength);
    virtual int32_t GetHardwareVersionNum(uint32_t& ruiFpgaVersion, uint32_t& ruiFpgaVersion2);
    virtual int32_t GetHDREnable(bool* pbOn);
    virtual int32_t GetHighGainOnlyMode(bool* pbOn);
    virtual int32_t GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength);
    virtual int32_t GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength);
    virtual int32_t GetImageArea(uint32_t* puiX, uint32_t* puiY, uint32_t* puiW, uint32_t* puiH);
    virtual uint32_t GetImagePipeTransferTimeout();
    virtual int32_t GetLEDDuration(uint32_t& ruiUs);
    virtual int32_t GetPCIETemperatures(double* pdblFirst, double* pdblSecond);
    virtual int32_t GetSensorReadoutConfiguration(OSTXSENSREADCFG* peConfig);
    virtual int32_t GetShutterDelays(uint32_t& ruiOpen, int32_t& riClose);
    virtual int32_t GetTestImageEnable(bool* pbOn, OSTXTESTIMAGETYPE* peType);
    virtual int32_t IsBackSideIlluminated(bool* pbBsi);
    virtual int32_t IsFrameDataAvailable(bool* pbAvailable);
    virtual int32_t IsCommandDataAvailable(bool* pbAvailable);
    virtual int32_t ResetImageDataPath();
    virtual int32_t ImageCaptureAbort();
    virtual int32_t ImageCaptureEnd();
    virtual int32_t ImageCaptureStart(uint32_t uiFrameCount);
    virtual int32_t ImageCaptureStop();
    virtual int32_t SetAnalogGain(int32_t iGain);
    virtual int32_t SetBinning(uint32_t uiBx, uint32_t uiBy);
    virtual int32_t SetBlackLevelAdjust(OSTXBLACKADJUSTCHAN eChan, uint32_t uiValue);
    virtual int32_t SetDDRBypass(bool bCamera, bool bHost);
    virtual int32_t SetDummyPixelEnable(bool bOn);
    virtual int32_t SetElectricallyBlackPixelEnable(bool bOn);
    virtual int32_t SetExposure(uint64_t uiNs, bool bImmediate);
    virtual int32_t SetExposureActivePolarity(bool bActiveHigh);
    virtual int32_t SetExternalTriggerEnable(uint32_t uiFrameCount, ext_trigger_info_t* pInfo);
    virtual int32_t SetFrameInterval(uint64_t uiNs);
    virtual int32_t SetHighGainOnlyMode(bool bOn);
    virtual int32_t SetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH);
    virtual int32_t SetLEDDuration(uint32_t uiUs);
    virtual int32_t SetMode(uint32_t uiMode);
    virtual int32_t SetReferenceRowPostFrameCount(uint32_t uiRows);
    virtual int32_t SetReferenceRowPreFrameCount(uint32_t uiRows);
    virtual int32_t SetSensorReadoutConfiguration(OSTXSENSREADCFG eConfig);
    virtual int32_t SetShutterDelays(uint32_t uiOpen, int32_t iClose);
    virtual int32_t SetTestImageEnable(bool bOn, OSTXTESTIMAGETYPE eType);
    virtual int32_t UpdateImagePipeTransferTimeout();
    virtual int32_t DoGetBinning(uint32_t& ruiBx, uint32_t& ruiBy);
    virtual int32_t DoGetCameraFPGAVersions(uint32_t& ruiFpgaVersion, uint32_t& ruiFpgaVersion2);
    virtual int32_t DoGetCMSMode(bool& rbCms);
    virtual int32_t DoGetDummyPixels(uint32_t& ruiPre, uint32_t& ruiPost);
    virtual int32_t DoGetDummyPixelEnable(bool* pbOn);
    virtual uint32_t DoGetExposureActualRegister();
    virtual int32_t DoGetExternalTriggerEnable(ext_trigger_info_t* pInfo);
    virtual uint32_t DoGetFrameIntervalActualRegister();
    virtual int32_t DoGetHDRMode(bool& rbHdr, bool& rbHighGainOnly);
    virtual int32_t DoGetImageArea(uint32_t& ruiX, uint32_t& ruiY, uint32_t& ruiW, uint32_t& ruiH);
    virtual int32_t DoGetPixelSize(uint32_t& ruiBits);
    virtual int32_t DoGetRefRows(uint32_t& ruiPre, uint32_t& ruiPost);
    // Nanoseconds per camera time unit (exposure and frame interval registers).
    virtual uint64_t DoGetRowScanTime();
    virtual int32_t DoSetDummyPixelEnable(bool bOn);
    virtual int32_t DoSetReferenceRowPostFrameCount(uint32_t uiRows);
    virtual int32_t DoSetReferenceRowPreFrameCount(uint32_t uiRows);
    // The lock-free twin of UpdateImagePipeTransferTimeout, which the open
    // runs with the command lock held.
    virtual int32_t DoUpdateImagePipeTransferTimeout();

    // ---- Handle and reservation --------------------------------------------
    bool IsHandle(int32_t iHandle) const { return m_iHandle == iHandle; }
    void SetHandle(int32_t iHandle) { m_iHandle = iHandle; }
    CMutexAL_dll& GetReservationLock() { return m_mtxReservation; }
    bool IsOpen() const { return m_bOpen; }
    bool IsHostOnly() const { return m_bHostOnly; }
    bool IsEngineeringOpen() const { return m_bEngineeringOpen; }
    // The current connection; replaced by every open, so callers hold the
    // command or image lock while they use it.
    ICamDriverInterface* GetConnection() { return m_pConnection.get(); }
    CMutexAL_dll& GetCommandLock() { return m_mtxCommand; }
    CMutexAL_dll& GetImageLock() { return m_mtxImage; }

    // ---- Open, listing, identity -------------------------------------------
    bool OpenNewDevice(device_info_t* pInfo, uint32_t uiHandle);
    bool OpenNewDeviceENG(device_info_t* pInfo, uint32_t uiHandle);
    bool OpenHostDriver(OSTXCONNECTION eType, uint32_t uiHandle);
    int32_t GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount);
    int32_t GetCamDeviceInfo(device_info_t* pInfo);
    int32_t GetCamFriendlyName(ICamDriverInterface* pConn, wchar_t* pszOut, uint32_t uiLength);
    int32_t GetCamSerialNumber(ICamDriverInterface* pConn, wchar_t* pszOut, uint32_t uiLength);
    int32_t GetCameraCapabilities(ICamDriverInterface* pConn);
    int32_t GetCapabilitiesParseResult() const { return m_iCapParseResult; }
    int32_t DoIsBackSideIlluminated(bool& rbBsi);
    uint32_t GetDeviceType() const { return m_capabilities.GetDeviceType(); }
    const CCamCapabilities& GetCapabilities() const { return m_capabilities; }
    IDeviceGainTables* GetGainTables() { return m_pGainTables.get(); }
    CAlgo* GetAlgo() { return m_pAlgo.get(); }
    CStacker* GetStacker() { return m_pStacker.get(); }
    uint32_t GetFpgaVersion() const { return m_uiFpgaVersion; }
    int32_t SaveNVData(uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);
    int32_t ReadNVData(uint32_t uiOffset, uint8_t* pData, uint32_t uiLength);

    // ---- Raw command traffic -----------------------------------------------
    int32_t SendCommand(uint8_t* pCmd, uint32_t uiLength);
    int32_t SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength);
    int32_t RecvResponse(uint8_t* pBuf, uint32_t* puiLength);
    int32_t RecvImageData(uint8_t* pBuf, uint32_t* puiLength);
    int32_t StreamerReadControlRegister(uint32_t uiReg, uint32_t* puiValue);
    uint8_t* GetResponseBuffer() { return m_pResponseBuffer.get(); }
    uint32_t SetResponseBufferSize(uint32_t uiSize);

    // ---- Register access ---------------------------------------------------
    int32_t DoReadDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg, uint32_t* puiValue);
    int32_t DoWriteDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue);
    int32_t DoRMWDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue,
                           uint32_t uiMask);
    int32_t ReadDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t* puiValue);
    int32_t WriteDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue);
    int32_t RMWDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue, uint32_t uiMask);
    int32_t ReadFpgaReg(uint32_t uiReg, uint32_t* puiValue);
    int32_t WriteFpgaReg(uint32_t uiReg, uint32_t uiValue);
    int32_t RMWFpgaReg(uint32_t uiReg, uint32_t uiValue, uint32_t uiMask);
    int32_t ToggleRegisterBits(uint32_t uiReg, uint32_t uiBits);
    int32_t DoRead8051Reg(ICamDriverInterface* pConn, uint32_t uiReg, uint32_t* puiValue);
    int32_t Read8051Reg(uint32_t uiReg, uint32_t* puiValue);
    int32_t DoWrite8051Reg(ICamDriverInterface* pConn, uint32_t uiReg, uint32_t uiValue);
    int32_t Write8051Reg(uint32_t uiReg, uint32_t uiValue);
    int32_t Read8051Temperature(uint32_t uiReg, double* pdblOut);
    int32_t Read8051Word16(uint32_t uiReg, double* pdblOut);
    int32_t FTMWriteRegister(uint32_t uiReg, uint16_t uiValue);
    int32_t FTMReadRegister(uint32_t uiReg, uint16_t* puiValue);
    int32_t SensorTriggerRead(ICamDriverInterface* pConn);
    int32_t SensorTriggerWrite(ICamDriverInterface* pConn);

    // ---- Host adapter pass-throughs ----------------------------------------
    int32_t PCIEReadRegister(uint32_t uiOffset, uint32_t* puiValue);
    int32_t PCIEWriteRegister(uint32_t uiOffset, uint32_t uiValue);
    int32_t PCIEEnablePatternGeneratorPcie(bool bEnable, uint32_t uiA, uint32_t uiB);
    int32_t PCIEEnablePixelGeneratorFibre(bool bEnable, uint32_t uiA, bool bB);
    int32_t PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t* pConfig);
    int32_t PCIEGetFpgaEEPROMDeviceID(uint8_t* pBuf, uint32_t* puiLength);
    int32_t PCIEGetFpgaEEPROMStatus(uint8_t* pBuf, uint32_t* puiLength);
    int32_t PCIEFpgaEEPROMClearFlagStatus();
    int32_t PCIEFpgaEEPROMGetFlagStatus(uint8_t* pBuf, uint32_t* puiLength);
    int32_t PCIESetFpgaEEPROMWriteEnable(bool bEnable);
    int32_t PCIEFpgaEEPROMEraseSector(uint32_t uiAddress);
    int32_t PCIEFpgaEEPROMProgramBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength);
    int32_t PCIEFpgaEEPROMReadBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength);
    int32_t PCIEGetISPControl(uint32_t* puiValue);
    int32_t PCIESetISPControl(uint32_t uiValue);
    int32_t PCIESetISPDevice(uint32_t uiDevice);
    int32_t PCIEISPSPIReset();
    int32_t PCIESetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond);

    // ---- Frame geometry ----------------------------------------------------
    int32_t DoSetImageArea(uint32_t uiX, uint32_t uiY, uint32_t uiW, uint32_t uiH);
    int32_t DoSetBinning(uint32_t uiBx, uint32_t uiBy);
    int32_t DoComputeFrameSize(uint32_t& ruiImageWidth, uint32_t& ruiImageHeight, uint32_t& ruiFrameWidth,
                               uint32_t& ruiFrameHeight);
    int32_t DoComputeFrameSizePixels(uint32_t* puiWidth, uint32_t* puiHeight);
    static uint64_t DoComputeFrameSizeFromPixelSize(uint32_t uiBits, uint64_t uiW, uint64_t uiH);
    static uint32_t DoComputeLineLengthAligned(uint32_t uiPixels, uint32_t uiBits, uint32_t& ruiAlignedBytes,
                                               uint32_t& ruiExactBytes);
    int32_t DoSetHWMergeFrameOffsets(uint32_t uiX, uint32_t uiY, uint32_t uiMaxW, uint32_t uiMaxH);

    // ---- Exposure, timing and capture ----------------------------------------
    // Exposure and frame interval come in nanoseconds; the camera counts them
    // in row scan times. A value whose count does not fit its register is
    // refused with -1 before anything is written.
    int32_t DoSetExposure(uint64_t uiNs, uint64_t uiRowTime);
    int32_t DoGetExposure(uint64_t* puiNs, uint64_t uiRowTime);
    int32_t DoGetShutterDelays(uint32_t& ruiOpen, int32_t& riClose);
    int32_t DoImageCaptureStart(uint32_t uiFrameCount);
    int32_t DoImageCaptureStop();
    int32_t ThumbnailCapture(bool bOn);
    int32_t ThumbnailGet(bool bOn);
    // The wake-up object of the current connection, shared so that a receiver
    // waiting on it outlives a close; null without a connection.
    std::shared_ptr<IOSWaitObject> GetWaitObject();

    // ---- Image path --------------------------------------------------------
    int32_t DoResetImageDataPath(ICamDriverInterface* pConn, bool bResetChannel);
    int32_t DoSetDDRBypass(bool bCamera, bool bHost);
    int32_t ValidateDDRBypass();

    // ---- Sensor configuration ------------------------------------------------
    int32_t GetGainSettingsNum(OSTXGAINTABLE eTable);
    int32_t GetGainTable(OSTXGAINTABLE eTable, gain_value_t* pBuf, uint32_t uiCount);
    int32_t DoMapGainRegs(OSTXGAINTABLE eTable, uint32_t* puiReg, uint32_t* puiShift, uint32_t* puiMask);
    static int32_t MapGainRegsByDeviceType(OSTXDEVICETYPE eType, OSTXGAINTABLE eTable, uint32_t* puiReg,
                                           uint32_t* puiShift, uint32_t* puiMask);
    // An index whose field does not survive the mask is refused with -1.
    int32_t SetGainIndex(OSTXGAINTABLE eTable, uint32_t uiIndex);
    int32_t GetGainIndex(OSTXGAINTABLE eTable, uint32_t* puiIndex);
    int32_t DoSetBlackLevel(OSTXBLACKADJUSTCHAN eChan, uint32_t uiValue);
    // The set-mode command alone.
    int32_t DoSendModeCommand(uint32_t uiMode);

    // ---- Hardware merge and algorithm forwards -----------------------------
    // Merge settings go to the host adapter where it merges in hardware, and
    // always to the software merge of the algorithm facade.
    int32_t AlgoGetHardwareMergeEnables(hw_merge_enables_t* pEnables);
    int32_t AlgoSetHardwareMergeEnables(hw_merge_enables_t& enables);
    int32_t AlgoGetHardwareMergeThresholds(uint16_t* pusLow, uint16_t* pusHigh);
    int32_t AlgoSetHardwareMergeThresholds(uint16_t usLow, uint16_t usHigh);
    // Null frame pointers stand for identity frames of the record's size.
    int32_t AlgoSetHardwareReferenceFrames(ref_frames_t* pFrames);
    int32_t AlgoSetHardwareReferenceFiles(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile);
    int32_t AlgoFreeFramePointers(uint8_t* pMetaData, uint16_t* pLow, uint16_t* pHigh, uint16_t* pMerged);
    int32_t AlgoFreeStatsPointers(unpacked_stats_t* pStats);
    int32_t AlgoMergeImage(uint8_t* pFrame, uint32_t uiLength, unpacked_images_t* pImages, unpacked_stats_t* pStats);
    int32_t AlgoConvertFile(wchar_t* pInFile, conv_info_t* pInfo, wchar_t* pOutFile);
    int32_t AlgoMergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                          const wchar_t* pDSNUFile, const wchar_t* pPRNUFile);
    int32_t AlgoMetaToString(wchar_t* pFile, wchar_t* pText, uint32_t uiLength);
    int32_t AlgoSetBiasFrames(uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLow, uint16_t* pHigh);
    // Sizes the stacker for the current frame; the frame size, or a failure.
    int32_t StackerInitialize();
    int32_t StackerNextFrame(uint8_t* pFrame, uint32_t uiLength);
    int32_t StackerFinish(uint16_t** ppLow, uint16_t** ppHigh, uint32_t* puiPixels, uint8_t** ppMetaData,
                          uint32_t* puiMetaDataLength);
    int32_t StackerDeinitialize();

    // ---- Streaming to disk ---------------------------------------------------
    // At most one streamer per device; each set-up replaces the one before.
    int32_t StreamerInitialize(uint32_t uiFrameSize, const wchar_t* pRoot, const wchar_t* pPrefix);
    int32_t DoStreamerGetFileExtension(std::wstring& rsExtension);
    int32_t StreamerCaptureStart(uint32_t uiFrameCount, uint64_t uiIntervalMs);
    int32_t StreamerCaptureStop();
    int32_t StreamerDeInitialize();
    int32_t StreamerGetStatistics(ostx_stream_stats_t* pStats);
    int32_t DoStreamerGetStatistics(ostx_stream_stats_t* pStats);
    int32_t StreamerGetPreviewImage(uint8_t* pBuffer, uint32_t* puiLength, ostx_stream_preview_info_t* pInfo,
                                    uint32_t uiTimeoutMs);

protected:
    // Tears the streamer down; false when one of its threads could not be
    // stopped (the streamer and the connection it reads are then kept).
    bool DoStreamerDeInitialize();

    // Controller registers uiReg and uiReg + 1 as a signed 8.8 fixed-point value;
    // bHighFirst: uiReg holds the high byte.
    int32_t Read8051Fixed8(uint32_t uiReg, bool bHighFirst, double* pdblOut);

    enum class EMergeRoute { Software, OldAdapter, HostAdapter };
    // Where merge settings go; called with the command lock held.
    EMergeRoute DoGetMergeRoute();
    // Host adapter generation of a fibre connection; 0 for every other one.
    uint32_t DoGetHostGeneration();
    // Fibre connections to a new-generation adapter have the camera buffer bypass.
    bool DoHasDDRBypass();
    // Runs a host adapter operation on a fibre connection: 0 without a
    // connection, -1 on any other kind.
    template <typename TCall>
    int32_t DoHostPassThrough(TCall&& call);
    void DestroyConnection();
    // The shell of a public operation: takes the command lock and runs its
    // lock-free twin; -1 without a connection.
    template <typename TCall>
    int32_t WithCommandLock(TCall&& call);
    // FPGA register access on the current connection, command lock held.
    // DoRMWField changes only the field, to uiFieldValue cut to its width.
    int32_t DoReadFpga(uint32_t uiReg, uint32_t& ruiValue);
    int32_t DoWriteFpga(uint32_t uiReg, uint32_t uiValue);
    int32_t DoRMWField(const SRegField& field, uint32_t uiFieldValue);
    // A write to a sensor register of the IMX183 through the sensor port.
    int32_t DoWriteImxSensor(uint32_t uiSensorReg, uint32_t uiData);
    // The versions are read only when the range needs them; a failed read
    // counts as version 0 when bFailureIsVersion0, else the rule fails.
    bool DoVersionRuleHolds(std::span<const SVersionRule> rules, bool bFailureIsVersion0);

    std::unique_ptr<uint8_t[]> m_pResponseBuffer;
    uint32_t m_uiResponseBufferSize = 256;
    std::unique_ptr<ICamDriverInterface> m_pConnection;
    int32_t m_iHandle = -1;
    bool m_bOpen = false;
    bool m_bHostOnly = false;
    CCamCapabilities m_capabilities;
    int32_t m_iCapParseResult = 0;
    device_info_t m_deviceInfo{};
    uint32_t m_uiFpgaVersion = 0;
    uint8_t m_nameScratch[512]{};
    std::unique_ptr<IDeviceGainTables> m_pGainTables;
    CMutexAL_dll m_mtxCommand;
    CMutexAL_dll m_mtxImage;
    CMutexAL_dll m_mtxReservation;
    CLog* m_pLog = nullptr;
    std::unique_ptr<CAlgo> m_pAlgo;
    std::unique_ptr<CStacker> m_pStacker;
    bool m_bEngineeringOpen = false;
    // Declared last: destroyed before everything it uses.
    std::unique_ptr<CConnectionFrameSource> m_pStreamSource;
    std::unique_ptr<IDiskStreamer> m_pStreamer;
};

template <typename TCall>
int32_t CKROCamDevice::WithCommandLock(TCall&& call)
{
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    if (!m_pConnection)
        return -1;
    return call();
}

template <typename TCall>
int32_t CKROCamDevice::DoHostPassThrough(TCall&& call)
{
    if (!m_pConnection)
        return 0;
    if (m_pConnection->GetConnectionType() != OSTX_CONNECTION_FIBRE)
        return -1;
    return call(*m_pConnection);
}
