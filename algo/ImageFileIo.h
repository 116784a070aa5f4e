// File handling shared by the image file writers.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
