#include "common/util.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace {

// Per-thread working buffers: several threads (API callers, logger callers,
// stream writers) use these helpers at once.
constexpr size_t kLineBufSize = 4096;
constexpr size_t kModeBufSize = 32;
constexpr size_t kStaticTextSize = 1024;

// Shared by the path helpers and the file copy, so a pointer into it holds only until the next of
// these calls on this thread.
thread_local char s_cLineBuf[kLineBufSize];
thread_local char s_cModeBuf[kModeBufSize];
thread_local wchar_t s_utilWideCharBuf[kStaticTextSize];
thread_local char s_utilMbsCharBuf[kStaticTextSize];

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* pFile) const { fclose(pFile); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A path converted into the thread's line buffer, or null when it does not fit.
const char* DoPathToLineBuf(const wchar_t* pPath, size_t uiLimit = kLineBufSize)
{
    // A character the encoding cannot represent fails here as well, and is then also reported as
    // ENAMETOOLONG.
    if (pPath == nullptr || utilWideToMbsBounded(pPath, s_cLineBuf, uiLimit, false) < 0) {
        errno = (pPath == nullptr) ? EINVAL : ENAMETOOLONG;
        return nullptr;
    }
    return s_cLineBuf;
}

// Goes by length and not by a terminator, so a null character inside the text is kept as a byte of
// the result.
std::string DoWideToMbs(const wchar_t* pText, size_t uiLength)
{
    std::string sOut;
    sOut.reserve(uiLength);
    mbstate_t state{};
    char cBytes[MB_LEN_MAX];
    for (size_t i = 0; i < uiLength; ++i) {
        size_t uiBytes = wcrtomb(cBytes, pText[i], &state);
        if (uiBytes == static_cast<size_t>(-1)) {
            // The conversion state is unspecified after an error; a fresh one lets the next
            // character convert normally.
            state = mbstate_t{};
            sOut.push_back('?');
        } else {
            sOut.append(cBytes, uiBytes);
        }
    }
    return sOut;
}

// Creates one level: 0 when it exists as a directory afterwards, else -1 with errno.
int32_t DoMakeOneLevel(const char* pPath)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as a directory.
    if (stat(pPath, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        errno = ENOTDIR;
        return -1;
    }
    // EEXIST is accepted because another thread or process may create the level between stat and
    // mkdir.
    if (mkdir(pPath, 0775) == 0 || errno == EEXIST)
        return 0;
    return -1;
}

}  // namespace

uint64_t utilTimeGetMS(uint64_t* pMs)
{
    timespec ts{};
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings stay usable; a single value is no time of day.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t uiMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    if (pMs != nullptr)
        *pMs = uiMs;
    return uiMs;
}

uint64_t utilTimeDiff(uint64_t uiStart, uint64_t uiNow)
{
    return uiNow - uiStart - (uiNow < uiStart ? 1u : 0u);
}

void utilSleep(uint32_t uiMilliseconds)
{
    timespec ts{static_cast<time_t>(uiMilliseconds / 1000u), static_cast<long>(uiMilliseconds % 1000u) * 1000000L};
    // nanosleep stores the unslept rest back into ts, so a sleep interrupted by a signal goes on
    // with what is left instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void utilOSGetLocalTime(uint32_t* pYear, uint32_t* pMonth, uint32_t* pDay, uint32_t* pHour, uint32_t* pMinute,
                        uint32_t* pSecond, uint32_t* pMillisecond)
{
    timespec ts{};
    // Seconds and milliseconds come from this one reading, so they always belong to the same
    // instant.
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local {};
    localtime_r(&ts.tv_sec, &local);
    // struct tm counts years from 1900 and months from 0; the table corrects both.
    const struct {
        uint32_t* p;
        uint32_t v;
    } fields[] = {
        {pYear, static_cast<uint32_t>(local.tm_year + 1900)},
        {pMonth, static_cast<uint32_t>(local.tm_mon + 1)},
        {pDay, static_cast<uint32_t>(local.tm_mday)},
        {pHour, static_cast<uint32_t>(local.tm_hour)},
        {pMinute, static_cast<uint32_t>(local.tm_min)},
        {pSecond, static_cast<uint32_t>(local.tm_sec)},
        {pMillisecond, static_cast<uint32_t>(ts.tv_nsec / 1000000L)},
    };
    for (const auto& f : fields)
        if (f.p != nullptr)
            *f.p = f.v;
}

