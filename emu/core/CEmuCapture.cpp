#include "emu/core/CEmuCapture.h"

#include <algorithm>

namespace ostxemu {

namespace {

constexpr uint32_t ACK_RELEASE = 1, ACK_RESEND = 2, ACK_FLUSH = 4;
constexpr uint64_t NEVER = ~0ull;

}  // namespace

CEmuCapture::CEmuCapture(CEmuClock& clock, EmuCounters& counters, Producer fnProduce)
    : m_clock(clock), m_counters(counters), m_fnProduce(std::move(fnProduce))
{}

uint64_t CEmuCapture::Period(uint64_t uExposureNs) const
{
    // The slowest of the three sets the pace: an interval of 10 ms, an exposure of 30 ms and a
    // read-out of 20 ms give a frame every 30 ms.
    return std::max({m_timing.uIntervalNs, uExposureNs, m_timing.uReadoutNs});
}

size_t CEmuCapture::BufferedFrames() const
{
    return size_t(std::count_if(m_deq.begin(), m_deq.end(), [](const auto& p) { return !p->IsThumbnail(); }));
}

// ---------------------------------------------------------------- capture control

void CEmuCapture::Start(uint32_t uFrames, const Timing& timing)
{
    // Frames still queued from an earlier capture stay there; only the run state starts afresh. A
    // count of 0 means continuous.
    m_timing = timing;
    m_bRunning = true;
    m_bEnding = false;
    m_bContinuous = uFrames == 0;
    m_uFramesLeft = uFrames;
    m_uNextNumber = 0;
    m_uNextStartNs = m_clock.Now();
    m_uExposureNs = m_uFrameExposureNs = timing.uExposureNs;
    m_uTriggerFrames = 0;
    m_uTriggerExposureNs = 0;
    m_bAwaitingAck = false;
    Advance();
}

void CEmuCapture::Finish()
{
    m_bRunning = false;
    m_bEnding = false;
}

void CEmuCapture::Stop()
{
    // Frames already due are still queued; the one in exposure is lost. Abort() skips this step
    // and empties the queue as well.
    Advance();
    Finish();
}

void CEmuCapture::End()
{
    Advance();
    if (InExposure()) {
        // The capture runs on until CompleteFrame() has taken the frame in exposure and sees this
        // flag.
        m_bEnding = true;
    } else {
        Finish();
    }
}

void CEmuCapture::Abort()
{
    Finish();
    Flush();
}

void CEmuCapture::Reset()
{
    Abort();
    m_pLastSent.reset();
    m_bSentAny = false;
}

std::optional<uint64_t> CEmuCapture::NextReadyNs() const
{
    return m_bRunning && Armed() ? std::optional(ReadyNs()) : std::nullopt;
}

// Pulled time has no "between frames": the camera is always exposing the next one.
bool CEmuCapture::InExposure()
{
    return m_bRunning && Armed() && (CEmuClock::Pulled() || m_uNextStartNs <= m_clock.Now());
}

void CEmuCapture::SetExposure(uint64_t uNs, bool bImmediate)
{
    Advance();
    m_uExposureNs = uNs;
    // the frame in exposure keeps its time unless the change is to act at once
    if (m_uTriggerExposureNs == 0 && (bImmediate || !InExposure())) {
        m_uFrameExposureNs = uNs;
    }
}

bool CEmuCapture::Trigger(uint64_t uPulseNs, uint64_t uAtNs)
{
    // A pulse time in the future counts as now. Advancing only to the pulse lets the checks below
    // see the state as it was then.
    uAtNs = std::min(uAtNs, m_clock.Now());
    Advance(uAtNs);
    if (!m_bRunning || !m_bTrigger) {
        ++m_counters.uTriggersIgnored;
        return false;
    }
    ++m_counters.uTriggers;
    // Only the first of several pending events sets the start and the pulse-width exposure; later
    // ones just add frames.
    if (m_uTriggerFrames == 0) {
        // a trigger that comes before the camera is ready waits for it
        m_uNextStartNs = std::max(m_uNextStartNs, uAtNs);
        if (m_bLevelTrigger && uPulseNs > 0) {
            m_uTriggerExposureNs = m_uFrameExposureNs = uPulseNs;
        }
    }
    m_uTriggerFrames += m_bOneFramePerEvent ? 1 : m_bContinuous ? NEVER / 2 : m_uFramesLeft;
    return true;  // the frames it starts are taken as time goes on
}

// ---------------------------------------------------------------- live settings

void CEmuCapture::SetTrigger(bool bEnable, bool bOneFramePerEvent, bool bLevel)
{
    Advance();
    if (m_bTrigger != bEnable) {
        // Time spent in the old trigger mode must not turn into a backlog of overdue frames.
        m_uNextStartNs = std::max(m_uNextStartNs, m_clock.Now());
        m_uTriggerFrames = 0;
        m_uTriggerExposureNs = 0;
        m_uFrameExposureNs = m_uExposureNs;
    }
    m_bTrigger = bEnable;
    m_bOneFramePerEvent = bOneFramePerEvent;
    m_bLevelTrigger = bLevel;
}

void CEmuCapture::SetBuffer(uint32_t uDepth, bool bBurst)
{
    Advance();
    // With a depth of 0 no frame could be queued, and pulled time would never move.
    m_uDepth = std::max<uint32_t>(uDepth, 1);
    m_bBurst = bBurst;
}

void CEmuCapture::SetAcknowledge(bool bEnable)
{
    m_bAcknowledge = bEnable;
    m_bAwaitingAck = m_bAwaitingAck && bEnable;
}

void CEmuCapture::SetDataEnabled(bool bEnable)
{
    if (bEnable == m_bDataEnabled) {
        return;
    }
    Advance();
    m_bDataEnabled = bEnable;
    if (bEnable) {
        m_uNextStartNs = std::max(m_uNextStartNs, m_clock.Now());
    }
}

void CEmuCapture::Acknowledge(uint32_t uCommand)
{
    Advance();
    // A front frame that is partly sent must go out whole, so flushing and resending work behind
    // it.
    const auto itFirstHeld = m_deq.begin() + (!m_deq.empty() && m_deq.front()->Started() ? 1 : 0);
    if (uCommand & ACK_FLUSH) {
        const auto itEnd =
            std::stable_partition(itFirstHeld, m_deq.end(), [](const auto& p) { return p->IsThumbnail(); });
        m_counters.uFramesFlushed += uint64_t(m_deq.end() - itEnd);
        m_deq.erase(itEnd, m_deq.end());
    }
    if ((uCommand & ACK_RESEND) && m_pLastSent) {
        const CEmuFrame& last = *m_pLastSent;
        // Looked up again because the erase above invalidates deque iterators. Resending after the
        // flush keeps the resent frame in the queue.
        const auto itAt = m_deq.begin() + (!m_deq.empty() && m_deq.front()->Started() ? 1 : 0);
        m_deq.insert(itAt, std::make_unique<CEmuFrame>(last.Pack(), last.Metadata(), last.FrameNumber()));
        ++m_counters.uFramesResent;
    }
    if (uCommand & (ACK_RELEASE | ACK_RESEND | ACK_FLUSH)) {
        m_bAwaitingAck = false;
    }
}

// ---------------------------------------------------------------- frames

void CEmuCapture::Advance(uint64_t uUntilNs)
{
    const uint64_t uNow = std::min(m_clock.Now(), uUntilNs);
    if (m_fnLink && !CEmuClock::Pulled()) {
        AdvanceLinked(uNow);
        return;
    }
    while (m_bRunning && Armed()) {
        const uint64_t uReady = ReadyNs();
        if (CEmuClock::Pulled()) {
            // time moves on only as far as the host has room for frames
            if (!m_bDataEnabled || BufferedFrames() >= m_uDepth) {
                break;
            }
            m_clock.AdvanceTo(uReady);
        } else if (uReady > uNow) {
            break;
        }
        CompleteFrame();
    }
}

void CEmuCapture::CompleteFrame()
{
    const Slot slot{m_uNextNumber, m_uNextStartNs, m_uFrameExposureNs};
    // Numbers are used up by dropped and unsent frames too, so the host sees a gap. After 65535
    // comes 0.
    m_uNextNumber = (m_uNextNumber + 1) & 0xFFFF;
    if (!m_bDataEnabled) {
        ++m_counters.uFramesNotSent;
    } else if (BufferedFrames() >= m_uDepth) {
        ++m_counters.uFramesDropped;
    } else if (std::unique_ptr<CEmuFrame> pFrame = m_fnProduce(slot)) {
        m_deq.push_back(std::move(pFrame));
    } else {
        ++m_counters.uFramesDropped;
    }
    m_uNextStartNs += Period(slot.uExposureNs);
    if (m_bTrigger && --m_uTriggerFrames == 0) {
        m_uTriggerExposureNs = 0;
    }
    // A pulse-width exposure lasts until the triggered frames run out, then the set exposure
    // returns.
    m_uFrameExposureNs = m_uTriggerExposureNs != 0 ? m_uTriggerExposureNs : m_uExposureNs;
    if ((!m_bContinuous && --m_uFramesLeft == 0) || m_bEnding) {
        Finish();
    }
}

bool CEmuCapture::Paused(uint64_t uNow) const
{
    // Without burst, a frame sent at 100 ms with a period of 40 ms holds the next one back until
    // 140 ms.
    return !m_bBurst && m_bSentAny && !CEmuClock::Pulled() && uNow < m_uLastSentNs + Period(m_uFrameExposureNs);
}

// Behind a link the frames leave one by one as they may: each end of a
// read-out and each end of a burst pause is taken in time order, so that the
// link sees every frame and a full buffer behind it drops them there.
void CEmuCapture::AdvanceLinked(uint64_t uNow)
{
    bool bOpen = true;
    for (;;) {
        uint64_t uNext = m_bRunning && Armed() ? ReadyNs() : NEVER;
        if (bOpen && !m_deq.empty() && !m_bAwaitingAck && !m_bBurst && m_bSentAny) {
            uNext = std::min(uNext, m_uLastSentNs + Period(m_uFrameExposureNs));
        }
        if (uNext > uNow) {
            break;
        }
        if (m_bRunning && Armed() && ReadyNs() == uNext) {
            CompleteFrame();
        }
        bOpen = SendToLink(uNext);
    }
    if (bOpen) {
        SendToLink(uNow);
    }
}

bool CEmuCapture::SendToLink(uint64_t uAtNs)
{
    for (CEmuFrame* pFrame = FrontAt(uAtNs); pFrame != nullptr; pFrame = FrontAt(uAtNs)) {
        if (!m_fnLink(*pFrame)) {
            return false;
        }
        SentAt(uAtNs);
    }
    return true;
}

CEmuFrame* CEmuCapture::Front()
{
    Advance();
    return FrontAt(m_clock.Now());
}

CEmuFrame* CEmuCapture::FrontAt(uint64_t uAtNs)
{
    if (m_deq.empty()) {
        return nullptr;
    }
    CEmuFrame* pFrame = m_deq.front().get();
    if (pFrame->IsThumbnail() || pFrame->Started()) {
        return pFrame;
    }
    return m_bAwaitingAck || Paused(uAtNs) ? nullptr : pFrame;
}

void CEmuCapture::FrameSent()
{
    SentAt(m_clock.Now());
}

void CEmuCapture::SentAt(uint64_t uAtNs)
{
    if (m_deq.empty()) {
        return;
    }
    std::unique_ptr<CEmuFrame> pFrame = std::move(m_deq.front());
    m_deq.pop_front();
    if (pFrame->IsThumbnail()) {
        return;
    }
    ++m_counters.uFramesSent;
    m_pLastSent = std::move(pFrame);
    m_bAwaitingAck = m_bAcknowledge;
    m_bSentAny = true;
    m_uLastSentNs = uAtNs;
}

void CEmuCapture::Flush()
{
    // Thumbnails and a partly sent frame go as well, so a pointer from Front() is dead after this.
    m_counters.uFramesFlushed += BufferedFrames();
    m_deq.clear();
    m_bAwaitingAck = false;
}

void CEmuCapture::QueueThumbnail(std::unique_ptr<CEmuFrame> pThumbnail)
{
    m_deq.push_back(std::move(pThumbnail));
}

EmuClock::time_point CEmuCapture::NextFrameWallTime()
{
    const uint64_t uNow = m_clock.Now();
    uint64_t uAt = NEVER;
    // The earlier of the pause's end and the next completion wins; time_point::max() means there
    // is no time to wait for.
    if (!m_deq.empty() && !m_bAwaitingAck && Paused(uNow)) {
        uAt = m_uLastSentNs + Period(m_uFrameExposureNs);
    }
    if (m_bRunning && Armed()) {
        uAt = std::min(uAt, ReadyNs());
    }
    return uAt == NEVER ? EmuClock::time_point::max() : m_clock.WallTimeOf(uAt);
}

}  // namespace ostxemu
