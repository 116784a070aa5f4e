// CSmallDisk: a small memory file system mounted over a folder for one test,
// in a mount namespace of the test process's own (nothing shows outside it),
// so that a disk runs full where the test wants. Where mounting is not
// allowed the disk is not there and Why() says so (the test skips).
// CFileSizeLimit: every write past a file size fails for one test (EFBIG),
// which needs no privilege.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostxtest {

class CSmallDisk {
public:
    CSmallDisk(const std::filesystem::path& dir, uint32_t uiKiB);
    ~CSmallDisk();
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    bool IsMounted() const { return m_bMounted; }
    const std::string& Why() const { return m_sWhy; }
    const std::filesystem::path& Path() const { return m_dir; }
    // Fills the disk with a file of its own until at most uiFree bytes are left.
    bool LeaveFree(uint64_t uiFree);
    void RemoveFiller();

private:
    std::filesystem::path m_dir;
    bool m_bMounted = false;
    std::string m_sWhy;
};

class CFileSizeLimit {
public:
    explicit CFileSizeLimit(uint64_t uiBytes);
    ~CFileSizeLimit();
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_pfnSavedHandler)(int) = nullptr;
};

}  // namespace ostxtest
