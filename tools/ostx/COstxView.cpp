#include "tools/ostx/COstxView.h"

#include "tools/ostx/COstxInterrupts.h"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/ostx/COstxSettings.h"
#include "tools/ostx/CRawFileConverter.h"
#include "tools/ostx/CViewImage.h"
#include "tools/ostx/OstxNumbers.h"
#include "tools/ostx/ViewPage.h"

namespace {

// A page that reloads asks for itself again well within this time.
constexpr std::chrono::seconds s_closeGrace{3};
constexpr long s_lWatchSliceNs = 100'000'000;
constexpr uint32_t s_uiHistogramBins = 256;
constexpr size_t s_uiMaxRequestBytes = 64 * 1024;
// Short, so that idle browser connections do not hold up the end.
constexpr time_t s_keepAliveSeconds = 1;

const char* const s_apszPlanes[VIEW_PLANES] = {"low", "high", "merged"};

// ---- JSON ------------------------------------------------------------------

std::string Quote(const std::string& strText)
{
    std::string strOut = "\"";
    for (const unsigned char c : strText) {
        if (c == '"' || c == '\\') {
            strOut += '\\';
            strOut += static_cast<char>(c);
        } else if (c < 0x20) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", c);
            strOut += szEscape;
        } else
            strOut += static_cast<char>(c);
    }
    return strOut + "\"";
}

std::string Number(double dblValue)
{
    if (!std::isfinite(dblValue))
        return "null";
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.10g", dblValue);
    return szText;
}

// Members of an object, written in order.
class CJsonObject {
public:
    CJsonObject& Add(const char* pszName, const std::string& strJson)
    {
        m_strText.append(m_strText.empty() ? "{" : ",").append(Quote(pszName)).append(":").append(strJson);
        return *this;
    }
    CJsonObject& Text(const char* pszName, const std::string& strValue) { return Add(pszName, Quote(strValue)); }
    CJsonObject& Value(const char* pszName, double dblValue) { return Add(pszName, Number(dblValue)); }
    CJsonObject& Flag(const char* pszName, bool bValue) { return Add(pszName, bValue ? "true" : "false"); }
    std::string Json() const { return m_strText.empty() ? "{}" : m_strText + "}"; }

private:
    std::string m_strText;
};

template <typename T, typename F>
std::string Array(const std::vector<T>& vecItems, F toJson)
{
    std::string strText = "[";
    for (size_t i = 0; i < vecItems.size(); ++i) {
        if (i)
            strText += ',';
        strText += toJson(vecItems[i]);
    }
    return strText + "]";
}

std::string SettingsJson(const std::vector<COstxSettings::SReading>& vecReadings)
{
    return CJsonObject()
        .Add("settings", Array(vecReadings,
                               [](const COstxSettings::SReading& reading) {
                                   return CJsonObject()
                                       .Text("name", reading.strName)
                                       .Text("value", reading.strValue)
                                       .Text("unit", reading.strUnit)
                                       .Text("help", reading.strHelp)
                                       .Flag("readable", reading.iResult >= 0)
                                       .Json();
                               }))
        .Json();
}

// ---- Requests --------------------------------------------------------------

void BadRequest(httplib::Response& res, const std::string& strWhy)
{
    res.status = 400;
    res.set_content(strWhy + "\n", "text/plain; charset=utf-8");
}

// The plane a request names, merged by default.
bool RequestedPlane(const httplib::Request& req, int& riPlane, std::string& strError)
{
    const std::string strName = req.has_param("plane") ? req.get_param_value("plane") : "merged";
    for (int iPlane = 0; iPlane < VIEW_PLANES; ++iPlane)
        if (strName == s_apszPlanes[iPlane]) {
            riPlane = iPlane;
            return true;
        }
    strError = "unknown plane '" + strName + "' (low, high or merged)";
    return false;
}

// A frame of one plane only (the low one) is shown as that plane whatever was
// asked: a page may ask once more for a plane of the frames before.
const SViewPlane& PlaneOf(const SViewFrame& frame, int& riPlane)
{
    if (!frame.aPlanes[riPlane].bPresent)
        riPlane = VIEW_PLANE_LOW;
    return frame.aPlanes[riPlane];
}

