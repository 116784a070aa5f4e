#include "tests/disk/CSmallDisk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>

namespace ostxtest {

namespace {

constexpr const char* kFiller = ".filler";

// The process's own mount namespace, private below "/", made once.
bool OwnMountNamespace(std::string& sWhy)
{
    static std::string s_sWhy;
    static const bool s_bOwn = [] {
        if (unshare(CLONE_NEWNS) != 0) {
            s_sWhy = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return false;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            s_sWhy = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return false;
        }
        return true;
    }();
    sWhy = s_sWhy;
    return s_bOwn;
}

}  // namespace

CSmallDisk::CSmallDisk(const std::filesystem::path& dir, uint32_t uiKiB) : m_dir(dir)
{
    std::filesystem::create_directories(m_dir);
    if (!OwnMountNamespace(m_sWhy))
        return;
    const std::string sOptions = "size=" + std::to_string(uiKiB) + "k,mode=0700";
    if (mount("ostxtest", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, sOptions.c_str()) != 0) {
        m_sWhy = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
        return;
    }
    m_bMounted = true;
}

CSmallDisk::~CSmallDisk()
{
    if (m_bMounted)
        umount2(m_dir.c_str(), MNT_DETACH);
}

bool CSmallDisk::LeaveFree(uint64_t uiFree)
{
    std::ofstream filler(m_dir / kFiller, std::ios::binary | std::ios::app);
    const std::vector<char> block(512, 'F');
    for (;;) {
        struct statvfs st {};
        if (statvfs(m_dir.c_str(), &st) != 0)
            return false;
        const uint64_t uiAvailable = uint64_t(st.f_bavail) * st.f_frsize;
        if (uiAvailable <= uiFree)
            return true;
        // tmpfs counts whole pages: write up to the next one, flushed
        if (!filler.write(block.data(), std::streamsize(block.size())) || !filler.flush())
            return false;
    }
}

void CSmallDisk::RemoveFiller()
{
    std::error_code ec;
    std::filesystem::remove(m_dir / kFiller, ec);
}

CFileSizeLimit::CFileSizeLimit(uint64_t uiBytes)
{
    getrlimit(RLIMIT_FSIZE, &m_saved);
    // a write past the limit fails instead of ending the process
    m_pfnSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    limit.rlim_cur = uiBytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

CFileSizeLimit::~CFileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_pfnSavedHandler);
}

}  // namespace ostxtest