void utilOSGetLocalTimeString(char* pBuffer, uint32_t uiSize)
{
    if (pBuffer == nullptr || uiSize == 0)
        return;
    memset(pBuffer, 0, uiSize);
    uint32_t y, mo, d, h, mi, s, ms;
    utilOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, &ms);
    // The full text takes 23 characters and a terminator; a smaller buffer gets it cut but still
    // terminated.
    snprintf(pBuffer, uiSize, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", y, mo, d, h, mi, s, ms);
}

uint32_t utilBufToUint32(const uint8_t* pBuf, bool bLittleEndian)
{
    if (pBuf == nullptr)
        return 0;
    // The casts come before the shifts so that a high byte never moves into the sign bit of an
    // int. Bytes 01 02 03 04 give 0x04030201 here and 0x01020304 below.
    if (bLittleEndian)
        return uint32_t(pBuf[0]) | uint32_t(pBuf[1]) << 8 | uint32_t(pBuf[2]) << 16 | uint32_t(pBuf[3]) << 24;
    return uint32_t(pBuf[0]) << 24 | uint32_t(pBuf[1]) << 16 | uint32_t(pBuf[2]) << 8 | uint32_t(pBuf[3]);
}

uint16_t utilBufToUint16(const uint8_t* pBuf, bool bLittleEndian)
{
    if (pBuf == nullptr)
        return 0;
    return bLittleEndian ? uint16_t(pBuf[0] | pBuf[1] << 8) : uint16_t(pBuf[0] << 8 | pBuf[1]);
}

int16_t utilBufToInt16(const uint8_t* pBuf, bool bLittleEndian)
{
    // Reads the same 16 bits as two's complement: big-endian FF FE is 65534 unsigned and -2 here.
    return static_cast<int16_t>(utilBufToUint16(pBuf, bLittleEndian));
}

void utilUint32ToBuf(uint32_t uiValue, uint8_t* pBuf, uint32_t uiCount)
{
    if (pBuf == nullptr)
        return;
    // A count above 4 writes four bytes and leaves the rest of the buffer alone. For 0x123456 and
    // a count of 2, the shifts are 8 and 0, which store 0x34 and 0x56.
    const uint32_t n = uiCount < 4 ? uiCount : 4;
    for (uint32_t i = 0; i < n; ++i)
        pBuf[i] = static_cast<uint8_t>(uiValue >> (8 * (n - 1 - i)));
}

uint32_t utilBufBCDToUint32(const uint8_t* pBuf, uint32_t /*uiLength*/)
{
    if (pBuf == nullptr)
        return 0;
    // Each half byte is one decimal digit: 0x12 0x34 gives 1234.
    return (pBuf[0] >> 4) * 1000u + (pBuf[0] & 0xFu) * 100u + (pBuf[1] >> 4) * 10u + (pBuf[1] & 0xFu);
}

void utilUint32ToBufBCD(uint32_t uiValue, uint8_t* pBuf, uint32_t uiCount)
{
    if (pBuf == nullptr)
        return;
    // Works from the last byte back, two digits at a time: 1234 in three bytes stores 0x34, 0x12
    // and then 0x00. Digits that do not fit are dropped.
    for (uint32_t i = uiCount; i-- > 0;) {
        pBuf[i] = static_cast<uint8_t>(((uiValue / 10u) % 10u) << 4 | (uiValue % 10u));
        uiValue /= 100u;
    }
}

FILE* utilOSWideFileOpen(const wchar_t* pPath, const wchar_t* pMode)
{
    // The mode has its own buffer because fopen needs mode and path at the same time.
    if (pMode == nullptr || utilWideToMbsBounded(pMode, s_cModeBuf, kModeBufSize, false) < 0)
        return nullptr;
    const char* pName = DoPathToLineBuf(pPath);
    return pName != nullptr ? fopen(pName, s_cModeBuf) : nullptr;
}

