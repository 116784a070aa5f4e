#include "algo/CTiffMaker.h"

#include "algo/CFrameMetaData.h"
#include "algo/ImageFileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Numbers assigned by the TIFF standard, which also wants directory entries sorted by them.
constexpr uint16_t TAG_NEW_SUBFILE_TYPE = 254;
constexpr uint16_t TAG_IMAGE_WIDTH = 256;
constexpr uint16_t TAG_IMAGE_LENGTH = 257;
constexpr uint16_t TAG_BITS_PER_SAMPLE = 258;
constexpr uint16_t TAG_COMPRESSION = 259;
constexpr uint16_t TAG_PHOTOMETRIC = 262;
constexpr uint16_t TAG_STRIP_OFFSETS = 273;
constexpr uint16_t TAG_SAMPLES_PER_PIXEL = 277;
constexpr uint16_t TAG_ROWS_PER_STRIP = 278;
constexpr uint16_t TAG_STRIP_BYTE_COUNTS = 279;
constexpr uint16_t TAG_X_RESOLUTION = 282;
constexpr uint16_t TAG_Y_RESOLUTION = 283;
constexpr uint16_t TAG_RESOLUTION_UNIT = 296;
constexpr uint16_t TAG_PAGE_NUMBER = 297;

constexpr uint32_t s_uiPixelsPerCmScale = 100000;  // pixel sizes are tenths of a micrometre

uint32_t ValueBytes(TIFF_TAGTYPE eType)
{
    switch (eType) {
    case TAGTYPE_SHORT: return 2;
    case TAGTYPE_LONG: return 4;
    case TAGTYPE_RATIONAL: return 8;
    default: return 1;
    }
}

// Writes both blocks completely, since writev may accept fewer bytes than offered. An interrupted
// call is repeated; a return of 0 counts as failure, as looping on it might never end.
bool WriteAll(int iFd, const uint8_t* pHeader, uint64_t ullHeader, const uint8_t* pPixels, uint64_t ullPixels)
{
    iovec aIov[2] = {{const_cast<uint8_t*>(pHeader), ullHeader}, {const_cast<uint8_t*>(pPixels), ullPixels}};
    int iFirst = 0;
    while (iFirst < 2) {
        const ssize_t iWritten = writev(iFd, aIov + iFirst, 2 - iFirst);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return false;
        uint64_t ull = static_cast<uint64_t>(iWritten);
        // Skips finished blocks and moves into a partly written one. With a 100-byte header and
        // 1000 pixel bytes, a return of 300 completes the header, leaves 200, and the next call
        // starts at pixel byte 200 with 800 to go.
        while (iFirst < 2 && ull >= aIov[iFirst].iov_len) {
            ull -= aIov[iFirst].iov_len;
            ++iFirst;
        }
        if (iFirst < 2) {
            aIov[iFirst].iov_base = static_cast<uint8_t*>(aIov[iFirst].iov_base) + ull;
            aIov[iFirst].iov_len -= ull;
        }
    }
    return true;
}

}  // namespace

CTiffMaker::CTiffMaker()
{
    InitTags(0);
}

CTiffMaker::~CTiffMaker()
{
    ClearTags();
}

int32_t CTiffMaker::ClearTags()
{
    m_aTags.clear();
    m_uiNextDataOffset = s_uiFirstDataOffset;
    return 0;
}

int32_t CTiffMaker::InitTags(uint32_t uiMetaSize)
{
    ClearTags();
    // The smallest tag comes first; AddTag keeps the list ascending behind it.
    m_aTags.push_back({TAG_NEW_SUBFILE_TYPE, TAGTYPE_LONG, 1, 0, 0, {}, {}});
    SetTag(TAG_BITS_PER_SAMPLE, TAGTYPE_SHORT, 16);
    SetTag(TAG_COMPRESSION, TAGTYPE_SHORT, 1);
    SetTag(TAG_PHOTOMETRIC, TAGTYPE_SHORT, 1);
    SetTag(TAG_SAMPLES_PER_PIXEL, TAGTYPE_SHORT, 1);
    // The strip starts behind header and metadata, so uiMetaSize must equal the size of the record
    // that is really written there.
    SetTag(TAG_STRIP_OFFSETS, TAGTYPE_LONG, uiMetaSize + s_uiHeaderSize);
    return 0;
}