// The black and white points asked for, or the library's percentile bounds
// of the plane.
bool StretchPoints(const httplib::Request& req, const SViewPlane& plane, uint32_t& ruiBlack, uint32_t& ruiWhite,
                   std::string& strError)
{
    const bool bBlack = req.has_param("black"), bWhite = req.has_param("white");
    if (!bBlack && !bWhite) {
        ruiBlack = plane.stats.uiLowerBound;
        ruiWhite = std::max(plane.stats.uiUpperBound, ruiBlack + 1);
        return true;
    }
    const std::string strBlack = req.get_param_value("black"), strWhite = req.get_param_value("white");
    if (!bBlack || !bWhite)
        strError = "a manual stretch needs both a black and a white point";
    else if (!ParseUnsigned(strBlack, ruiBlack) || ruiBlack > 65535)
        strError = "black: '" + strBlack + "' is not a pixel value (0 to 65535)";
    else if (!ParseUnsigned(strWhite, ruiWhite) || ruiWhite > 65535)
        strError = "white: '" + strWhite + "' is not a pixel value (0 to 65535)";
    else if (ruiWhite <= ruiBlack)
        strError = "the white point (" + strWhite + ") must lie above the black point (" + strBlack + ")";
    return strError.empty();
}

// NAME=VALUE lines, as `ostx set` takes its arguments.
std::vector<std::string> Lines(const std::string& strBody)
{
    std::vector<std::string> vecLines;
    size_t uiStart = 0;
    while (uiStart < strBody.size()) {
        size_t uiEnd = strBody.find('\n', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = strBody.size();
        std::string strLine = strBody.substr(uiStart, uiEnd - uiStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!strLine.empty())
            vecLines.push_back(strLine);
        uiStart = uiEnd + 1;
    }
    return vecLines;
}

std::string Reading(const std::vector<COstxSettings::SReading>& vecReadings, const std::string& strName)
{
    for (const COstxSettings::SReading& reading : vecReadings)
        if (reading.strName == strName && reading.iResult >= 0)
            return reading.strValue;
    return "";
}

}  // namespace

COstxView::COstxView(COstxLibrary& library, int32_t iHandle, const SViewSettings& settings)
    : m_library(library), m_iHandle(iHandle), m_settings(settings), m_pServer(std::make_unique<httplib::Server>()),
      m_capture(library, iHandle)
{}

COstxView::~COstxView() = default;

int COstxView::Run()
{
    // A browser that goes away in the middle of an answer must not end the tool.
    signal(SIGPIPE, SIG_IGN);
    // Blocked in every thread, the server's included, taken by the watcher alone.
    const sigset_t signals = COstxInterrupts::Signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Route();
    m_iPort = m_settings.uiPort == 0
                  ? m_pServer->bind_to_any_port("127.0.0.1")
                  : (m_pServer->bind_to_port("127.0.0.1", m_settings.uiPort) ? int{m_settings.uiPort} : -1);
    if (m_iPort < 0) {
        std::fprintf(stderr, "ostx: cannot serve on 127.0.0.1:%u: %s\n", m_settings.uiPort, std::strerror(errno));
        return 1;
    }
    // From here on only the capture thread uses the camera.
    uint32_t uiLength = sizeof m_caps;
    m_bCaps = m_library.pOSTXSensor_GetCapabilities(m_iHandle, &m_caps, &uiLength) >= 0;
    m_capture.Start();
    std::printf("ostx view: %s (%s) at http://127.0.0.1:%d/ - open it in a browser on this computer "
                "(served to it alone); Ctrl-C ends the view\n",
                m_settings.strCameraName.c_str(), m_settings.strSerial.c_str(), m_iPort);
    std::fflush(stdout);
    std::thread watcher(&COstxView::Watch, this);
    m_pServer->listen_after_bind();
    m_bFinished = true;
    watcher.join();
    m_capture.Stop();
    std::printf("ostx view: capture stopped after %llu frames\n",
                static_cast<unsigned long long>(m_capture.Status().uiReceived));
    return 0;
}

void COstxView::Watch()
{
    const sigset_t signals = COstxInterrupts::Signals();
    const struct timespec slice = {0, s_lWatchSliceNs};
    bool bEnd = false;
    while (!m_bFinished) {
        bEnd = sigtimedwait(&signals, nullptr, &slice) > 0 || PagesGone() || bEnd;
        // Again until the server has ended: a stop before it runs is lost.
        if (bEnd)
            m_pServer->stop();
    }
}

void COstxView::PageLoaded()
{
    std::lock_guard<std::mutex> lock(m_mtxPages);
    ++m_iPages;
}

void COstxView::PageClosed()
{
    std::lock_guard<std::mutex> lock(m_mtxPages);
    // A page loaded before the count began closes too: never below none.
    m_iPages = std::max(m_iPages - 1, 0);
    m_bClosing = true;
    m_tClosed = CClock::now();
}