int32_t utilOSWideCopyFile(const wchar_t* pSource, const wchar_t* pDestination)
{
    if (pSource == nullptr || pDestination == nullptr)
        return -1;
    FilePtr in(utilOSWideFileOpen(pSource, L"rb"));
    if (!in)
        return -1;
    FilePtr out(utilOSWideFileOpen(pDestination, L"wb"));
    if (!out)
        return -1;
    // The line buffer held the destination name; it is free for the data now.
    const std::string sDestination = s_cLineBuf;
    bool bCopied = true;
    size_t uiRead;
    while (bCopied && (uiRead = fread(s_cLineBuf, 1, kLineBufSize, in.get())) > 0)
        bCopied = fwrite(s_cLineBuf, 1, uiRead, out.get()) == uiRead;
    bCopied = bCopied && !ferror(in.get());
    struct stat st {};
    const bool bRegular = fstat(fileno(out.get()), &st) == 0 && S_ISREG(st.st_mode);
    if (fclose(out.release()) == 0 && bCopied)
        return 0;
    // A copy cut short (a full disk, a failed read) must not pass for the
    // file; only a regular file is removed (never a device the name gave).
    if (bRegular)
        unlink(sDestination.c_str());
    return -1;
}

void utilOSPathGet(wchar_t* pBuffer, uint32_t uiSize)
{
    if (pBuffer == nullptr || uiSize == 0)
        return;
    wmemset(pBuffer, 0, uiSize);
    char cCwd[PATH_MAX];
    if (getcwd(cCwd, sizeof cCwd) == nullptr)
        return;
    // A working directory that does not fit leaves the buffer empty rather
    // than naming some other directory.
    mbstate_t state{};
    const char* pSrc = cCwd;
    size_t uiLen = mbsrtowcs(nullptr, &pSrc, 0, &state);
    // Two more characters are needed for the slash and the terminator: a length of 9 needs a
    // uiSize of at least 11.
    if (uiLen == static_cast<size_t>(-1) || uiLen + 2 > uiSize)
        return;
    pSrc = cCwd;
    state = mbstate_t{};
    mbsrtowcs(pBuffer, &pSrc, uiLen + 1, &state);
    pBuffer[uiLen] = L'/';
    pBuffer[uiLen + 1] = L'\0';
}

int32_t utilOSMakeDirectory(const wchar_t* pPath)
{
    if (DoPathToLineBuf(pPath, kLineBufSize) == nullptr)
        return -1;
    char* pLine = s_cLineBuf;
    // Cuts the path at each slash in turn so that parents are made before children: "/a/b/c" makes
    // "/a" and "/a/b" here and the whole path in the last call. The search starts at the second
    // character, so a leading slash is not taken for a level.
    for (char* pSlash = strchr(pLine + 1, '/'); pSlash != nullptr; pSlash = strchr(pSlash + 1, '/')) {
        if (pSlash[-1] == '/')
            continue;  // a doubled "//" names the same level again
        *pSlash = '\0';
        int32_t iResult = DoMakeOneLevel(pLine);
        *pSlash = '/';
        if (iResult != 0)
            return iResult;
    }
    return DoMakeOneLevel(pLine);
}