int32_t CTiffMaker::AddTag(const _tiff_tag_t& tag, const _tiff_type_data_t* pData, uint32_t uiCount)
{
    if (m_aTags.size() >= s_uiMaxTags)
        return -1;
    _tiff_tag_complete_t entry{tag.uiTag, tag.eType, tag.uiCount, tag.uiValue, 0, {}, {}};
    if (AssignTagData(&entry, pData, uiCount) != 0)
        return -1;
    // The search starts behind the first entry, which must therefore stay the smallest tag. Adding
    // 256 to 254, 258, 259 places it before 258. Duplicates are not detected here; SetTag and
    // SetRational look for an existing entry first.
    auto it = m_aTags.empty()
                  ? m_aTags.end()
                  : std::upper_bound(m_aTags.begin() + 1, m_aTags.end(), tag.uiTag,
                                     [](uint16_t uiTag, const _tiff_tag_complete_t& t) { return uiTag < t.uiTag; });
    m_aTags.insert(it, std::move(entry));
    return 0;
}

int32_t CTiffMaker::AssignTagData(_tiff_tag_complete_t* pTag, const _tiff_type_data_t* pData, uint32_t uiCount)
{
    // Without data the tag keeps its value in the directory entry itself, and uiDataCount stays 0
    // for a new tag.
    if (!pTag || !pData || !pData->pData || uiCount == 0)
        return 0;
    const uint64_t ullBytes = uint64_t(uiCount) * ValueBytes(pTag->eType);
    // The data must stay inside the fixed header, in front of the metadata record.
    if (m_uiNextDataOffset + ullBytes > s_uiHeaderSize)
        return -1;
    pTag->auiData.clear();
    pTag->aucData.clear();
    switch (pTag->eType) {
    case TAGTYPE_SHORT: {
        const uint16_t* p = static_cast<const uint16_t*>(pData->pData);
        pTag->auiData.assign(p, p + uiCount);
        break;
    }
    case TAGTYPE_LONG: {
        const uint32_t* p = static_cast<const uint32_t*>(pData->pData);
        pTag->auiData.assign(p, p + uiCount);
        break;
    }
    case TAGTYPE_RATIONAL: {
        const uint32_t* p = static_cast<const uint32_t*>(pData->pData);
        // One rational is a numerator and a denominator, so a count of 1 copies two 32-bit
        // numbers.
        pTag->auiData.assign(p, p + 2 * uint64_t(uiCount));
        break;
    }
    default: {
        const uint8_t* p = static_cast<const uint8_t*>(pData->pData);
        pTag->aucData.assign(p, p + uiCount);
        break;
    }
    }
    // A nonzero uiDataCount tells Binarize that uiValue is now an offset from the start of the
    // file, not the value.
    pTag->uiDataCount = uiCount;
    pTag->uiValue = m_uiNextDataOffset;
    const uint32_t b = static_cast<uint32_t>(ullBytes);
    m_uiNextDataOffset += b + b % 16;
    return 0;
}

// The pointer leads into the vector and is valid only until the next tag is inserted or the list
// is cleared.
_tiff_tag_complete_t* CTiffMaker::FindTag(uint16_t uiTag)
{
    for (_tiff_tag_complete_t& t : m_aTags) {
        if (t.uiTag == uiTag)
            return &t;
    }
    return nullptr;
}

int32_t CTiffMaker::SetTag(uint16_t uiTag, TIFF_TAGTYPE eType, uint32_t uiValue)
{
    // These types do not reduce to one number in the value field; rationals go through
    // SetRational.
    if (eType == TAGTYPE_ASCII || eType == TAGTYPE_RATIONAL)
        return -1;
    if (_tiff_tag_complete_t* p = FindTag(uiTag)) {
        p->eType = eType;
        p->uiCount = 1;
        p->uiValue = uiValue;
        return 0;
    }
    return AddTag({uiTag, eType, 1, uiValue}, nullptr, 0);
}

int32_t CTiffMaker::SetBitsPerSample(uint32_t uiBits)
{
    return SetTag(TAG_BITS_PER_SAMPLE, TAGTYPE_SHORT, uiBits);
}

int32_t CTiffMaker::SetImageDimensions(uint32_t uiWidth, uint32_t uiHeight)
{
    // Width and height are SHORT values, and one strip must fit a 32-bit count.
    const uint64_t ullBytes = uint64_t(uiWidth) * uiHeight * 2;
    // Refused before any tag changes. 65535 x 65535 pixels pass the side limits but need
    // 8589672450 bytes, more than 32 bits can count.
    if (uiWidth > 0xFFFF || uiHeight > 0xFFFF || ullBytes > UINT32_MAX)
        return -1;
    if (SetTag(TAG_IMAGE_WIDTH, TAGTYPE_SHORT, uiWidth) != 0 ||
        SetTag(TAG_IMAGE_LENGTH, TAGTYPE_SHORT, uiHeight) != 0 ||
        SetTag(TAG_ROWS_PER_STRIP, TAGTYPE_SHORT, uiHeight) != 0)
        return -1;
    return SetTag(TAG_STRIP_BYTE_COUNTS, TAGTYPE_LONG, static_cast<uint32_t>(ullBytes));
}

