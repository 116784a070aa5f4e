#include "tools/ostx/COstxCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "algo/CFrameMetaData.h"
#include "tools/ostx/COstxInterrupts.h"

namespace {

// How long a frame may take beyond three frame periods before the capture
// counts as stalled; a triggered capture waits for ever.
constexpr std::chrono::seconds s_frameGrace{10};
constexpr std::chrono::milliseconds s_pollPause{1};

std::string ErrorText(int32_t iResult)
{
    return "error " + std::to_string(iResult);
}

}  // namespace

COstxCapture::COstxCapture(COstxLibrary& library, int32_t iHandle, const SCaptureSettings& settings)
    : m_library(library), m_iHandle(iHandle), m_settings(settings)
{
    device_info_t info{};
    m_bFibre = m_library.pOSTXCam_GetDeviceInfo(m_iHandle, &info) >= 0 && info.eConnType == OSTX_CONNECTION_FIBRE;
}

int COstxCapture::Run()
{
    if (!Configure())
        return 1;
    bool bCaptured = false;
    {
        COstxInterrupts interrupts([this] {
            m_bInterrupted = true;
            m_library.pOSTXFrame_CaptureAbort(m_iHandle);
        });
        bCaptured = Capture();
    }
    ShowProgress(true);
    // Ctrl-C is the usual end of a capture without a count, and no failure.
    return bCaptured || m_bInterrupted ? 0 : 1;
}

bool COstxCapture::Configure()
{
    // Raw frames need no converter. A format it does not know is refused before the camera is
    // touched.
    if (m_settings.strFormat != "raw" && !m_converter.SetFormat(m_settings.strFormat))
        return Report("unknown format '" + m_settings.strFormat + "'");
    int32_t iResult =
        m_library.pOSTXCtrl_SetExposure(m_iHandle, m_settings.uiExposureNs, m_settings.uiFrameDelayNs, false);
    if (iResult < 0)
        return Report("the camera refused the exposure or interval (" + ErrorText(iResult) + ")");
    if (m_settings.bTrigger) {
        // Passes a copy, so the settings stay as given whatever the call does through the pointer.
        ext_trigger_info_t trigger = m_settings.trigger;
        iResult = m_library.pOSTXCtrl_SetExternalTriggerEnable(m_iHandle, m_settings.uiFrames, &trigger);
        if (iResult < 0)
            return Report("enabling the external trigger failed (" + ErrorText(iResult) + ")");
    }
    // Asked for only after exposure and trigger are set. Zero is refused too, as it would leave no
    // buffer to receive into.
    const int32_t iFrameSize = m_library.pOSTXFrame_ComputeFrameSize(m_iHandle);
    if (iFrameSize <= 0)
        return Report("cannot compute the frame size (" + ErrorText(iFrameSize) + ")");
    m_vecFrame.resize(static_cast<size_t>(iFrameSize));
    return true;
}

bool COstxCapture::Capture()
{
    const int32_t iResult = m_library.pOSTXFrame_CaptureStart(m_iHandle, m_settings.uiFrames);
    if (iResult < 0)
        return Report("starting the capture failed (" + ErrorText(iResult) + ")");
    m_tStart = CClock::now();
    bool bOk = true;
    while (bOk && (m_settings.uiFrames == 0 || m_uiReceived < m_settings.uiFrames)) {
        uint32_t uiBytes = 0;
        if (!ReceiveFrame(uiBytes)) {
            bOk = m_bInterrupted;
            break;
        }
        CFrameMetaData metaData;
        if (metaData.Parse(m_vecFrame.data(), uiBytes) != 0 || !metaData.IsValid()) {
            bOk = Report("frame " + std::to_string(m_uiReceived) + " carries no valid metadata; not written");
            break;
        }
        bOk = WriteFrame(uiBytes, metaData.m_uiFrameNumber);
        if (bOk)
            Count(uiBytes, metaData.m_uiFrameNumber, metaData.GetSensorTemperature());
    }
    // An abort has ended the capture already; otherwise stop what is left of it.
    if (!m_bInterrupted)
        m_library.pOSTXFrame_CaptureStop(m_iHandle);
    return bOk;
}