bool utilOSDirectoryExists(const std::wstring& sPath)
{
    struct stat st;
    const char* pName = DoPathToLineBuf(sPath.c_str());
    return pName != nullptr && stat(pName, &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t utilOSGetDiskAvailableSpace(const std::wstring& sPath, uint64_t& uiAvailable, uint64_t& uiTotal)
{
    const char* pName = DoPathToLineBuf(sPath.c_str());
    if (pName == nullptr)
        return -1;
    struct statvfs vfs;
    int iResult = statvfs(pName, &vfs);
    // f_bavail counts the blocks open to unprivileged users, so the available figure can be lower
    // than all free space.
    if (iResult == 0) {
        // Both block counts are in units of the fragment size; f_bsize is
        // only the preferred I/O size and can be far larger.
        uiAvailable = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        uiTotal = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    }
    return iResult;
}

const wchar_t* utilCharToWideStrStatic(const char* pText)
{
    // Clearing the whole buffer also terminates the result, as the loop never writes the last
    // element.
    wmemset(s_utilWideCharBuf, 0, kStaticTextSize);
    if (pText == nullptr)
        return s_utilWideCharBuf;
    mbstate_t state{};
    size_t uiOut = 0;
    const char* pEnd = pText + strlen(pText);
    while (pText < pEnd && uiOut < kStaticTextSize - 1) {
        wchar_t wc;
        size_t uiUsed = mbrtowc(&wc, pText, static_cast<size_t>(pEnd - pText), &state);
        // Covers an invalid sequence and one cut off by the end of the text; each yields one '?'
        // and moves on a single byte.
        if (uiUsed == static_cast<size_t>(-1) || uiUsed == static_cast<size_t>(-2)) {
            state = mbstate_t{};
            wc = L'?';
            uiUsed = 1;
        }
        s_utilWideCharBuf[uiOut++] = wc;
        pText += uiUsed;
    }
    return s_utilWideCharBuf;
}

const char* utilWideToMbsStatic(const wchar_t* pText)
{
    utilWideToMbsBounded(pText, s_utilMbsCharBuf, kStaticTextSize, true);
    return s_utilMbsCharBuf;
}

void utilW2S(const std::wstring& sIn, std::string& sOut)
{
    sOut = DoWideToMbs(sIn.data(), sIn.size());
}

int64_t utilWideToMbsBounded(const wchar_t* pText, char* pOut, size_t uiOutSize, bool bLossy)
{
    if (pOut == nullptr || uiOutSize == 0)
        return -1;
    pOut[0] = '\0';
    if (pText == nullptr)
        return 0;
    mbstate_t state{};
    char cBytes[MB_LEN_MAX];
    size_t uiUsed = 0;
    for (; *pText != L'\0'; ++pText) {
        size_t uiBytes = wcrtomb(cBytes, *pText, &state);
        if (uiBytes == static_cast<size_t>(-1)) {
            if (!bLossy) {
                pOut[0] = '\0';
                return -1;
            }
            state = mbstate_t{};
            cBytes[0] = '?';
            uiBytes = 1;
        }
        // One byte stays reserved for the terminator. With a capacity of 8 and 6 bytes used, a
        // two-byte character no longer fits: the lossy form stops before it, the strict form
        // empties the output and fails.
        if (uiUsed + uiBytes > uiOutSize - 1) {
            if (!bLossy) {
                pOut[0] = '\0';
                return -1;
            }
            break;
        }
        memcpy(pOut + uiUsed, cBytes, uiBytes);
        uiUsed += uiBytes;
    }
    pOut[uiUsed] = '\0';
    return static_cast<int64_t>(uiUsed);
}

void utilOSShowError(const wchar_t* pMessage)
{
    // Saved first, since the writes below may change errno.
    const int iError = errno;
    if (pMessage != nullptr) {
        // Converted piecewise without allocating: this also reports failures
        // that happen while memory is short.
        char cChunk[256];
        mbstate_t state{};
        size_t uiUsed = 0;
        for (; *pMessage != L'\0'; ++pMessage) {
            // Flushed while the largest possible character still fits, because wcrtomb writes
            // straight into the chunk.
            if (uiUsed + MB_LEN_MAX >= sizeof cChunk) {
                fwrite(cChunk, 1, uiUsed, stderr);
                uiUsed = 0;
            }
            size_t uiBytes = wcrtomb(cChunk + uiUsed, *pMessage, &state);
            if (uiBytes == static_cast<size_t>(-1)) {
                state = mbstate_t{};
                cChunk[uiUsed] = '?';
                uiBytes = 1;
            }
            uiUsed += uiBytes;
        }
        fwrite(cChunk, 1, uiUsed, stderr);
        fputc(':', stderr);
    }
    char cText[256];
    // This strerror_r returns the text, which need not lie in cText, so the return value is what
    // gets printed.
    fprintf(stderr, " error %d: %s\n", iError, strerror_r(iError, cText, sizeof cText));
    fflush(stderr);
}
