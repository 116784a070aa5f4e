// COstxView: `ostx view`, the live view of an open camera in the browser. A
// small web server on 127.0.0.1 serves one page (plain HTML and JavaScript,
// part of the tool) and the little interface it uses:
//   GET  /                  the page
//   GET  /api/camera        name, serial number, sensor size, snapshot folder
//   GET  /api/stats         figures and histogram of a plane of the newest frame
//                           (?plane=low, high or merged, the default)
//   GET  /api/image.png     that plane stretched into a grey PNG, between the
//                           library's percentile bounds or &black=B&white=W
//   GET  /api/settings      every setting as `ostx get` has it
//   POST /api/settings      NAME=VALUE lines as `ostx set` takes them
//   POST /api/snapshot      the newest frame as FITS files in the snapshot folder
//   POST /api/close         the page goes away
// A bad request gets 400 and the reason as text, and reaches no camera; one
// from another site's page gets 403.
// Ctrl-C, or the last page closed and none opened again for a moment, ends
// the view: the capture stops and the tool returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tools/ostx/COstxLibrary.h"
#include "tools/ostx/CViewCapture.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct SViewSettings {
    uint16_t uiPort = 8080;  // 0: any free port
    std::string strOutputDir = ".";
    std::string strCameraName;
    std::string strSerial;
};

class COstxView {
public:
    COstxView(COstxLibrary& library, int32_t iHandle, const SViewSettings& settings);
    ~COstxView();
    // The exit code: 0 after a clean end, 1 when the server could not start.
    int Run();

private:
    using CClock = std::chrono::steady_clock;

    void Route();
    // False, with the reason, for a request from outside the view's own page.
    bool Admitted(const httplib::Request& req, std::string& strWhy) const;
    void Camera(httplib::Response& res) const;
    void Stats(const httplib::Request& req, httplib::Response& res) const;
    void Image(const httplib::Request& req, httplib::Response& res) const;
    void Settings(httplib::Response& res) const;
    void Change(const httplib::Request& req, httplib::Response& res);
    void Snapshot(httplib::Response& res);
    // Waits for Ctrl-C, or for the pages to be gone, on its own thread, and
    // ends the server.
    void Watch();
    void PageLoaded();
    void PageClosed();
    // True once the last page closed and none came back for a moment.
    bool PagesGone();

    COstxLibrary& m_library;
    const int32_t m_iHandle;
    const SViewSettings m_settings;
    camera_capabilities_t m_caps{};  // read before the capture starts
    bool m_bCaps = false;
    std::unique_ptr<httplib::Server> m_pServer;
    int m_iPort = 0;  // set before the server starts
    CViewCapture m_capture;
    std::mutex m_mtxSnapshot;  // one snapshot at a time

    std::atomic<bool> m_bFinished{false};

    // Pages open: loaded and not yet said to close. A reload closes its page
    // and loads it again.
    std::mutex m_mtxPages;
    int m_iPages = 0;
    bool m_bClosing = false;
    CClock::time_point m_tClosed;
};
