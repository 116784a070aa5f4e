// CViewCapture: the live view's capture, on a thread of its own. It receives
// frames as fast as the camera sends them, unpacks each into its planes with
// the library's statistics and publishes the newest; readers take that frame
// whole and keep it as long as they need it, so a slow reader only ever sees
// fewer frames. Setting changes are handed to the thread and made between two
// frames, with the capture stopped and started again around them, so that
// the camera is only ever used from this one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/ostx/COstxLibrary.h"
#include "tools/ostx/COstxSettings.h"

enum EViewPlane { VIEW_PLANE_LOW, VIEW_PLANE_HIGH, VIEW_PLANE_MERGED, VIEW_PLANES };

struct SViewPlane {
    bool bPresent = false;  // a single-gain frame has the low plane alone
    std::vector<uint16_t> vecPixels;
    std::vector<double> vecHistogram;  // count of each value, as the library reports them
    image_plane_stats_t stats{};       // its histogram pointer is cleared once published
    uint32_t uiFullScale = 0;          // the largest value a pixel can have
    uint64_t uiSaturated = 0;          // pixels at the full scale
};

struct SViewFrame {
    std::vector<uint8_t> vecRaw;  // the frame as the camera sent it, metadata first
    uint32_t uiBytes = 0;
    uint32_t uiWidth = 0;
    uint32_t uiHeight = 0;
    uint32_t uiFrameNumber = 0;
    double dblSensorC = 0;
    SViewPlane aPlanes[VIEW_PLANES];
};

struct SViewStatus {
    uint64_t uiReceived = 0;
    uint64_t uiDropped = 0;  // gaps in the camera's frame numbers
    double dblFps = 0;
    bool bCapturing = false;
    std::string strError;  // why the capture stopped, while it is stopped
};

class CViewCapture {
public:
    CViewCapture(COstxLibrary& library, int32_t iHandle);
    ~CViewCapture();
    CViewCapture(const CViewCapture&) = delete;
    CViewCapture& operator=(const CViewCapture&) = delete;

    void Start();
    // Ends the capture and the thread; the camera stays open.
    void Stop();

    // The newest frame; null before the first.
    std::shared_ptr<const SViewFrame> Latest() const;
    SViewStatus Status() const;
    // Every setting as the camera had it at the last look (at most a second ago).
    std::vector<COstxSettings::SReading> Readings() const;
    // Makes the changes on the capture thread: checked against the camera's
    // limits first, then applied in order up to the first the camera
    // refuses. False with strError saying why.
    bool Change(const std::vector<COstxSettings::SAssignment>& vecAssignments, std::string& strError);

private:
    using CClock = std::chrono::steady_clock;
    struct SChange;
    // Frames no reader holds any more, filled again instead of new ones; the
    // last reader of a frame puts it back.
    struct SFramePool {
        std::mutex mtx;
        std::vector<std::unique_ptr<SViewFrame>> vecFree;
    };

    void Run();
    // Stops what runs, learns the frame geometry and starts a capture without end.
    void Restart();
    void StopCapture();
    void Receive();
    // Fills the frame's planes; false with the status error set.
    bool Unpack(SViewFrame& frame, uint32_t& ruiBytes);
    void Publish(std::shared_ptr<SViewFrame> pFrame);
    void Count(uint32_t uiFrameNumber);
    void ServeChanges();
    void RefreshReadings();
    void Fail(const std::string& strMessage);
    std::shared_ptr<SViewFrame> FreeFrame();

    COstxLibrary& m_library;
    const int32_t m_iHandle;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};

    // Capture thread only.
    bool m_bFibre = false;
    bool m_bCapturing = false;
    size_t m_uiFrameBytes = 0;
    uint32_t m_uiWidth = 0;  // the camera's frame, unbinned: room for any plane of it
    uint32_t m_uiHeight = 0;
    bool m_bHaveNumber = false;
    uint32_t m_uiLastNumber = 0;
    std::deque<CClock::time_point> m_arrivals;
    CClock::time_point m_tReadings;
    bool m_bLooked = false;
    std::vector<COstxSettings::SReading> m_vecLastReadings;
    // The settings the camera reported at the first look, with their place in the list.
    std::vector<std::pair<size_t, const COstxSettings::SSetting*>> m_vecAnswered;
    CClock::time_point m_tRetry;

    const std::shared_ptr<SFramePool> m_pPool = std::make_shared<SFramePool>();

    mutable std::mutex m_mtx;  // guards what follows
    std::shared_ptr<SViewFrame> m_pLatest;
    SViewStatus m_status;
    std::vector<COstxSettings::SReading> m_vecReadings;
    std::deque<std::shared_ptr<SChange>> m_changes;
};
