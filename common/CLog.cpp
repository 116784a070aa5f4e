#include "common/CLog.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "common/util.h"

std::atomic<CLog*> CLog::m_pInstance{nullptr};
std::mutex CLog::s_instanceLock;

namespace {

// Per level: the tag written into each line, and the text reported when a
// filtered log() call fails.
struct LevelText {
    const char* pTag;
    const wchar_t* pFailure;
};

// Serves as entry 0 of the table and as the answer for numbers outside it.
constexpr LevelText kUnknownLevel = {"UNKNO", L"CLog::log(): LOG_UNKNOWN Program Exception occurred."};
// Indexed by level number, so the order must follow CLOGLEVEL.
constexpr LevelText kLevelTexts[] = {
    kUnknownLevel,
    {"ERROR", L"CLog::log(): LOG_ERROR Program Exception occurred."},
    {"WARN ", L"CLog::log(): LOG_WARNING Program Exception occurred."},
    {"INFO ", L"CLog::log(): LOG_INFO Program Exception occurred."},
    {"REGRW", L"CLog::log(): LOG_REGRW Program Exception occurred."},
    {"DEBUG", L"CLog::log(): LOG_DEBUG Program Exception occurred."},
    {"TRACE", L"CLog::log(): LOG_TRACE Program Exception occurred."},
    {"FIBRE", L"CLog::log(): LOG_TRACE_FIBRE Program Exception occurred."},
};

// The table has eight entries, 0 to 7, so CLOG_ALGO_TRACE (8) falls outside and gets "UNKNO". A
// narrow message at level 4 gets the same tag.
const LevelText& DoLevelText(int32_t iLevel, bool bWide)
{
    // Level 4 exists for wide messages only.
    if (iLevel <= 0 || iLevel >= static_cast<int32_t>(std::size(kLevelTexts)) || (!bWide && iLevel == CLOG_REGRW))
        return kUnknownLevel;
    return kLevelTexts[iLevel];
}

// Room for the text of a line: the buffer less terminator and one spare,
// which is kept for the appended newline.
constexpr size_t kTextLimit = CLog::kLineSize - 2;

}  // namespace

CLog* CLog::getInstance()
{
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object, without taking the lock.
    CLog* pLog = m_pInstance.load(std::memory_order_acquire);
    if (pLog != nullptr)
        return pLog;
    std::lock_guard<std::mutex> guard(s_instanceLock);
    // Looked at again under the lock, because another thread may have created the logger since the
    // first load. The mutex gives the ordering, so relaxed is enough.
    pLog = m_pInstance.load(std::memory_order_relaxed);
    if (pLog == nullptr) {
        pLog = new CLog();
        m_pInstance.store(pLog, std::memory_order_release);
    }
    return pLog;
}

// Pointers obtained earlier from getInstance dangle after this. The next getInstance builds a new
// logger with its level off and the default directory.
void CLog::release()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    delete m_pInstance.exchange(nullptr);
}

// Sets up the directory and the file prefix but opens no file, so the path and header can still be
// set before the first line.
CLog::CLog()
{
    m_cNarrow[0] = '\0';
    m_wcLine[0] = L'\0';
    m_wcNewFileHeader[0] = L'\0';
    wcscpy(m_wcFilePrefix, L"Log");
    utilOSPathGet(m_wcLogDirectory, kPathSize);
    const wchar_t* pSub = L"/KROLogs";
    if (wcslen(m_wcLogDirectory) + wcslen(pSub) < kPathSize)
        wcscat(m_wcLogDirectory, pSub);
    makeLogDirectory();
}

CLog::~CLog()
{
    std::lock_guard<std::mutex> guard(m_lock);
    closeLogFile(L"(Shutting Down)");
}

// The text is joined on as it stands, so it has to bring its own separator, and repeated calls add
// up: "/a" and then "/b" end in "/a/b". A file already open stays where it is; the new directory
// counts from the next file on.
bool CLog::setLogPath(const wchar_t* pPath)
{
    if (pPath == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t uiHave = wcslen(m_wcLogDirectory);
    // One place is kept for the terminator, so the joined path has at most 4095 characters.
    if (uiHave + wcslen(pPath) >= kPathSize) {
        // A cut path would name a directory the caller never asked for.
        errno = ENAMETOOLONG;
        std::wstring sMessage = L"CLog::setLogPath(): the log path is too long, logging stays in ";
        sMessage += m_wcLogDirectory;
        utilOSShowError(sMessage.c_str());
        return false;
    }
    wcscpy(m_wcLogDirectory + uiHave, pPath);
    makeLogDirectory();
    return true;
}

void CLog::setNewFileHeader(const wchar_t* pHeader)
{
    if (pHeader == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // At most 1022 characters of the header are taken; with the newline and the terminator they
    // just fill the 1024 places.
    swprintf(m_wcNewFileHeader, kLineSize, L"%.*ls\n", static_cast<int>(kTextLimit), pHeader);
}

void CLog::flush()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pFile != nullptr && fflush(m_pFile) != 0)
        cutToWholeLines();
}

