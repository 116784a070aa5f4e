// File handling shared by the image file writers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A plane handed to a writer piece by piece: (first, count) gives the address
// of pixels [first, first + count), valid until the next call.
using PlanePieces = std::function<const uint16_t*(uint64_t, uint64_t)>;

// Closes an image file the writer has filled; a regular file that was not written
// completely is removed, so that no partial image passes for a good one.
inline bool CloseImageFile(int iFd, const std::string& sPath, bool bWritten)
{
    struct stat st {};
    const bool bRegular = fstat(iFd, &st) == 0 && S_ISREG(st.st_mode);
    const bool bOk = close(iFd) == 0 && bWritten;
    if (!bOk && bRegular)
        unlink(sPath.c_str());
    return bOk;
}