bool COstxCapture::ReceiveFrame(uint32_t& ruiBytes)
{
    const auto period = std::chrono::nanoseconds(m_settings.uiExposureNs + m_settings.uiFrameDelayNs);
    const CClock::time_point tDeadline = CClock::now() + s_frameGrace + 3 * period;
    if (m_bFibre)
        return ReceiveFibreFrame(ruiBytes, tDeadline);
    // Received only once the camera has image data, so that the camera is
    // never held while it exposes and an abort reaches it at once.
    while (!m_bInterrupted) {
        bool bAvailable = false;
        int32_t iResult = m_library.pOSTXFrame_IsAvailable(m_iHandle, &bAvailable);
        if (iResult < 0)
            return !m_bInterrupted && Report("the camera does not answer (" + ErrorText(iResult) + ")");
        if (bAvailable) {
            uint32_t uiSize = static_cast<uint32_t>(m_vecFrame.size());
            iResult = m_library.pOSTXFrame_GetVideoFrame(m_iHandle, m_vecFrame.data(), &uiSize, 0);
            if (iResult < 0)
                return !m_bInterrupted && Report("frame " + std::to_string(m_uiReceived) + " failed (" +
                                                 ErrorText(iResult) + "); nothing written for it");
            ruiBytes = static_cast<uint32_t>(iResult);
            return true;
        }
        if (!m_settings.bTrigger && CClock::now() > tDeadline)
            return Report("no frame came for " + std::to_string(m_uiReceived) + " frames received so far");
        std::this_thread::sleep_for(s_pollPause);
    }
    return false;
}

// The host adapter tells no frame apart before it is read: each receive
// waits for the frame up to the transfer time-out, which a trigger shortens.
bool COstxCapture::ReceiveFibreFrame(uint32_t& ruiBytes, CClock::time_point tDeadline)
{
    while (!m_bInterrupted) {
        uint32_t uiSize = static_cast<uint32_t>(m_vecFrame.size());
        const int32_t iResult = m_library.pOSTXFrame_GetVideoFrame(m_iHandle, m_vecFrame.data(), &uiSize, 0);
        if (iResult > 0 && uiSize == m_vecFrame.size()) {
            ruiBytes = static_cast<uint32_t>(iResult);
            return true;
        }
        if (!m_settings.bTrigger && CClock::now() > tDeadline)
            return !m_bInterrupted &&
                   Report("no frame came for " + std::to_string(m_uiReceived) + " frames received so far" +
                          (iResult < 0 ? " (" + ErrorText(iResult) + ")" : std::string()));
    }
    return false;
}

// Pads the number to at least seven digits: directory "out", prefix "run" and frame 42 give
// out/run_0000042.raw. The directory must not be empty, as its last character is read.
std::string COstxCapture::FramePath(uint32_t uiFrameNumber, const char* pszExtension) const
{
    char szName[32];
    std::snprintf(szName, sizeof szName, "_%07u", uiFrameNumber);
    const std::string& strDir = m_settings.strOutputDir;
    return strDir + (strDir.back() == '/' ? "" : "/") + m_settings.strPrefix + szName + pszExtension;
}

bool COstxCapture::WriteFrame(uint32_t uiBytes, uint32_t uiFrameNumber)
{
    const std::string strRaw = FramePath(uiFrameNumber, ".raw");
    if (m_settings.strFormat == "raw") {
        if (!WriteRaw(strRaw, uiBytes))
            return false;
        Written(strRaw);
        return true;
    }
    // The conversion reads a raw file; it is named after the frame and removed.
    const std::string strScratch = strRaw + ".part";
    std::vector<std::string> vecWritten;
    std::string strError;
    // The converter runs only if the raw file was written. If that failed, WriteRaw has already
    // reported it and strError is still empty, so nothing is printed twice.
    bool bOk = WriteRaw(strScratch, uiBytes) && m_converter.Convert(strScratch, strRaw, vecWritten, strError);
    unlink(strScratch.c_str());
    if (!bOk && !strError.empty())
        Report(strError);
    // Names the converter has listed are printed even if it failed afterwards.
    for (const std::string& strName : vecWritten)
        Written(strName);
    return bOk;
}

