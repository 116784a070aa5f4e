// COstxStream: `ostx stream` on an open camera. Sets the exposure, streams
// to disk through the library's streamer into a new run directory below the
// root (one raw file per frame, PREFIX_NNNNNNN.rcd), and shows a status line
// with the frames received, written and dropped, the frame and data rates,
// the free space of the disk and the writers' status. Ctrl-C stops the stream
// cleanly: every frame already accepted is written whole. The run directory
// goes to standard output at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostx/COstxLibrary.h"
#include "tools/ostx/COstxStatusLine.h"

struct SStreamSettings {
    std::string strRoot;
    std::string strPrefix = "frame";
    uint32_t uiFrames = 0;   // 0: until Ctrl-C or the time is up
    uint32_t uiSeconds = 0;  // 0: no time limit
    uint64_t uiExposureNs = 10'000'000;
};

class COstxStream {
public:
    COstxStream(COstxLibrary& library, int32_t iHandle, const SStreamSettings& settings);
    // The exit code: 0 when every frame accepted was written, 1 otherwise.
    int Run();

private:
    using CClock = std::chrono::steady_clock;

    bool SetUp();
    // Samples the stream until it is over; whether it ended without error.
    bool Watch();
    bool IsOver(const ostx_stream_stats_t& stats) const;
    void SamplePreview();
    void Show(const ostx_stream_stats_t& stats, bool bFinal);
    // The run directory the set-up made: the one below the root that was not
    // there before.
    std::string FindRunDirectory() const;
    std::string Summary(const ostx_stream_stats_t& stats) const;
    bool ReadFirstFrameNumber(int64_t& riNumber) const;
    static std::string StatusText(int32_t iStatus);

    COstxLibrary& m_library;
    const int32_t m_iHandle;
    const SStreamSettings m_settings;
    COstxStatusLine m_status;
    std::atomic<bool> m_bInterrupted{false};
    std::string m_strRunDirectory;
    std::vector<std::string> m_vecBefore;
    std::vector<uint8_t> m_vecPreview;
    uint32_t m_uiFrameSize = 0;
    CClock::time_point m_tStart;
    CClock::time_point m_tPlainShown;
    CClock::time_point m_tLastFrame;
    uint32_t m_uiLastEnqueued = 0;
    // Frames the camera dropped, from the preview: the camera's numbers run
    // ahead of the streamer's by each frame it lost.
    bool m_bHavePreview = false;
    bool m_bHaveBase = false;  // the first frame's number came from its file
    int64_t m_iFirstOffset = 0;
    uint64_t m_uiCameraDropped = 0;
    uint32_t m_uiPreviewFrame = 0;
};
