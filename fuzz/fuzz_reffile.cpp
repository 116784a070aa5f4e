// Arbitrary DSNU and PRNU reference files: the input is split in two at the
// offset its first two bytes give; each part becomes one in-memory file
// (an empty part: no file of that kind).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "algo/CHWMergeReferenceFrames.h"

namespace {

// A memory file holding the bytes; its name is returned in sName.
int MemoryFile(const uint8_t* pData, size_t uiSize, std::wstring& sName)
{
    const int fd = memfd_create("reffile", 0);
    if (fd < 0)
        return -1;
    if (write(fd, pData, uiSize) != ssize_t(uiSize)) {
        close(fd);
        return -1;
    }
    const std::string s = "/proc/self/fd/" + std::to_string(fd);
    sName.assign(s.begin(), s.end());
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 2)
        return 0;
    const size_t uiSplit = std::min<size_t>((size_t(pData[0]) << 8 | pData[1]), uiSize - 2);
    const uint8_t* pBody = pData + 2;
    std::wstring sDSNU, sPRNU;
    const int fdD = uiSplit ? MemoryFile(pBody, uiSplit, sDSNU) : -1;
    const int fdP = uiSize - 2 > uiSplit ? MemoryFile(pBody + uiSplit, uiSize - 2 - uiSplit, sPRNU) : -1;
    CHWMergeReferenceFrames merge;
    ref_frames_t rec{};
    if (merge.CreateReferenceFrames(fdD >= 0 ? sDSNU.c_str() : nullptr, fdP >= 0 ? sPRNU.c_str() : nullptr, 22.81, 1.0,
                                    &rec) == 0) {
        // the loaded frames merge a frame of their size
        // (one plane for all inputs: fresh pages for every input cost more
        // than the merge)
        constexpr uint64_t kMaxPixels = 1u << 22;
        static std::unique_ptr<uint16_t[]> s_pPlane(new uint16_t[kMaxPixels]);
        const uint64_t n = uint64_t(rec.uiWidth) * rec.uiHeight;
        if (n && n <= kMaxPixels) {
            std::fill(s_pPlane.get(), s_pPlane.get() + n, uint16_t(0));
            merge.MergeFrames(s_pPlane.get(), s_pPlane.get(), s_pPlane.get(), n);
        }
    }
    delete[] rec.pAdditiveLowGain;
    delete[] rec.pAdditiveHighGain;
    delete[] rec.pMultiplicativeLowGain;
    delete[] rec.pMultiplicativeHighGain;
    if (fdD >= 0)
        close(fdD);
    if (fdP >= 0)
        close(fdP);
    return 0;
}