void CLog::getLogFileName(wchar_t* pBuffer, size_t uiSize)
{
    if (pBuffer == nullptr || uiSize == 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    pBuffer[0] = L'\0';
    // A name that does not fit with its terminator is not cut; the caller gets an empty string.
    if (m_pFile != nullptr && m_sFileName.size() < uiSize)
        wcscpy(pBuffer, m_sFileName.c_str());
}

void CLog::getLogPath(wchar_t* pBuffer, size_t uiSize)
{
    if (pBuffer == nullptr || uiSize == 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    pBuffer[0] = L'\0';
    if (wcslen(m_wcLogDirectory) < uiSize)
        wcscpy(pBuffer, m_wcLogDirectory);
}

// With threshold 3, levels 1 to 3 pass and 5 does not. Threshold 0 needs its own test, or a
// message at level 0 would pass.
bool CLog::passes(int32_t iLevel) const
{
    const int32_t iThreshold = m_eLogLevel.load(std::memory_order_relaxed);
    return iThreshold != 0 && iLevel <= iThreshold;
}

void CLog::log(CLOGLEVEL eLevel, const char* pFormat, ...)
{
    if (!passes(eLevel) || pFormat == nullptr)
        return;
    const LevelText& text = DoLevelText(eLevel, false);
    va_list args;
    va_start(args, pFormat);
    DoLog(text.pTag, pFormat, args, text.pFailure);
    va_end(args);
}

void CLog::log(CLOGLEVEL eLevel, const wchar_t* pFormat, ...)
{
    if (!passes(eLevel) || pFormat == nullptr)
        return;
    const LevelText& text = DoLevelText(eLevel, true);
    va_list args;
    va_start(args, pFormat);
    DoLog(text.pTag, pFormat, args, text.pFailure);
    va_end(args);
}

// These writers do not call passes, so their lines are written even while m_eLogLevel is CLOG_OFF.
#define OSTX_CLOG_FIXED(name, level, failure)                                                                          \
    void CLog::name(const wchar_t* pFormat, ...)                                                                       \
    {                                                                                                                  \
        if (pFormat == nullptr)                                                                                        \
            return;                                                                                                    \
        va_list args;                                                                                                  \
        va_start(args, pFormat);                                                                                       \
        DoLog(DoLevelText(level, true).pTag, pFormat, args, failure);                                                  \
        va_end(args);                                                                                                  \
    }
OSTX_CLOG_FIXED(logError, CLOG_ERROR, L"CLog::logError(char *): Program Exception occurred.")
OSTX_CLOG_FIXED(logWarning, CLOG_WARNING, L"CLog::logWarning(char *): Program Exception occurred.")
OSTX_CLOG_FIXED(logInfo, CLOG_INFO, L"CLog::logInfo(char *): Program Exception occurred.")
OSTX_CLOG_FIXED(logTrace, CLOG_TRACE, L"CLog::logTrace(char *): Program Exception occurred.")
OSTX_CLOG_FIXED(logTraceFibre, CLOG_TRACE_FIBRE, L"CLog::logTraceFibre(char *): Program Exception occurred.")
#undef OSTX_CLOG_FIXED

#define OSTX_CLOG_VFIXED(name, level, failure)                                                                         \
    void CLog::name(const wchar_t* pFormat, va_list args)                                                              \
    {                                                                                                                  \
        if (pFormat != nullptr)                                                                                        \
            DoLog(DoLevelText(level, true).pTag, pFormat, args, failure);                                              \
    }
OSTX_CLOG_VFIXED(vlogError, CLOG_ERROR, L"CLog::vlogError(char *): Program Exception occurred.")
OSTX_CLOG_VFIXED(vlogWarning, CLOG_WARNING, L"CLog::vlogWarning(char *): Program Exception occurred.")
OSTX_CLOG_VFIXED(vlogInfo, CLOG_INFO, L"CLog::vlogInfo(char *): Program Exception occurred.")
OSTX_CLOG_VFIXED(vlogDebug, CLOG_DEBUG, L"CLog::vlogDebug(char *): Program Exception occurred.")
OSTX_CLOG_VFIXED(vlogTrace, CLOG_TRACE, L"CLog::vlogTrace(char *): Program Exception occurred.")
OSTX_CLOG_VFIXED(vlogTraceFibre, CLOG_TRACE_FIBRE, L"CLog::vlogTraceFibre(char *): Program Exception occurred.")
#undef OSTX_CLOG_VFIXED

// Formatting, writing and even taking the lock may fail; nothing of that
// reaches the caller, who only wanted a line written.
void CLog::DoLog(const char* pTag, const char* pFormat, va_list args, const wchar_t* pFailure)
{
    try {
        std::lock_guard<std::mutex> guard(m_lock);
        // An empty format leaves no trace, not even a header or a new file.
        if (*pFormat != '\0')
            logData(pTag, pFormat, args);
    } catch (...) {
        utilOSShowError(pFailure);
    }
}

void CLog::DoLog(const char* pTag, const wchar_t* pFormat, va_list args, const wchar_t* pFailure)
{
    try {
        std::lock_guard<std::mutex> guard(m_lock);
        if (*pFormat != L'\0')
            logData(pTag, pFormat, args);
    } catch (...) {
        utilOSShowError(pFailure);
    }
}

size_t CLog::logData(const char* pTag, const char* pFormat, va_list args)
{
    if (!prepareFile())
        return 0;
    size_t uiWritten = writeHeader(pTag);
    memset(m_cNarrow, 0, kLineSize);
    vsnprintf(m_cNarrow, kTextLimit + 1, pFormat, args);
    uiWritten += writeMessage(strlen(m_cNarrow));
    if (ferror(m_pFile))
        cutToWholeLines();
    return uiWritten;
}

size_t CLog::logData(const char* pTag, const wchar_t* pFormat, va_list args)
{
    if (!prepareFile())
        return 0;
    size_t uiWritten = writeHeader(pTag);
    // vswprintf leaves a cut text unterminated, and a failed conversion
    // part-written: start from a cleared buffer and terminate at the limit.
    wmemset(m_wcLine, 0, kLineSize);
    vswprintf(m_wcLine, kTextLimit + 1, pFormat, args);
    m_wcLine[kTextLimit] = L'\0';
    const int64_t iBytes = utilWideToMbsBounded(m_wcLine, m_cNarrow, kTextLimit + 1, true);
    uiWritten += writeMessage(static_cast<size_t>(iBytes));
    if (ferror(m_pFile))
        cutToWholeLines();
    return uiWritten;
}

bool CLog::prepareFile()
{
    if (m_pFile != nullptr && ferror(m_pFile))
        cutToWholeLines();
    if (m_pFile == nullptr) {
        openNewFile();
    } else if (logFileTooLarge()) {
        closeLogFile(L"(File Too Large)");
        openNewFile();
    }
    return m_pFile != nullptr;
}

// Builds the start of a line, for example a date followed by "09:07:02.045, WARN , ". No newline
// is added, so the message continues on the same line.
size_t CLog::writeHeader(const char* pTag)
{
    uint32_t y, mo, d, h, mi, s, ms;
    utilOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, &ms);
    int iLength =
        snprintf(m_cNarrow, kTextLimit + 1, "%04u/%02u/%02u %02u:%02u:%02u.%03u, %s, ", y, mo, d, h, mi, s, ms, pTag);
    return DoWrite(m_cNarrow, static_cast<size_t>(iLength));
}

// Writes the message held in the narrow buffer, ending it with a newline.
size_t CLog::writeMessage(size_t uiLength)
{
    // The test for zero comes first because uiLength - 1 would wrap around. An empty text becomes
    // a bare newline.
    if (uiLength == 0 || m_cNarrow[uiLength - 1] != '\n')
        m_cNarrow[uiLength++] = '\n';
    return DoWrite(m_cNarrow, uiLength);
}

// Lines and file headers go through here so that m_uiFileSize keeps up with the file. It counts
// the bytes fwrite accepted, not those asked for.
size_t CLog::DoWrite(const char* pBytes, size_t uiLength)
{
    const size_t uiWritten = fwrite(pBytes, 1, uiLength, m_pFile);
    m_uiFileSize += uiWritten;
    return uiWritten;
}

bool CLog::logFileTooLarge()
{
    // Lines are only ever appended, so the bytes written are the file's size
    // (asking the stream would cost a system call per line).
    return m_pFile != nullptr && m_uiFileSize > kMaxFileSize;
}

void CLog::openNewFile()
{
    closeLogFile(nullptr);
    // Never truncate an existing file: another process (or this one, within
    // the same millisecond) may be writing it. Take the next millisecond.
    constexpr int kAttempts = 100;
    // Only a name that is already taken leads to another round. The pause comes before each retry,
    // so the first attempt costs no delay.
    for (int iAttempt = 0; m_pFile == nullptr && iAttempt < kAttempts; ++iAttempt) {
        if (iAttempt > 0)
            utilSleep(1);
        uint32_t y, mo, d, h, mi, s, ms;
        utilOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, &ms);
        wchar_t wcStamp[64];
        swprintf(wcStamp, 64, L"_%04u%02u%02u_%02u.%02u.%02u.%03u.txt", y, mo, d, h, mi, s, ms);
        m_sFileName = m_wcLogDirectory;
        m_sFileName += L'/';
        m_sFileName += m_wcFilePrefix;
        m_sFileName += wcStamp;
        // MB_LEN_MAX is the most bytes one wide character can need, so the converted name fits
        // with its terminator.
        std::string sName(m_sFileName.size() * MB_LEN_MAX + 1, '\0');
        if (utilWideToMbsBounded(m_sFileName.c_str(), sName.data(), sName.size(), false) < 0)
            break;
        // The x mode makes fopen fail with EEXIST when the file exists.
        m_pFile = fopen(sName.c_str(), "w+bx");
        // Other errors, such as a missing directory, would not go away with a new time stamp, so
        // the tries end here.
        if (m_pFile == nullptr && errno != EEXIST)
            break;
    }
    if (m_pFile == nullptr) {
        std::wstring sMessage = L"An error occurred while trying to open the log file ";
        sMessage += m_sFileName;
        sMessage += L".\nExecution will continue without logging.";
        utilOSShowError(sMessage.c_str());
        return;
    }
    // Set to zero before the header is written, because DoWrite adds the header's bytes to the
    // count.
    m_uiFileSize = 0;
    if (m_wcNewFileHeader[0] != L'\0') {
        // Using m_cNarrow is possible here because prepareFile runs before writeHeader fills it.
        int64_t iBytes = utilWideToMbsBounded(m_wcNewFileHeader, m_cNarrow, kLineSize, true);
        DoWrite(m_cNarrow, static_cast<size_t>(iBytes));
    }
}

