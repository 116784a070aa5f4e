#include "tools/ostx/CViewCapture.h"

#include <algorithm>
#include <future>

#include "algo/CFrameMetaData.h"
#include "tools/ostx/CViewImage.h"

namespace {

constexpr std::chrono::milliseconds s_pollPause{1};
constexpr std::chrono::seconds s_readingsPeriod{1};
constexpr std::chrono::seconds s_fpsWindow{2};
// After a failure the capture is tried again this much later.
constexpr std::chrono::seconds s_retryPause{2};
// Longer than any change takes, short enough for a page to give up on.
constexpr std::chrono::seconds s_changeLimit{30};
constexpr uint32_t s_uiHistogramValues = 65535;

std::string ErrorText(int32_t iResult)
{
    return "error " + std::to_string(iResult);
}

}  // namespace

struct CViewCapture::SChange {
    std::vector<COstxSettings::SAssignment> vecAssignments;
    std::promise<std::string> result;  // empty when every change was made
};

CViewCapture::CViewCapture(COstxLibrary& library, int32_t iHandle) : m_library(library), m_iHandle(iHandle)
{
    device_info_t info{};
    m_bFibre = m_library.pOSTXCam_GetDeviceInfo(m_iHandle, &info) >= 0 && info.eConnType == OSTX_CONNECTION_FIBRE;
}

CViewCapture::~CViewCapture()
{
    Stop();
}

void CViewCapture::Start()
{
    m_thread = std::thread(&CViewCapture::Run, this);
}

void CViewCapture::Stop()
{
    {
        // Under the lock: a change comes in before the thread's last look, or is refused.
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bStop = true;
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<const SViewFrame> CViewCapture::Latest() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_pLatest;
}

SViewStatus CViewCapture::Status() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_status;
}

std::vector<COstxSettings::SReading> CViewCapture::Readings() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_vecReadings;
}

bool CViewCapture::Change(const std::vector<COstxSettings::SAssignment>& vecAssignments, std::string& strError)
{
    auto pChange = std::make_shared<SChange>();
    pChange->vecAssignments = vecAssignments;
    std::future<std::string> result = pChange->result.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_bStop) {
            strError = "the view is ending";
            return false;
        }
        m_changes.push_back(pChange);
    }
    if (result.wait_for(s_changeLimit) != std::future_status::ready) {
        strError = "the camera took no change for " + std::to_string(s_changeLimit.count()) + " seconds";
        return false;
    }
    strError = result.get();
    return strError.empty();
}

void CViewCapture::Run()
{
    RefreshReadings();
    Restart();
    while (!m_bStop) {
        ServeChanges();
        if (CClock::now() - m_tReadings >= s_readingsPeriod)
            RefreshReadings();
        if (!m_bCapturing && CClock::now() >= m_tRetry)
            Restart();
        // The host adapter tells no frame apart before it is read: the receive
        // itself waits for the frame.
        bool bAvailable = m_bCapturing && m_bFibre;
        if (m_bCapturing && !m_bFibre) {
            const int32_t iResult = m_library.pOSTXFrame_IsAvailable(m_iHandle, &bAvailable);
            if (iResult < 0)
                Fail("the camera does not answer (" + ErrorText(iResult) + ")");
        }
        if (bAvailable)
            Receive();
        else
            std::this_thread::sleep_for(s_pollPause);
    }
    StopCapture();
    std::lock_guard<std::mutex> lock(m_mtx);
    for (const std::shared_ptr<SChange>& pChange : m_changes)
        pChange->result.set_value("the view is ending");
    m_changes.clear();
}

void CViewCapture::Restart()
{
    StopCapture();
    const int32_t iFrameSize = m_library.pOSTXFrame_ComputeFrameSize(m_iHandle);
    if (iFrameSize <= 0)
        return Fail("cannot compute the frame size (" + ErrorText(iFrameSize) + ")");
    int32_t iResult = m_library.pOSTXFrame_ComputeFrameSizePixels(m_iHandle, &m_uiWidth, &m_uiHeight);
    if (iResult < 0)
        return Fail("cannot compute the frame geometry (" + ErrorText(iResult) + ")");
    m_uiFrameBytes = static_cast<size_t>(iFrameSize);
    iResult = m_library.pOSTXFrame_CaptureStart(m_iHandle, 0);
    if (iResult < 0)
        return Fail("starting the capture failed (" + ErrorText(iResult) + ")");
    m_bCapturing = true;
    // The camera may number its frames afresh.
    m_bHaveNumber = false;
    m_arrivals.clear();
    std::lock_guard<std::mutex> lock(m_mtx);
    m_status.bCapturing = true;
    m_status.strError.clear();
    m_status.dblFps = 0;
}

