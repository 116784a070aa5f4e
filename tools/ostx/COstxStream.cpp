#include "tools/ostx/COstxStream.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "algo/CFrameMetaData.h"
#include "tools/ostx/COstxInterrupts.h"

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds s_samplePause{100};
// How long a stream may go without a frame beyond three exposures before it
// counts as stalled (the camera took its frames but dropped some of them).
constexpr std::chrono::seconds s_frameGrace{10};
constexpr std::chrono::seconds s_plainPause{1};
constexpr double s_dblGB = 1024.0 * 1024.0 * 1024.0;

std::string ErrorText(int32_t iResult)
{
    return "error " + std::to_string(iResult);
}

std::vector<std::string> Directories(const std::string& strRoot)
{
    std::vector<std::string> vecDirs;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(strRoot, error))
        if (entry.is_directory(error))
            vecDirs.push_back(entry.path().string());
    std::sort(vecDirs.begin(), vecDirs.end());
    return vecDirs;
}

std::wstring Widen(const std::string& strText)
{
    std::wstring sWide(strText.size() + 1, L'\0');
    const size_t uiChars = std::mbstowcs(sWide.data(), strText.c_str(), sWide.size());
    if (uiChars == static_cast<size_t>(-1))
        return std::wstring();
    sWide.resize(uiChars);
    return sWide;
}

}  // namespace

COstxStream::COstxStream(COstxLibrary& library, int32_t iHandle, const SStreamSettings& settings)
    : m_library(library), m_iHandle(iHandle), m_settings(settings)
{}

int COstxStream::Run()
{
    bool bOk = false;
    {
        // Watched from before the stream starts; the sampling loop sees the
        // flag and stops the stream.
        COstxInterrupts interrupts([this] { m_bInterrupted = true; });
        if (!SetUp())
            return 1;
        bOk = Watch();
    }
    ostx_stream_stats_t stats{};
    m_library.pOSTXFrame_StreamGetStatistics(m_iHandle, &stats);
    SamplePreview();
    Show(stats, true);
    m_library.pOSTXFrame_StreamDeinitialize(m_iHandle);
    m_status.Print(m_strRunDirectory);
    std::fprintf(stderr, "%s\n", Summary(stats).c_str());
    const bool bAllWritten = stats.uiFilesWritten == stats.uiFramesEnqueued && stats.iStatus >= 0;
    return bOk && bAllWritten ? 0 : 1;
}

bool COstxStream::SetUp()
{
    int32_t iResult = m_library.pOSTXCtrl_SetExposure(m_iHandle, m_settings.uiExposureNs, 0, false);
    if (iResult < 0)
        return m_status.Report("the camera refused the exposure (" + ErrorText(iResult) + ")");
    const int32_t iFrameSize = m_library.pOSTXFrame_ComputeFrameSize(m_iHandle);
    if (iFrameSize <= 0)
        return m_status.Report("cannot compute the frame size (" + ErrorText(iFrameSize) + ")");
    m_uiFrameSize = static_cast<uint32_t>(iFrameSize);
    m_vecPreview.resize(m_uiFrameSize + 16);
    const std::wstring sRoot = Widen(m_settings.strRoot);
    const std::wstring sPrefix = Widen(m_settings.strPrefix);
    m_vecBefore = Directories(m_settings.strRoot);
    iResult = m_library.pOSTXFrame_StreamInitialize(m_iHandle, m_uiFrameSize, sRoot.c_str(), sPrefix.c_str());
    if (iResult < 0)
        return m_status.Report("cannot set up streaming below " + m_settings.strRoot + " (" + ErrorText(iResult) + ")");
    m_strRunDirectory = FindRunDirectory();
    iResult = m_library.pOSTXFrame_StreamStart(m_iHandle, m_settings.uiFrames, 0);
    if (iResult < 0) {
        m_library.pOSTXFrame_StreamDeinitialize(m_iHandle);
        return m_status.Report("starting the stream failed (" + ErrorText(iResult) + ")");
    }
    m_tStart = m_tPlainShown = m_tLastFrame = CClock::now();
    return true;
}

std::string COstxStream::FindRunDirectory() const
{
    for (const std::string& strDir : Directories(m_settings.strRoot))
        if (!std::binary_search(m_vecBefore.begin(), m_vecBefore.end(), strDir))
            return strDir;
    return m_settings.strRoot;
}

bool COstxStream::IsOver(const ostx_stream_stats_t& stats) const
{
    if (m_bInterrupted)
        return true;
    if (m_settings.uiSeconds != 0 && CClock::now() - m_tStart >= std::chrono::seconds(m_settings.uiSeconds))
        return true;
    // The receiver ends by itself after its frames or on an error of its
    // own; a writer's status (a full disk) leaves it running.
    const bool bWriterStatus = stats.iStatus == -2 || stats.iStatus == -114 || stats.iStatus == -115;
    if (m_settings.uiFrames != 0 && stats.uiFramesEnqueued >= m_settings.uiFrames)
        return true;
    return stats.iStatus != 1 && !bWriterStatus;
}