bool COstxView::PagesGone()
{
    std::lock_guard<std::mutex> lock(m_mtxPages);
    return m_bClosing && m_iPages == 0 && CClock::now() - m_tClosed > s_closeGrace;
}

// Any web page the user has open can send requests to 127.0.0.1: the view
// answers only requests addressed to it by that name (no other name that
// resolves to this computer), and takes changes only from its own page or
// from programs that are no browser page (they send no origin).
bool COstxView::Admitted(const httplib::Request& req, std::string& strWhy) const
{
    const std::string strPort = std::to_string(m_iPort);
    const std::string strHost = req.get_header_value("Host");
    if (strHost != "127.0.0.1:" + strPort && strHost != "localhost:" + strPort) {
        strWhy = "ostx view answers at 127.0.0.1:" + strPort + " only, not at '" + strHost + "'";
        return false;
    }
    if (req.method != "GET" && req.has_header("Origin") && req.get_header_value("Origin") != "http://" + strHost) {
        strWhy = "ostx view takes changes from its own page only, not from " + req.get_header_value("Origin");
        return false;
    }
    return true;
}

void COstxView::Route()
{
    httplib::Server& server = *m_pServer;
    server.set_payload_max_length(s_uiMaxRequestBytes);
    server.set_keep_alive_timeout(s_keepAliveSeconds);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::string strWhy;
        if (Admitted(req, strWhy))
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content(strWhy + "\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        PageLoaded();
        res.set_content(s_szViewPage, "text/html; charset=utf-8");
    });
    server.Get("/api/camera", [this](const httplib::Request&, httplib::Response& res) { Camera(res); });
    server.Get("/api/stats", [this](const httplib::Request& req, httplib::Response& res) { Stats(req, res); });
    server.Get("/api/image.png", [this](const httplib::Request& req, httplib::Response& res) { Image(req, res); });
    server.Get("/api/settings", [this](const httplib::Request&, httplib::Response& res) { Settings(res); });
    server.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) { Change(req, res); });
    server.Post("/api/snapshot", [this](const httplib::Request&, httplib::Response& res) { Snapshot(res); });
    server.Post("/api/close", [this](const httplib::Request&, httplib::Response& res) {
        PageClosed();
        res.status = 204;
    });
}

void COstxView::Camera(httplib::Response& res) const
{
    char* pszDir = realpath(m_settings.strOutputDir.c_str(), nullptr);
    const std::string strDir = pszDir ? pszDir : m_settings.strOutputDir;
    free(pszDir);
    CJsonObject camera;
    camera.Text("name", m_settings.strCameraName).Text("serial", m_settings.strSerial).Text("snapshots", strDir);
    if (m_bCaps)
        camera.Value("sensorWidth", m_caps.uiMaxWidth).Value("sensorHeight", m_caps.uiMaxHeight);
    res.set_content(camera.Json(), "application/json");
}

void COstxView::Stats(const httplib::Request& req, httplib::Response& res) const
{
    int iPlane = VIEW_PLANE_MERGED;
    std::string strError;
    if (!RequestedPlane(req, iPlane, strError))
        return BadRequest(res, strError);
    const SViewStatus status = m_capture.Status();
    const std::vector<COstxSettings::SReading> vecReadings = m_capture.Readings();
    CJsonObject stats;
    stats.Flag("capturing", status.bCapturing)
        .Text("error", status.strError)
        .Value("received", static_cast<double>(status.uiReceived))
        .Value("dropped", static_cast<double>(status.uiDropped))
        .Value("fps", status.dblFps)
        .Text("setPoint", Reading(vecReadings, "set-point"));
    const std::shared_ptr<const SViewFrame> pFrame = m_capture.Latest();
    if (!pFrame) {
        res.set_content(stats.Add("frame", "null").Json(), "application/json");
        return;
    }
    const SViewPlane& plane = PlaneOf(*pFrame, iPlane);
    std::vector<std::string> vecPresent;
    for (int i = 0; i < VIEW_PLANES; ++i)
        if (pFrame->aPlanes[i].bPresent)
            vecPresent.push_back(s_apszPlanes[i]);
    const image_plane_stats_t& s = plane.stats;
    stats.Value("frame", pFrame->uiFrameNumber)
        .Value("width", pFrame->uiWidth)
        .Value("height", pFrame->uiHeight)
        .Value("sensorC", pFrame->dblSensorC)
        .Add("planes", Array(vecPresent, Quote))
        .Text("plane", s_apszPlanes[iPlane])
        .Value("mean", s.dblMean)
        .Value("deviation", s.dblStandardDeviation)
        .Value("min", s.uiMinValue)
        .Value("max", s.uiMaxValue)
        .Value("saturated", static_cast<double>(plane.uiSaturated))
        .Value("fullScale", plane.uiFullScale)
        .Value("black", s.uiLowerBound)
        .Value("white", s.uiUpperBound)
        .Add("histogram", Array(CViewImage::Bin(plane.vecHistogram, plane.uiFullScale, s_uiHistogramBins), Number));
    res.set_content(stats.Json(), "application/json");
}

