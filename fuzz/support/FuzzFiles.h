// Files for fuzz targets: inputs as in-memory files, and a scratch folder on
// a memory file system for what the library writes, emptied between inputs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ostxfuzz {

// A memory file holding the bytes, named for the library as /proc/self/fd/N;
// closed with the object.
class CMemoryFile {
public:
    CMemoryFile(const uint8_t* pData, size_t uiSize)
    {
        m_fd = memfd_create("ostxfuzz", 0);
        if (m_fd >= 0 && write(m_fd, pData, uiSize) != ssize_t(uiSize)) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0) {
            const std::string s = "/proc/self/fd/" + std::to_string(m_fd);
            m_sName.assign(s.begin(), s.end());
        }
    }
    ~CMemoryFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Null when the file could not be made.
    wchar_t* Name() { return m_fd >= 0 ? m_sName.data() : nullptr; }

private:
    int m_fd = -1;
    std::wstring m_sName;
};

// One folder per process below /dev/shm (or TMPDIR when that is missing),
// removed at exit; Clear empties it.
inline const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path s_dir = [] {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec))
            base = std::filesystem::temp_directory_path();
        std::filesystem::path dir = base / ("ostxfuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir, ec);
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(ScratchDir(), e);
        });
        return dir;
    }();
    return s_dir;
}

inline void ClearScratch()
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace ostxfuzz
