// OS, time, byte-order and string helpers shared by both libraries.
//
// Camera data is big-endian unless a little-endian flag says otherwise.
// Helpers that return a text in a buffer of their own keep one buffer per
// thread; the text stays valid until the same thread calls the helper again.
// Paths that do not fit a helper's buffer are refused, never truncated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- Time ---------------------------------------------------------------

// Milliseconds of the monotonic clock; also stored through pMs when not null.
uint64_t utilTimeGetMS(uint64_t* pMs = nullptr);
// now - start, less one when now < start (unsigned wrap-around).
uint64_t utilTimeDiff(uint64_t uiStart, uint64_t uiNow);
void utilSleep(uint32_t uiMilliseconds);
// Local time of the real-time clock; null pointers are skipped.
void utilOSGetLocalTime(uint32_t* pYear, uint32_t* pMonth, uint32_t* pDay, uint32_t* pHour, uint32_t* pMinute,
                        uint32_t* pSecond, uint32_t* pMillisecond);
// "YYYY-MM-DDThh:mm:ss.mmm" in at most uiSize - 1 characters.
void utilOSGetLocalTimeString(char* pBuffer, uint32_t uiSize);

// ---- Byte order ---------------------------------------------------------

uint32_t utilBufToUint32(const uint8_t* pBuf, bool bLittleEndian);
uint16_t utilBufToUint16(const uint8_t* pBuf, bool bLittleEndian);
int16_t utilBufToInt16(const uint8_t* pBuf, bool bLittleEndian);
// Low min(n * 8, 32) bits of uiValue, most significant first, into n bytes.
void utilUint32ToBuf(uint32_t uiValue, uint8_t* pBuf, uint32_t uiCount);
// Two bytes of packed BCD as 0..9999; uiLength is not used.
uint32_t utilBufBCDToUint32(const uint8_t* pBuf, uint32_t uiLength);
// uiValue as packed BCD in n bytes, least significant digits last.
void utilUint32ToBufBCD(uint32_t uiValue, uint8_t* pBuf, uint32_t uiCount);

// ---- Files and directories ----------------------------------------------

// fopen of a wide path (at most 4095 bytes) and mode (at most 31 bytes).
FILE* utilOSWideFileOpen(const wchar_t* pPath, const wchar_t* pMode);
// Byte copy; 0, or -1 on a null argument, an open, read or write failure.
int32_t utilOSWideCopyFile(const wchar_t* pSource, const wchar_t* pDestination);
// Working directory followed by "/" in at most uiSize characters; empty on failure.
void utilOSPathGet(wchar_t* pBuffer, uint32_t uiSize);
// Creates the directory and every missing parent (mode 0775).
int32_t utilOSMakeDirectory(const wchar_t* pPath);
bool utilOSDirectoryExists(const std::wstring& sPath);
// statvfs of the path; outputs unchanged unless the result is 0.
int32_t utilOSGetDiskAvailableSpace(const std::wstring& sPath, uint64_t& uiAvailable, uint64_t& uiTotal);

// ---- Strings ------------------------------------------------------------

// Conversions between wide text and the current multibyte encoding.
// Results of the Static forms hold at most 1023 characters / bytes.
const wchar_t* utilCharToWideStrStatic(const char* pText);
const char* utilWideToMbsStatic(const wchar_t* pText);
void utilW2S(const std::wstring& sIn, std::string& sOut);

// Converts pText into pOut (capacity uiOutSize bytes, always terminated).
// Returns the bytes written, or -1 when the text does not fit or holds a
// character the encoding cannot represent (for paths, which must not be
// altered). With bLossy the text is cut at a character boundary instead and
// unrepresentable characters become '?' (for log lines).
int64_t utilWideToMbsBounded(const wchar_t* pText, char* pOut, size_t uiOutSize, bool bLossy);

// Writes the message (as data, never as a format), ":", then the current
// errno and its text to standard error.
void utilOSShowError(const wchar_t* pMessage);
