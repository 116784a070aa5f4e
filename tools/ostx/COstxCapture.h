// COstxCapture: `ostx capture` on an open camera. Sets the exposure, the
// frame interval and the trigger, captures a number of frames or runs until
// interrupted, and writes each frame whole: as a raw file "PREFIX_NNNNNNN.raw"
// (the camera's frame number) or converted into one file per plane as
// `ostx convert` names them. Progress goes to standard error: a live line on
// a terminal, a line per frame otherwise; the files written go to standard
// output.
//
// Ctrl-C (or SIGTERM) aborts the capture through the API from the watcher's
// thread (COstxInterrupts), so that it also reaches a camera that waits for a
// trigger; every file written so far stays whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostx/COstxLibrary.h"
#include "tools/ostx/COstxStatusLine.h"
#include "tools/ostx/CRawFileConverter.h"

struct SCaptureSettings {
    uint32_t uiFrames = 0;  // 0: until interrupted
    uint64_t uiExposureNs = 10'000'000;
    uint64_t uiFrameDelayNs = 0;    // interval less exposure
    std::string strFormat = "raw";  // raw, fits or tiff
    std::string strOutputDir = ".";
    std::string strPrefix = "frame";
    bool bTrigger = false;
    ext_trigger_info_t trigger{};
};

class COstxCapture {
public:
    COstxCapture(COstxLibrary& library, int32_t iHandle, const SCaptureSettings& settings);
    // The exit code: 0 when every frame came and was written, 1 otherwise.
    int Run();

private:
    using CClock = std::chrono::steady_clock;

    bool Configure();
    // Receives and writes frames until the count is reached, a frame fails or
    // the capture is interrupted.
    bool Capture();
    bool ReceiveFrame(uint32_t& ruiBytes);
    bool ReceiveFibreFrame(uint32_t& ruiBytes, CClock::time_point tDeadline);
    bool WriteFrame(uint32_t uiBytes, uint32_t uiFrameNumber);
    bool WriteRaw(const std::string& strPath, uint32_t uiBytes);
    void Written(const std::string& strName) const;
    void Count(uint32_t uiBytes, uint32_t uiFrameNumber, double dblSensorC);
    void ShowProgress(bool bFinal);
    // The error reported, always false.
    bool Report(const std::string& strMessage) const;
    std::string FramePath(uint32_t uiFrameNumber, const char* pszExtension) const;

    COstxLibrary& m_library;
    const int32_t m_iHandle;
    const SCaptureSettings m_settings;
    CRawFileConverter m_converter;
    std::vector<uint8_t> m_vecFrame;
    COstxStatusLine m_status;
    bool m_bFibre = false;  // frames are received without asking the camera first
    std::atomic<bool> m_bInterrupted{false};

    CClock::time_point m_tStart;
    uint32_t m_uiReceived = 0;
    uint64_t m_uiBytes = 0;
    uint64_t m_uiDropped = 0;
    bool m_bHaveNumber = false;
    uint32_t m_uiLastNumber = 0;
    double m_dblSensorC = 0;
};