int32_t CTiffMaker::SetRational(uint16_t uiTag, uint32_t uiNumerator, uint32_t uiDenominator)
{
    const uint32_t auiValue[2] = {uiNumerator, uiDenominator};
    if (_tiff_tag_complete_t* p = FindTag(uiTag)) {
        // An existing rational is overwritten where it lies, so repeated calls use up no more
        // header space.
        if (p->eType == TAGTYPE_RATIONAL && p->auiData.size() >= 2) {
            p->auiData[0] = uiNumerator;
            p->auiData[1] = uiDenominator;
            return 0;
        }
        p->eType = TAGTYPE_RATIONAL;
        p->uiCount = 1;
        const _tiff_type_data_t data{auiValue};
        return AssignTagData(p, &data, 1);
    }
    const _tiff_type_data_t data{auiValue};
    return AddTag({uiTag, TAGTYPE_RATIONAL, 1, 0}, &data, 1);
}

int32_t CTiffMaker::SetPixelSize(uint32_t uiXSize, uint32_t uiYSize)
{
    // An unknown pixel size of 0 counts as 1: a rational never gets a zero denominator.
    if (SetRational(TAG_X_RESOLUTION, s_uiPixelsPerCmScale, std::max(uiXSize, 1u)) != 0 ||
        SetRational(TAG_Y_RESOLUTION, s_uiPixelsPerCmScale, std::max(uiYSize, 1u)) != 0)
        return -1;
    // Unit 3 is the centimetre. A pixel size of 750, or 75 micrometres, gives 100000 / 750, about
    // 133 pixels per cm.
    return SetTag(TAG_RESOLUTION_UNIT, TAGTYPE_SHORT, 3);
}

int32_t CTiffMaker::SetPageNumber(uint16_t uiPage)
{
    // Page number and page count: two SHORT values in the value field.
    if (SetTag(TAG_PAGE_NUMBER, TAGTYPE_SHORT, uiPage) != 0)
        return -1;
    // SetTag has just succeeded, so the lookup cannot return null. Binarize writes only the page
    // number; the second SHORT stays 0, which TIFF reads as an unknown page count.
    FindTag(TAG_PAGE_NUMBER)->uiCount = 2;
    return 0;
}

// Stores the low uiBytes bytes of the value: 0x0102 in two bytes becomes 02 01, or 01 02 when
// big-endian. More than 4 bytes writes nothing, as the shift would exceed the 32-bit value.
void CTiffMaker::tiffUtilUint32ToBuf(uint32_t uiValue, uint8_t* pOut, uint32_t uiBytes, bool bBigEndian)
{
    if (uiBytes > 4)
        return;
    memset(pOut, 0, uiBytes);
    for (uint32_t i = 0; i < uiBytes; ++i) {
        const uint8_t uc = static_cast<uint8_t>(uiValue >> (8 * i));
        pOut[bBigEndian ? uiBytes - 1 - i : i] = uc;
    }
}