void CLog::closeLogFile(const wchar_t* pReason)
{
    if (m_pFile == nullptr)
        return;
    uint32_t y, mo, d, h, mi, s, ms;
    utilOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, &ms);
    if (pReason != nullptr)
        snprintf(m_cNarrow, kLineSize, "\n\nFile Closed %ls at %04u/%02u/%02u %02u:%02u:%02u.%03u\n", pReason, y, mo, d,
                 h, mi, s, ms);
    else
        snprintf(m_cNarrow, kLineSize, "\n\nFile Closed at %04u/%02u/%02u %02u:%02u:%02u.%03u\n", y, mo, d, h, mi, s,
                 ms);
    fputs(m_cNarrow, m_pFile);
    if (fflush(m_pFile) != 0 || ferror(m_pFile))
        cutToWholeLines();
    fclose(m_pFile);
    m_pFile = nullptr;
}

void CLog::cutToWholeLines()
{
    __fpurge(m_pFile);  // what the disk refused is lost either way
    clearerr(m_pFile);
    const int iFd = fileno(m_pFile);
    struct stat st {};
    off_t llEnd = fstat(iFd, &st) == 0 ? st.st_size : 0;
    off_t llCut = 0;
    char cTail[kLineSize];
    while (llEnd > 0 && llCut == 0) {
        const off_t llFrom = llEnd > off_t(sizeof cTail) ? llEnd - off_t(sizeof cTail) : 0;
        const ssize_t iRead = pread(iFd, cTail, size_t(llEnd - llFrom), llFrom);
        if (iRead <= 0)
            break;
        if (const void* pNewline = memrchr(cTail, '\n', size_t(iRead)))
            llCut = llFrom + (static_cast<const char*>(pNewline) - cTail) + 1;
        llEnd = llFrom;
    }
    if (ftruncate(iFd, llCut) == 0)
        m_uiFileSize = uint64_t(llCut);
    fseek(m_pFile, 0, SEEK_END);
}

// Both callers ignore the result; a directory that could not be made shows up when openNewFile
// fails to create a file in it.
int32_t CLog::makeLogDirectory()
{
    return utilOSMakeDirectory(m_wcLogDirectory);
}
