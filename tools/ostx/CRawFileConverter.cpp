/*
 * Converts a raw frame file through CAlgo and finds out which files that produced. The library
 * call returns only a result code, so Convert stamps each possible output name before the call,
 * stamps it again afterwards and reports those that changed. SetFormat must have succeeded first,
 * as it sets both the format passed to the library and the extension used to predict the names.
 */
#include "tools/ostx/CRawFileConverter.h"

#include <sys/stat.h>

#include <cwchar>
#include <memory>
#include <utility>

#include "algo/CAlgo.h"
#include "tools/ostx/OstxText.h"

namespace {

// A file state to tell which outputs a conversion wrote.
struct SFileStamp {
    bool bExists = false;
    struct timespec mtime {};
    off_t size = 0;
    ino_t inode = 0;
};

// A path that cannot be examined counts as not existing.
SFileStamp Stamp(const std::string& strPath)
{
    SFileStamp stamp;
    struct stat st;
    if (stat(strPath.c_str(), &st) == 0) {
        stamp.bExists = true;
        stamp.mtime = st.st_mtim;
        stamp.size = st.st_size;
        stamp.inode = st.st_ino;
    }
    return stamp;
}

// An output that was already there counts only if it was rewritten. The inode reveals a replaced
// file, and the nanoseconds a rewrite of equal size within the same second.
bool Changed(const SFileStamp& before, const SFileStamp& after)
{
    return after.bExists && (!before.bExists || before.inode != after.inode || before.size != after.size ||
                             before.mtime.tv_sec != after.mtime.tv_sec || before.mtime.tv_nsec != after.mtime.tv_nsec);
}

}  // namespace

// An unknown name leaves an earlier choice in place.
bool CRawFileConverter::SetFormat(const std::string& strFormat)
{
    if (strFormat == "fits") {
        m_conversion.eConvFormat = OSTX_IMAGE_FORMAT_FITS;
        m_pszExtension = ".fit";
    } else if (strFormat == "tiff") {
        m_conversion.eConvFormat = OSTX_IMAGE_FORMAT_TIFF;
        m_pszExtension = ".tiff";
    } else
        return false;
    return true;
}

bool CRawFileConverter::Convert(const std::string& strSource, const std::string& strDestination,
                                std::vector<std::string>& rvecWritten, std::string& strError) const
{
    rvecWritten.clear();
    // The library names its outputs after the destination: base + plane suffix + extension.
    const size_t uiDot = strDestination.rfind('.');
    const size_t uiSlash = strDestination.rfind('/');
    // A dot counts only after the last slash: "run.1/a" stays whole, while "run.1/a.raw" becomes
    // "run.1/a".
    const std::string strBase = uiDot == std::string::npos || (uiSlash != std::string::npos && uiDot < uiSlash)
                                    ? strDestination
                                    : strDestination.substr(0, uiDot);
    std::vector<std::pair<std::string, SFileStamp>> vecOutputs;
    for (const char* pszSuffix : {"", "_LOW", "_HIGH", "_MERGED"}) {
        std::string strName = strBase + pszSuffix + m_pszExtension;
        vecOutputs.emplace_back(strName, Stamp(strName));
    }

    std::wstring strWideSource, strWideDestination;
    if (!Widen(strSource, strWideSource) || !Widen(strDestination, strWideDestination)) {
        strError = "file names must be valid text in the current locale";
        return false;
    }
    // ConvertFile takes a non-const pointer, so it gets a copy and this const method leaves
    // m_conversion alone.
    conv_info_t conversion = m_conversion;
    int32_t iResult = -1;
    {
        auto pAlgo = std::make_unique<CAlgo>();
        iResult = pAlgo->ConvertFile(strWideSource.data(), &conversion, strWideDestination.data());
    }
    if (iResult < 0) {
        strError = "converting " + strSource + " failed (error " + std::to_string(iResult) + ")";
        return false;
    }
    for (const auto& [strName, before] : vecOutputs)
        if (Changed(before, Stamp(strName)))
            rvecWritten.push_back(strName);
    // A successful result code without a changed file is still a failure.
    if (rvecWritten.empty())
        strError = "converting " + strSource + " wrote no file";
    return !rvecWritten.empty();
}
