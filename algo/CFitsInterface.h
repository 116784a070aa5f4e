// Writes a 16-bit image with its frame metadata as a FITS primary image: a fixed
// 5760-byte header of 80-character cards carrying the metadata as keywords, then
// the pixels as big-endian signed values offset by 32768 (BZERO), padded to the
// 2880-byte FITS block.
#pragma once

#include <cstdint>
#include <string>

#include "algo/ImageFileIo.h"

class CFrameMetaData;
class CLog;

class CFitsInterface {
public:
    static constexpr uint32_t s_uiHeaderSize = 5760;
    static constexpr uint32_t s_uiBlockSize = 2880;
    static constexpr uint32_t s_uiCardSize = 80;

    // Value type codes of the card writers.
    enum ECardType : int32_t { TYPE_LOGICAL = 14, TYPE_STRING = 16, TYPE_UINT = 30, TYPE_INT = 31, TYPE_FLOAT = 42 };

    CFitsInterface();
    ~CFitsInterface();
    CFitsInterface(const CFitsInterface&) = delete;
    CFitsInterface& operator=(const CFitsInterface&) = delete;

    static bool IsSupportIncluded() { return true; }
    static void ExtraBytes(uint64_t ullPixels, uint32_t uiBitsPerPixel, uint32_t& uiHeaderSize, uint32_t& uiPadding);

    int32_t CreateImageFile(const std::string& sPath, const uint16_t* pPixels, CFrameMetaData& meta);
    // The same for a plane produced while it is written, s_ullChunkPixels at a time.
    int32_t CreateImageFile(const std::string& sPath, const PlanePieces& pieces, CFrameMetaData& meta);
    static constexpr uint64_t s_ullChunkPixels = 32 * 1024;
    int32_t CreateImageBuffer(uint16_t* pBuf, uint32_t uiHeaderSize, uint32_t uiPixelCount, CFrameMetaData& meta,
                              bool bPixelsBigEndian);
    int32_t DoWriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta);

    void AllocateImageCopy(uint64_t ullPixels, uint32_t uiHeaderSize);
    void FreeAll();

    // Card writers: one card at the current offset, -1 when it does not fit.
    int32_t RecWriteKeyLogical(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, bool bValue, const char* pszComment);
    int32_t RecWriteKeyString(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, const char* pszValue,
                              const char* pszComment);
    int32_t RecWriteKeyInt(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, int32_t iValue, const char* pszComment);
    int32_t RecWriteKeyUint(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, uint32_t uiValue,
                            const char* pszComment);
    int32_t RecWriteKeyFloat(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, double dblValue,
                             const char* pszComment);
    int32_t RecWriteNextKey(uint8_t* pBuf, uint32_t uiSize, int32_t iType, const char* pszKey, const void* pValue,
                            const char* pszComment);
    // COMMENT cards, 70 characters each.
    int32_t RecWriteNextKey(uint8_t* pBuf, uint32_t uiSize, const char* pszText);
    void LogFitsError(const char*, const char*, int) {}

private:
    int32_t WriteCard(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, const char* pszValue, bool bFixed,
                      const char* pszComment);

    CLog* m_pLog;
    uint8_t* m_pImageCopy = nullptr;
    uint64_t m_ullImageCopySize = 0;
    char m_szScratch[128] = {};
    char m_szValue[128] = {};
    uint32_t m_uiCardOffset = 0;
};