void CViewCapture::StopCapture()
{
    if (!m_bCapturing)
        return;
    m_library.pOSTXFrame_CaptureStop(m_iHandle);
    m_bCapturing = false;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_status.bCapturing = false;
}

void CViewCapture::Fail(const std::string& strMessage)
{
    StopCapture();
    m_tRetry = CClock::now() + s_retryPause;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_status.strError = strMessage;
}

std::shared_ptr<SViewFrame> CViewCapture::FreeFrame()
{
    std::unique_ptr<SViewFrame> pFree;
    {
        std::lock_guard<std::mutex> lock(m_pPool->mtx);
        if (!m_pPool->vecFree.empty()) {
            pFree = std::move(m_pPool->vecFree.back());
            m_pPool->vecFree.pop_back();
        }
    }
    if (!pFree)
        pFree = std::make_unique<SViewFrame>();
    // Two frames kept free are enough for a reader or two behind the newest.
    std::shared_ptr<SViewFrame> pFrame(pFree.release(), [pPool = m_pPool](SViewFrame* pDone) {
        std::lock_guard<std::mutex> lock(pPool->mtx);
        if (pPool->vecFree.size() < 2)
            pPool->vecFree.emplace_back(pDone);
        else
            delete pDone;
    });
    pFrame->vecRaw.resize(m_uiFrameBytes);
    const size_t uiPixels = static_cast<size_t>(m_uiWidth) * m_uiHeight;
    for (SViewPlane& plane : pFrame->aPlanes) {
        plane.vecPixels.resize(uiPixels);
        plane.vecHistogram.resize(s_uiHistogramValues);
    }
    return pFrame;
}

void CViewCapture::Receive()
{
    std::shared_ptr<SViewFrame> pFrame = FreeFrame();
    uint32_t uiBytes = 0;
    if (!Unpack(*pFrame, uiBytes))
        return;
    CFrameMetaData metaData;
    if (metaData.Parse(pFrame->vecRaw.data(), uiBytes) != 0 || !metaData.IsValid())
        return Fail("a frame came without valid metadata");
    // The planes are laid out as the frame says, binned; the camera's frame
    // size only bounds them.
    unsigned int uiWidth = 0, uiHeight = 0;
    if (metaData.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0 ||
        uint64_t{uiWidth} * uiHeight > pFrame->aPlanes[0].vecPixels.size())
        return Fail("a frame came with a size of its own");
    pFrame->uiBytes = uiBytes;
    pFrame->uiWidth = uiWidth;
    pFrame->uiHeight = uiHeight;
    pFrame->uiFrameNumber = metaData.m_uiFrameNumber;
    pFrame->dblSensorC = metaData.GetSensorTemperature();
    // A dual-gain frame has both planes and their merge; any other has one
    // plane, which the library hands out as the low one.
    const bool bDual = metaData.m_bHDRMode;
    const uint32_t uiGainScale = (1u << std::min(metaData.m_uiDataPixelBitDepth, 16u)) - 1;
    for (int iPlane = 0; iPlane < VIEW_PLANES; ++iPlane) {
        SViewPlane& plane = pFrame->aPlanes[iPlane];
        plane.bPresent = bDual || iPlane == VIEW_PLANE_LOW;
        plane.uiFullScale = iPlane == VIEW_PLANE_MERGED ? 65535 : uiGainScale;
        plane.stats.pHistogram = nullptr;
        plane.uiSaturated = plane.bPresent ? CViewImage::Saturated(plane.vecHistogram, plane.stats.uiMaxValue,
                                                                   plane.vecPixels, plane.uiFullScale)
                                           : 0;
    }
    Count(pFrame->uiFrameNumber);
    Publish(std::move(pFrame));
}