bool COstxStream::Watch()
{
    ostx_stream_stats_t stats{};
    bool bOk = true;
    while (true) {
        const int32_t iResult = m_library.pOSTXFrame_StreamGetStatistics(m_iHandle, &stats);
        if (iResult < 0) {
            bOk = m_status.Report("the stream statistics failed (" + ErrorText(iResult) + ")");
            break;
        }
        if (IsOver(stats))
            break;
        const CClock::time_point tNow = CClock::now();
        if (stats.uiFramesEnqueued != m_uiLastEnqueued) {
            m_uiLastEnqueued = stats.uiFramesEnqueued;
            m_tLastFrame = tNow;
        } else if (m_settings.uiFrames != 0 &&
                   tNow - m_tLastFrame > s_frameGrace + 3 * std::chrono::nanoseconds(m_settings.uiExposureNs)) {
            bOk = m_status.Report("no frame came for " + std::to_string(s_frameGrace.count()) + " s after " +
                                  std::to_string(stats.uiFramesEnqueued) + " frames; the camera dropped " +
                                  std::to_string(m_settings.uiFrames - stats.uiFramesEnqueued) + " of them");
            break;
        }
        SamplePreview();
        Show(stats, false);
        std::this_thread::sleep_for(s_samplePause);
    }
    const int32_t iStop = m_library.pOSTXFrame_StreamStop(m_iHandle);
    if (iStop < 0)
        bOk = m_status.Report("stopping the stream failed (" + ErrorText(iStop) + ")");
    return bOk && (stats.iStatus >= 0 || stats.iStatus == 1);
}

void COstxStream::SamplePreview()
{
    uint32_t uiSize = static_cast<uint32_t>(m_vecPreview.size());
    ostx_stream_preview_info_t info{};
    if (m_library.pOSTXFrame_StreamGetPreviewImageEx(m_iHandle, m_vecPreview.data(), &uiSize, &info, 0) <= 0)
        return;
    CFrameMetaData metaData;
    if (metaData.Parse(m_vecPreview.data(), std::min(uiSize, m_uiFrameSize)) != 0 || !metaData.IsValid())
        return;
    const int64_t iOffset = static_cast<int64_t>(metaData.m_uiFrameNumber) - info.uiFrameNumber;
    if (!m_bHaveBase)
        m_bHaveBase = ReadFirstFrameNumber(m_iFirstOffset);
    if (!m_bHavePreview && !m_bHaveBase)
        m_iFirstOffset = iOffset;
    m_bHavePreview = true;
    m_uiCameraDropped = static_cast<uint64_t>(std::max<int64_t>(0, iOffset - m_iFirstOffset));
    m_uiPreviewFrame = info.uiFrameNumber;
}

// The camera's number of the stream's first frame, from its file.
bool COstxStream::ReadFirstFrameNumber(int64_t& riNumber) const
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "_%07u.rcd", 0u);
    std::ifstream in(m_strRunDirectory + "/" + m_settings.strPrefix + szName, std::ios::binary);
    std::vector<uint8_t> vecFrame(m_uiFrameSize);
    if (!in.read(reinterpret_cast<char*>(vecFrame.data()), static_cast<std::streamsize>(vecFrame.size())))
        return false;
    CFrameMetaData metaData;
    if (metaData.Parse(vecFrame.data(), m_uiFrameSize) != 0 || !metaData.IsValid())
        return false;
    riNumber = metaData.m_uiFrameNumber;
    return true;
}

std::string COstxStream::StatusText(int32_t iStatus)
{
    switch (iStatus) {
    case 1: return "writing";
    case 0: return "done";
    case -2: return "DISK FULL";
    case -114: return "WRITE FAILED";
    case -115: return "FILE NOT OPENED";
    default: return ErrorText(iStatus);
    }
}

void COstxStream::Show(const ostx_stream_stats_t& stats, bool bFinal)
{
    if (!bFinal && !m_status.Due())
        return;
    // Plain output gets a line a second.
    const CClock::time_point tNow = CClock::now();
    if (!bFinal && !m_status.IsTerminal() && tNow - m_tPlainShown < s_plainPause)
        return;
    m_tPlainShown = tNow;
    double dblFreeGB = 0;
    struct statvfs disk;
    if (statvfs(m_strRunDirectory.c_str(), &disk) == 0)
        dblFreeGB = static_cast<double>(disk.f_bavail) * disk.f_frsize / s_dblGB;
    char szLine[320];
    std::snprintf(szLine, sizeof szLine,
                  "%u received, %llu written, %llu dropped, %.1f fps, %.1f MB/s, %.1f GB free, writers %s%s",
                  stats.uiFramesEnqueued, static_cast<unsigned long long>(stats.uiFilesWritten),
                  static_cast<unsigned long long>(m_uiCameraDropped), stats.dblFramesPerSecond,
                  stats.dblMBytesPerSecond, dblFreeGB, StatusText(stats.iStatus).c_str(),
                  m_bHavePreview ? (", preview #" + std::to_string(m_uiPreviewFrame)).c_str() : "");
    m_status.Show(szLine, bFinal);
}

std::string COstxStream::Summary(const ostx_stream_stats_t& stats) const
{
    const uint64_t uiLost = stats.uiFramesEnqueued - std::min<uint64_t>(stats.uiFilesWritten, stats.uiFramesEnqueued);
    return "ostx: " + std::to_string(stats.uiFilesWritten) + " frames written to " + m_strRunDirectory +
           (uiLost != 0 ? ", " + std::to_string(uiLost) + " accepted frames not written" : "") +
           (m_bInterrupted ? " (interrupted)" : "");
}
