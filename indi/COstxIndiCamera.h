// COstxIndiCamera: one camera of the SDK's list as an INDI CCD device. The
// standard CCD properties (connection, CCD info, exposure with abort,
// binning, frame, frame type, cooler and temperature, upload) come from the
// library's CCD base; gain and the camera's own settings are added here.
//
// Everything runs on the INDI event loop: an exposure starts a capture of one
// frame and the driver's timer polls the camera until the frame is there, so
// that no call waits for the camera while it exposes. A camera that stops
// answering is closed and its connection shows Alert.
#pragma once

#include <libindi/indiccd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "indi/COstxIndiSettings.h"
#include "tools/ostx/COstxLibrary.h"

class COstxIndiCamera : public INDI::CCD {
public:
    COstxIndiCamera(COstxLibrary& library, const device_info_t& info, const std::string& strDeviceName);
    ~COstxIndiCamera() override;
    COstxIndiCamera(const COstxIndiCamera&) = delete;
    COstxIndiCamera& operator=(const COstxIndiCamera&) = delete;

    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* pszDevice, const char* pszName, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* pszDevice, const char* pszName, ISState* states, char* names[], int n) override;

protected:
    const char* getDefaultName() override;
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;

    bool StartExposure(float fDuration) override;
    bool AbortExposure() override;
    int SetTemperature(double dblTemperature) override;
    bool UpdateCCDFrame(int x, int y, int w, int h) override;
    bool UpdateCCDBin(int iHor, int iVer) override;
    bool UpdateCCDFrameType(INDI::CCDChip::CCD_FRAME eType) override;
    void addFITSKeywords(INDI::CCDChip* pChip) override;

private:
    using CClock = std::chrono::steady_clock;

    // Sensor size, pixel pitch, binning and gain ranges from the camera.
    bool ReadCameraParameters();
    uint32_t MaxBinning() const;
    bool ReadArea();
    void PollTemperature();
    void PollExposure();
    void StartReceiving();
    // The frame received, into the chip's buffer; false when it failed.
    bool FinishReceiving();
    // Cuts a transfer short and waits for its thread.
    void StopReceiving();
    // Copies the image window of an unpacked plane into the chip's buffer.
    bool CopyImage(const uint16_t* pPlane, uint64_t uiPlanePixels, const uint8_t* pMetaData, uint32_t uiMetaDataSize);
    void FailExposure(const std::string& strWhy);
    // A failed call: the camera is closed and the connection shows Alert when
    // the camera has gone; true then.
    bool CheckCameraLost(int32_t iResult);
    bool IsGone(int32_t iResult) const;
    void ArmTimer();

    COstxLibrary& m_library;
    device_info_t m_info;
    const std::string m_strDeviceName;
    int32_t m_iHandle = -1;
    COstxIndiSettings m_settings;

    std::vector<uint32_t> m_vecGainIndices;  // of the camera's gain table, sorted
    INumber m_gainN[1];
    INumberVectorProperty m_gainNP;
    ISwitch m_coolerS[2];
    ISwitchVectorProperty m_coolerSP;
    INumber m_coolerPowerN[1];
    INumberVectorProperty m_coolerPowerNP;

    int m_iTimer = -1;
    CClock::time_point m_tExposureStart;
    CClock::time_point m_tTemperaturePolled;
    double m_dblExposureS = 0;
    double m_dblShownLeft = 0;
    std::vector<uint8_t> m_vecFrame;
    // The transfer in progress: its thread writes the results, then sets
    // m_bReceived; the event loop reads them after that.
    std::thread m_receiver;
    std::atomic<bool> m_bReceived{false};
    int32_t m_iReceiveResult = 0;
    uint32_t m_uiReceivedSize = 0;
    unpacked_images_t m_images{};
    EIndiPlane m_ePlane = EIndiPlane::Low;
    // The last frame's FITS keywords: the camera's record and the settings it
    // was taken with.
    std::vector<uint8_t> m_vecMetaData;
    std::string m_strFrameMode;
    bool m_bFrameHighGainOnly = false;
    bool m_bHasCooler = false;
};