bool CViewCapture::Unpack(SViewFrame& frame, uint32_t& ruiBytes)
{
    unpacked_images_t images{};
    unpacked_stats_t stats{};
    SViewPlane* aPlanes = frame.aPlanes;
    const uint64_t uiPlaneBytes = aPlanes[0].vecPixels.size() * sizeof(uint16_t);
    images.pLowImage = aPlanes[VIEW_PLANE_LOW].vecPixels.data();
    images.pHighImage = aPlanes[VIEW_PLANE_HIGH].vecPixels.data();
    images.pMergedImage = aPlanes[VIEW_PLANE_MERGED].vecPixels.data();
    images.uiLowBufferSize = images.uiHighBufferSize = images.uiMergedBufferSize = uiPlaneBytes;
    images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    image_plane_stats_t* apStats[VIEW_PLANES] = {&stats.lowStats, &stats.highStats, &stats.mergedStats};
    for (int iPlane = 0; iPlane < VIEW_PLANES; ++iPlane) {
        apStats[iPlane]->pHistogram = aPlanes[iPlane].vecHistogram.data();
        apStats[iPlane]->uiHistogramSize = s_uiHistogramValues;
        apStats[iPlane]->bStatsRequest = true;
    }
    uint32_t uiSize = static_cast<uint32_t>(frame.vecRaw.size());
    // The frame is there already: no waiting, only the transfer.
    const int32_t iResult =
        m_library.pOSTXFrame_GetVideoFrameUnpacked(m_iHandle, frame.vecRaw.data(), &uiSize, 0, &images, &stats);
    if (iResult < 0) {
        Fail("receiving or unpacking a frame failed (" + ErrorText(iResult) + ")");
        return false;
    }
    for (int iPlane = 0; iPlane < VIEW_PLANES; ++iPlane)
        aPlanes[iPlane].stats = *apStats[iPlane];
    ruiBytes = uiSize;
    return true;
}

void CViewCapture::Count(uint32_t uiFrameNumber)
{
    const CClock::time_point tNow = CClock::now();
    m_arrivals.push_back(tNow);
    while (m_arrivals.size() > 2 && tNow - m_arrivals.front() > s_fpsWindow)
        m_arrivals.pop_front();
    const double dblSpan = std::chrono::duration<double>(tNow - m_arrivals.front()).count();
    std::lock_guard<std::mutex> lock(m_mtx);
    // The camera numbers its frames; a gap is frames it dropped.
    if (m_bHaveNumber && uiFrameNumber > m_uiLastNumber + 1)
        m_status.uiDropped += uiFrameNumber - m_uiLastNumber - 1;
    m_bHaveNumber = true;
    m_uiLastNumber = uiFrameNumber;
    ++m_status.uiReceived;
    m_status.dblFps = dblSpan > 0 ? (m_arrivals.size() - 1) / dblSpan : 0;
}

void CViewCapture::Publish(std::shared_ptr<SViewFrame> pFrame)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pLatest = std::move(pFrame);
}

void CViewCapture::ServeChanges()
{
    std::shared_ptr<SChange> pChange;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_changes.empty())
            return;
        pChange = m_changes.front();
        m_changes.pop_front();
    }
    // Checked while the capture runs: a change out of the camera's limits
    // leaves the camera as it was.
    COstxSettings settings(m_library, m_iHandle);
    std::string strError;
    if (settings.Check(pChange->vecAssignments, strError)) {
        StopCapture();
        settings.Apply(pChange->vecAssignments, strError);
        RefreshReadings();
        Restart();
    }
    pChange->result.set_value(strError);
}

// Settings the camera could not report at the first look are not asked for
// again: a camera without a cooler, say, leaves each such question
// unanswered for seconds, and the capture would wait for them.
void CViewCapture::RefreshReadings()
{
    COstxSettings settings(m_library, m_iHandle);
    if (!m_bLooked) {
        std::vector<const COstxSettings::SSetting*> vecAll;
        std::string strUnused;
        COstxSettings::Select({}, vecAll, strUnused);
        m_vecLastReadings = settings.Read(vecAll);
        for (size_t i = 0; i < vecAll.size(); ++i)
            if (m_vecLastReadings[i].iResult >= 0)
                m_vecAnswered.emplace_back(i, vecAll[i]);
        m_bLooked = true;
    } else {
        std::vector<const COstxSettings::SSetting*> vecAsked;
        for (const auto& [uiIndex, pSetting] : m_vecAnswered)
            vecAsked.push_back(pSetting);
        const std::vector<COstxSettings::SReading> vecFresh = settings.Read(vecAsked);
        for (size_t i = 0; i < vecFresh.size(); ++i)
            m_vecLastReadings[m_vecAnswered[i].first] = vecFresh[i];
    }
    m_tReadings = CClock::now();
    std::lock_guard<std::mutex> lock(m_mtx);
    m_vecReadings = m_vecLastReadings;
}