// File names go to standard output.
void COstxCapture::Written(const std::string& strName) const
{
    m_status.Print(strName);
}

// Written under a scratch name and renamed when complete, so that a file of
// the frame's name is always a whole frame.
bool COstxCapture::WriteRaw(const std::string& strPath, uint32_t uiBytes)
{
    // In the same directory as the target, so the rename stays within one file system and replaces
    // the name in one step.
    const std::string strScratch = strPath + ".tmp";
    // Truncation clears what an earlier run may have left under the scratch name; a symbolic link
    // there is refused, not followed.
    const int iFile = open(strScratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (iFile < 0)
        return Report("cannot create " + strScratch + ": " + std::strerror(errno));
    size_t uiDone = 0;
    // A single write may take only part of the data, so the loop goes on from where it stopped and
    // repeats a call broken off by a signal.
    while (uiDone < uiBytes) {
        const ssize_t iWritten = write(iFile, m_vecFrame.data() + uiDone, uiBytes - uiDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            break;
        uiDone += static_cast<size_t>(iWritten);
    }
    const int iError = uiDone < uiBytes ? (errno != 0 ? errno : EIO) : 0;
    const bool bClosed = close(iFile) == 0;
    // The file is closed before the rename because close can still report a failed write. The
    // rename runs only when both checks before it have passed.
    if (iError != 0 || !bClosed || rename(strScratch.c_str(), strPath.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const int iWhy = iError != 0 ? iError : errno;
        unlink(strScratch.c_str());
        return Report("cannot write " + strPath + ": " + std::strerror(iWhy));
    }
    return true;
}

void COstxCapture::Count(uint32_t uiBytes, uint32_t uiFrameNumber, double dblSensorC)
{
    // The camera numbers its frames; a gap is frames it dropped.
    if (m_bHaveNumber && uiFrameNumber > m_uiLastNumber + 1)
        m_uiDropped += uiFrameNumber - m_uiLastNumber - 1;
    m_bHaveNumber = true;
    m_uiLastNumber = uiFrameNumber;
    ++m_uiReceived;
    m_uiBytes += uiBytes;
    m_dblSensorC = dblSensorC;
    if (!m_status.IsTerminal())
        std::fprintf(stderr, "frame %u: number %u, %u bytes, %llu dropped, sensor %.1f C\n", m_uiReceived,
                     uiFrameNumber, uiBytes, static_cast<unsigned long long>(m_uiDropped), dblSensorC);
    ShowProgress(false);
}

void COstxCapture::ShowProgress(bool bFinal)
{
    // Plain output has a line per frame; the status line is the summary.
    if (!bFinal && (!m_status.IsTerminal() || !m_status.Due()))
        return;
    const CClock::time_point tNow = CClock::now();
    const double dblSeconds = m_uiReceived == 0 ? 0 : std::chrono::duration<double>(tNow - m_tStart).count();
    const double dblFps = dblSeconds > 0 ? m_uiReceived / dblSeconds : 0;
    const double dblMBps = dblSeconds > 0 ? m_uiBytes / 1e6 / dblSeconds : 0;
    char szCount[32];
    if (m_settings.uiFrames != 0)
        std::snprintf(szCount, sizeof szCount, "%u/%u", m_uiReceived, m_settings.uiFrames);
    else
        std::snprintf(szCount, sizeof szCount, "%u", m_uiReceived);
    char szLine[256];
    std::snprintf(szLine, sizeof szLine, "%s frames, %.1f fps, %.1f MB/s, %llu dropped, sensor %.1f C%s", szCount,
                  dblFps, dblMBps, static_cast<unsigned long long>(m_uiDropped), m_dblSensorC,
                  bFinal && m_bInterrupted ? ", interrupted" : "");
    m_status.Show(szLine, bFinal);
}

bool COstxCapture::Report(const std::string& strMessage) const
{
    return m_status.Report(strMessage);
}
