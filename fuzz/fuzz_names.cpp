// File names and log paths: wide text from the caller converted to the
// multibyte form (bounded, lossy and static forms), processed file names of a
// conversion, and a log directory appended, created and written into. The
// first byte picks the locale and the buffer sizes; the rest is the text, in
// 4-byte wide characters (any value), and a narrow copy of the same bytes.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/CAlgo.h"
#include "common/CLog.h"
#include "common/util.h"
#include "fuzz/support/FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 1)
        return 0;
    const uint8_t ucControl = pData[0];
    std::setlocale(LC_ALL, ucControl & 1 ? "C.UTF-8" : "C");
    std::wstring sWide((uiSize - 1) / sizeof(wchar_t), L'\0');
    std::memcpy(sWide.data(), pData + 1, sWide.size() * sizeof(wchar_t));
    sWide = sWide.c_str();  // up to the first zero
    std::string sNarrow(reinterpret_cast<const char*>(pData + 1), uiSize - 1);
    sNarrow = sNarrow.c_str();

    std::vector<char> out(size_t(ucControl >> 1) + 1);
    utilWideToMbsBounded(sWide.c_str(), out.data(), out.size(), false);
    utilWideToMbsBounded(sWide.c_str(), out.data(), out.size(), true);
    const char* pStatic = utilWideToMbsStatic(sWide.c_str());
    if (std::strlen(pStatic) > 1023)
        __builtin_trap();
    const wchar_t* pWide = utilCharToWideStrStatic(sNarrow.c_str());
    if (std::wcslen(pWide) > 1023)
        __builtin_trap();
    std::string sProcessed;
    CAlgo::MakeProcessedFileName(sWide.c_str(), "_MERGED", ".tiff", sProcessed);

    // A log directory below the scratch folder: the text may not climb out.
    if (sWide.find(L"..") == std::wstring::npos) {
        // The logger starts in the working directory: the scratch folder, for
        // its creation only (the fuzzer's own paths are relative).
        CLog* pLog = nullptr;
        {
            const std::filesystem::path back = std::filesystem::current_path();
            std::filesystem::current_path(ostxfuzz::ScratchDir());
            pLog = CLog::getInstance();
            std::filesystem::current_path(back);
        }
        if (pLog->setLogPath(sWide.c_str())) {
            pLog->m_eLogLevel = CLOG_TRACE;
            pLog->log(CLOG_ERROR, L"%ls|%s\n", sWide.c_str(), sNarrow.c_str());
            wchar_t aName[64];
            pLog->getLogFileName(aName, sizeof aName / sizeof *aName);
        }
        CLog::release();
        ostxfuzz::ClearScratch();
    }
    return 0;
}