void COstxView::Image(const httplib::Request& req, httplib::Response& res) const
{
    int iPlane = VIEW_PLANE_MERGED;
    std::string strError;
    if (!RequestedPlane(req, iPlane, strError))
        return BadRequest(res, strError);
    const std::shared_ptr<const SViewFrame> pFrame = m_capture.Latest();
    if (!pFrame) {
        res.status = 404;
        res.set_content("no frame yet\n", "text/plain");
        return;
    }
    const SViewPlane& plane = PlaneOf(*pFrame, iPlane);
    uint32_t uiBlack = 0, uiWhite = 0;
    if (!StretchPoints(req, plane, uiBlack, uiWhite, strError))
        return BadRequest(res, strError);
    std::string strPng;
    if (!CViewImage::EncodePng(plane.vecPixels.data(), pFrame->uiWidth, pFrame->uiHeight, uiBlack, uiWhite, strPng,
                               strError)) {
        res.status = 500;
        res.set_content(strError + "\n", "text/plain");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Number", std::to_string(pFrame->uiFrameNumber));
    res.set_header("X-Plane", s_apszPlanes[iPlane]);
    res.set_header("X-Stretch", std::to_string(uiBlack) + "," + std::to_string(uiWhite));
    res.set_content(std::move(strPng), "image/png");
}

void COstxView::Settings(httplib::Response& res) const
{
    res.set_content(SettingsJson(m_capture.Readings()), "application/json");
}

void COstxView::Change(const httplib::Request& req, httplib::Response& res)
{
    const std::vector<std::string> vecLines = Lines(req.body);
    if (vecLines.empty())
        return BadRequest(res, "no NAME=VALUE given");
    std::vector<COstxSettings::SAssignment> vecAssignments;
    std::string strError;
    if (!COstxSettings::Parse(vecLines, vecAssignments, strError) || !m_capture.Change(vecAssignments, strError))
        return BadRequest(res, strError);
    res.set_content(SettingsJson(m_capture.Readings()), "application/json");
}

void COstxView::Snapshot(httplib::Response& res)
{
    const std::shared_ptr<const SViewFrame> pFrame = m_capture.Latest();
    if (!pFrame) {
        res.status = 409;
        res.set_content("no frame yet\n", "text/plain");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mtxSnapshot);
    char szName[32];
    std::snprintf(szName, sizeof szName, "snapshot_%07u.raw", pFrame->uiFrameNumber);
    const std::string& strDir = m_settings.strOutputDir;
    const std::string strRaw = strDir + (strDir.back() == '/' ? "" : "/") + szName;
    // The converter reads a raw file: the frame goes to one of its own, removed after.
    const std::string strScratch = strRaw + ".part";
    std::string strError;
    std::vector<std::string> vecWritten;
    CRawFileConverter converter;
    converter.SetFormat("fits");
    FILE* pFile = std::fopen(strScratch.c_str(), "wbx");
    bool bOk = pFile != nullptr;
    if (!bOk)
        strError = "cannot create " + strScratch + ": " + std::strerror(errno);
    else {
        bOk = std::fwrite(pFrame->vecRaw.data(), 1, pFrame->uiBytes, pFile) == pFrame->uiBytes;
        bOk = std::fclose(pFile) == 0 && bOk;
        if (!bOk)
            strError = "cannot write " + strScratch + ": " + std::strerror(errno);
        bOk = bOk && converter.Convert(strScratch, strRaw, vecWritten, strError);
        unlink(strScratch.c_str());
    }
    if (!bOk) {
        res.status = 500;
        res.set_content(strError + "\n", "text/plain; charset=utf-8");
        return;
    }
    std::vector<std::string> vecPaths;
    for (const std::string& strName : vecWritten) {
        char* pszPath = realpath(strName.c_str(), nullptr);
        vecPaths.push_back(pszPath ? pszPath : strName);
        free(pszPath);
    }
    res.set_content(CJsonObject().Value("frame", pFrame->uiFrameNumber).Add("files", Array(vecPaths, Quote)).Json(),
                    "application/json");
}
