// The capture engine of a camera: when each frame of a capture is exposed and read
// out, the camera buffer it waits in until the host takes it, external triggers,
// frame acknowledge and the pacing of burst mode. Frames become ready as the camera's
// clock passes their read-out; nothing runs in between, the state is brought up to
// date whenever the host or the control interface looks.
#pragma once

#include "emu/control/EmuControl.h"
#include "emu/core/CEmuClock.h"
#include "emu/core/CEmuFrame.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ostxemu {

class CEmuCapture {
public:
    // Times of the capture, from the registers at the run-bit edge.
    struct Timing {
        uint64_t uExposureNs = 0, uIntervalNs = 0, uReadoutNs = 0;
    };
    // One frame of the schedule.
    struct Slot {
        uint32_t uNumber = 0;
        uint64_t uStartNs = 0;  // start of its exposure
        uint64_t uExposureNs = 0;
    };
    // Builds the frame of a slot; null when the frame is lost on its way into the buffer.
    using Producer = std::function<std::unique_ptr<CEmuFrame>(const Slot&)>;
    // Takes a frame as it leaves the camera; false: the link takes nothing now.
    using Link = std::function<bool(CEmuFrame&)>;

    CEmuCapture(CEmuClock& clock, EmuCounters& counters, Producer fnProduce);

    // ---- capture control ----
    void Start(uint32_t uFrames, const Timing& timing);  // 0 frames: until stopped
    void Stop();                                         // the frame in exposure is dropped
    void End();                                          // the frame in exposure is finished first
    void Abort();                                        // stop and flush
    void Reset();                                        // power-on: nothing queued, nothing sent
    bool Running() const { return m_bRunning; }
    bool Ending() const { return m_bEnding; }
    bool InExposure();
    void SetExposure(uint64_t uNs, bool bImmediate);
    // An event at camera time uAtNs (now when later); false: no capture waits for a trigger.
    bool Trigger(uint64_t uPulseNs, uint64_t uAtNs = ~0ull);
    bool TriggerMode() const { return m_bRunning && m_bTrigger; }
    bool WaitingForTrigger() const { return TriggerMode() && m_uTriggerFrames == 0; }

    // ---- settings the camera follows as they change ----
    void SetTrigger(bool bEnable, bool bOneFramePerEvent, bool bLevel);
    void SetBuffer(uint32_t uDepth, bool bBurst);
    void SetAcknowledge(bool bEnable);
    void SetDataEnabled(bool bEnable);
    void Acknowledge(uint32_t uCommand);  // register 108: bit 0 release, 1 resend, 2 flush
    // A link that takes every frame the moment it may leave (the fibre to an
    // adapter) instead of a host that reads when it likes; not in pulled time,
    // where frames are made only as the host has room for them.
    void SetLink(Link fnLink) { m_fnLink = std::move(fnLink); }

    // ---- image channel ----
    void Advance(uint64_t uUntilNs = ~0ull);  // frames whose read-out is over (by then) go into the buffer
    CEmuFrame* Front();                       // the frame the host may read now, or null
    void FrameSent();
    void Flush();
    void QueueThumbnail(std::unique_ptr<CEmuFrame> pThumbnail);
    EmuClock::time_point NextFrameWallTime();     // when Front() may next change by itself
    std::optional<uint64_t> NextReadyNs() const;  // end of the next frame's read-out, if one is coming

private:
    bool Armed() const { return !m_bTrigger || m_uTriggerFrames > 0; }
    uint64_t Period(uint64_t uExposureNs) const;
    uint64_t ReadyNs() const { return m_uNextStartNs + m_uFrameExposureNs + m_timing.uReadoutNs; }
    bool Paused(uint64_t uNow) const;  // burst off: the next frame waits for its period
    void AdvanceLinked(uint64_t uNow);
    bool SendToLink(uint64_t uAtNs);  // false: the link refused a frame
    CEmuFrame* FrontAt(uint64_t uAtNs);
    void SentAt(uint64_t uAtNs);
    size_t BufferedFrames() const;
    void CompleteFrame();
    void Finish();

    CEmuClock& m_clock;
    EmuCounters& m_counters;
    Producer m_fnProduce;
    Link m_fnLink;

    Timing m_timing;
    bool m_bRunning = false, m_bEnding = false, m_bContinuous = false;
    uint32_t m_uFramesLeft = 0;
    uint32_t m_uNextNumber = 0;
    uint64_t m_uNextStartNs = 0;
    uint64_t m_uExposureNs = 0;       // as the register says now
    uint64_t m_uFrameExposureNs = 0;  // of the next frame to be read out

    bool m_bTrigger = false, m_bOneFramePerEvent = false, m_bLevelTrigger = false;
    uint64_t m_uTriggerFrames = 0;      // frames the trigger events so far let start
    uint64_t m_uTriggerExposureNs = 0;  // a level trigger's pulse; 0: the register's exposure

    uint32_t m_uDepth = 4;
    bool m_bBurst = true;
    bool m_bDataEnabled = true;
    bool m_bAcknowledge = false, m_bAwaitingAck = false;
    bool m_bSentAny = false;
    uint64_t m_uLastSentNs = 0;
    std::unique_ptr<CEmuFrame> m_pLastSent;        // what a resend repeats
    std::deque<std::unique_ptr<CEmuFrame>> m_deq;  // camera buffer and image FIFO, thumbnails included
};

}  // namespace ostxemu
