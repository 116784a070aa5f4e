// Writes a single-image, 16-bit grayscale, uncompressed TIFF whose header also
// carries the frame's binary metadata record (version 3) in front of the pixels.
// The file's byte order follows that of the pixel data, which is written unchanged.
#pragma once

#include <cstdint>

#include "algo/ImageFileIo.h"
#include <string>
#include <vector>

class CFrameMetaData;

enum TIFF_TAGTYPE : uint16_t {
    TAGTYPE_BYTE = 1,
    TAGTYPE_ASCII = 2,
    TAGTYPE_SHORT = 3,
    TAGTYPE_LONG = 4,
    TAGTYPE_RATIONAL = 5
};

struct _tiff_tag_t {
    uint16_t uiTag;
    TIFF_TAGTYPE eType;
    uint32_t uiCount;
    uint32_t uiValue;
};

// Caller data copied into a tag: uiCount values of the tag's type (a rational is
// two 32-bit values).
struct _tiff_type_data_t {
    const void* pData;
};

struct _tiff_tag_complete_t {
    uint16_t uiTag;
    TIFF_TAGTYPE eType;
    uint32_t uiCount;
    uint32_t uiValue;  // the value, or the data offset
    uint32_t uiDataCount;
    std::vector<uint32_t> auiData;  // SHORT, LONG and the two halves of RATIONAL values
    std::vector<uint8_t> aucData;   // other types
};

class CTiffMaker {
public:
    static constexpr uint32_t s_uiHeaderSize = 656;
    static constexpr uint32_t s_uiFirstDataOffset = 400;
    static constexpr uint32_t s_uiMaxTags = 31;

    CTiffMaker();
    virtual ~CTiffMaker();

    int32_t InitTags(uint32_t uiMetaSize);
    int32_t ClearTags();
    int32_t AddTag(const _tiff_tag_t& tag, const _tiff_type_data_t* pData, uint32_t uiCount);
    int32_t AssignTagData(_tiff_tag_complete_t* pTag, const _tiff_type_data_t* pData, uint32_t uiCount);
    _tiff_tag_complete_t* FindTag(uint16_t uiTag);
    int32_t SetTag(uint16_t uiTag, TIFF_TAGTYPE eType, uint32_t uiValue);
    int32_t SetBitsPerSample(uint32_t uiBits);
    int32_t SetImageDimensions(uint32_t uiWidth, uint32_t uiHeight);
    int32_t SetPixelSize(uint32_t uiXSize, uint32_t uiYSize);
    int32_t SetPageNumber(uint16_t uiPage);
    int32_t Binarize(uint8_t* pOut, uint32_t uiSize, bool bBigEndian);
    static void tiffUtilUint32ToBuf(uint32_t uiValue, uint8_t* pOut, uint32_t uiBytes, bool bBigEndian);

    // Header, directory and metadata record into buf; the offset of the pixels, or -1.
    int32_t WriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta, bool bBigEndian);
    int32_t CreateImageFile(const std::string& sPath, const uint16_t* pPixels, CFrameMetaData& meta);
    // The same for a plane that is produced while it is written, ullPiece pixels at a time.
    int32_t CreateImageFile(const std::string& sPath, const PlanePieces& pieces, uint64_t ullPiece,
                            CFrameMetaData& meta);

    uint32_t GetTagCount() const { return static_cast<uint32_t>(m_aTags.size()); }

private:
    int32_t DoWriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta, bool bBigEndian);
    int32_t DoCreateImageFile(const std::string& sPath, const PlanePieces& pieces, uint64_t ullPiece,
                              CFrameMetaData& meta);
    int32_t SetRational(uint16_t uiTag, uint32_t uiNumerator, uint32_t uiDenominator);

    std::vector<_tiff_tag_complete_t> m_aTags;  // ascending by tag number
    uint32_t m_uiNextDataOffset = s_uiFirstDataOffset;
};
