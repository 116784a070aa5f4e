// CRawFileConverter: converts raw frame files into FITS or TIFF files, one per
// plane, named as `ostx convert` names them: the destination's name without
// its extension, the plane's suffix ("_LOW", "_HIGH", "_MERGED", or none for
// a single plane) and the format's extension.
#pragma once

#include <string>
#include <vector>

#include "ostrix.h"

class CRawFileConverter {
public:
    // "fits" or "tiff"; false for any other name.
    bool SetFormat(const std::string& strFormat);

    // Converts the raw file strSource into files named after strDestination;
    // rvecWritten lists the files written. False, with strError saying why,
    // when the conversion failed or wrote nothing.
    bool Convert(const std::string& strSource, const std::string& strDestination, std::vector<std::string>& rvecWritten,
                 std::string& strError) const;

private:
    conv_info_t m_conversion{};
    const char* m_pszExtension = nullptr;
};