int32_t CTiffMaker::Binarize(uint8_t* pOut, uint32_t uiSize, bool bBigEndian)
{
    if (!pOut || uiSize < s_uiHeaderSize)
        return -1;
    memset(pOut, 0, s_uiHeaderSize);
    memcpy(pOut, bBigEndian ? "MM" : "II", 2);
    tiffUtilUint32ToBuf(42, pOut + 2, 2, bBigEndian);
    // The directory starts at byte 14 so that its 2-byte count ends at 16, where the 12-byte
    // entries begin; the third one is at 16 + 2 * 12 = 40.
    tiffUtilUint32ToBuf(14, pOut + 4, 4, bBigEndian);
    tiffUtilUint32ToBuf(static_cast<uint32_t>(m_aTags.size()), pOut + 14, 2, bBigEndian);
    uint8_t* pEntry = pOut + 16;
    for (const _tiff_tag_complete_t& t : m_aTags) {
        tiffUtilUint32ToBuf(t.uiTag, pEntry, 2, bBigEndian);
        tiffUtilUint32ToBuf(t.eType, pEntry + 2, 2, bBigEndian);
        tiffUtilUint32ToBuf(t.uiCount, pEntry + 4, 4, bBigEndian);
        if (t.uiDataCount == 0) {
            // Short values sit at the front of the 4-byte field. A big-endian SHORT of 16 must
            // read 00 10 00 00; writing it as four bytes would give 00 00 00 10, which a reader
            // takes as 0.
            tiffUtilUint32ToBuf(t.uiValue, pEntry + 8,
                                t.eType == TAGTYPE_BYTE    ? 1
                                : t.eType == TAGTYPE_SHORT ? 2
                                                           : 4,
                                bBigEndian);
        } else {
            tiffUtilUint32ToBuf(t.uiValue, pEntry + 8, 4, bBigEndian);
            uint8_t* pData = pOut + t.uiValue;
            // A rational is swapped as two separate 4-byte numbers, not as one 8-byte unit. Byte
            // data has no order and is copied unchanged below.
            const uint32_t uiUnit = t.eType == TAGTYPE_SHORT ? 2 : 4;
            for (uint32_t v : t.auiData) {
                tiffUtilUint32ToBuf(v, pData, uiUnit, bBigEndian);
                pData += uiUnit;
            }
            if (!t.aucData.empty())
                memcpy(pData, t.aucData.data(), t.aucData.size());
        }
        pEntry += 12;
    }
    return static_cast<int32_t>(s_uiHeaderSize);
}

int32_t CTiffMaker::WriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta, bool bBigEndian)
{
    try {
        return DoWriteHeader(pBuf, uiSize, meta, bBigEndian);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int32_t CTiffMaker::DoWriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta, bool bBigEndian)
{
    const uint32_t uiMeta = meta.GetBinarizeSize();
    unsigned int uiWidth = 0, uiHeight = 0;
    if (!pBuf || uiSize < s_uiHeaderSize + uiMeta || meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    // Starts the tag list afresh, so tags set before this call do not reach the header.
    InitTags(uiMeta);
    // The page number keeps only the low 16 bits of the frame number: frame 65536 becomes page 0.
    if (SetImageDimensions(uiWidth, uiHeight) != 0 ||
        SetPixelSize(meta.m_uiHorizontalPixelSize, meta.m_uiVerticalPixelSize) != 0 ||
        SetPageNumber(static_cast<uint16_t>(meta.m_uiFrameNumber)) != 0)
        return -1;
    if (Binarize(pBuf, uiSize, bBigEndian) < 0 || meta.Binarize(pBuf + s_uiHeaderSize, uiMeta) < 0)
        return -1;
    return static_cast<int32_t>(s_uiHeaderSize + uiMeta);
}

int32_t CTiffMaker::CreateImageFile(const std::string& sPath, const uint16_t* pPixels, CFrameMetaData& meta)
{
    if (!pPixels)
        return -1;
    // A plane in memory goes out in one piece.
    return CreateImageFile(
        sPath, [pPixels](uint64_t ullFirst, uint64_t) { return pPixels + ullFirst; }, UINT64_MAX, meta);
}

int32_t CTiffMaker::CreateImageFile(const std::string& sPath, const PlanePieces& pieces, uint64_t ullPiece,
                                    CFrameMetaData& meta)
{
    try {
        return DoCreateImageFile(sPath, pieces, ullPiece, meta);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int32_t CTiffMaker::DoCreateImageFile(const std::string& sPath, const PlanePieces& pieces, uint64_t ullPiece,
                                      CFrameMetaData& meta)
{
    unsigned int uiWidth = 0, uiHeight = 0;
    if (!pieces || ullPiece == 0 || meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    std::vector<uint8_t> header(s_uiHeaderSize + meta.GetBinarizeSize());
    const int32_t iResult =
        DoWriteHeader(header.data(), static_cast<uint32_t>(header.size()), meta, !meta.m_bPixelOrderedImage);
    if (iResult < 0)
        return -1;
    const int iFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (iFd < 0)
        return -1;
    // The header goes out with the first piece.
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    uint64_t ullHeader = header.size();
    bool bWritten = true;
    for (uint64_t ullDone = 0; bWritten && (ullDone < ullPixels || ullHeader != 0);) {
        const uint64_t ullCount = std::min(ullPiece, ullPixels - ullDone);
        const uint8_t* pPiece = reinterpret_cast<const uint8_t*>(pieces(ullDone, ullCount));
        bWritten = pPiece && WriteAll(iFd, header.data(), ullHeader, pPiece, 2 * ullCount);
        ullDone += ullCount;
        ullHeader = 0;
    }
    if (!CloseImageFile(iFd, sPath, bWritten)) {
        return -1;
    }
    return iResult;
}
