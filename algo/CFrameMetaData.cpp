/*
 * Decodes a camera's big-endian metadata record from memory or a file into fields, answers
 * questions about geometry, size, gain, position and time from them, and writes them back as a
 * version 3 record. Both Parse forms read the header, let DecodeBody pick the layout by version,
 * then correct the reference pixel counts of older records. One table describes the block common
 * to the versions and drives both decoding and encoding. The size getters build on
 * GetImageDimensions, and the device type is derived from the camera model text, so both are
 * meaningful only once a record or defaults are in place.
 */
#include "algo/CFrameMetaData.h"

#include "algo/CDeviceGainTablesFactory.h"
#include "algo/IDeviceGainTables.h"
#include "common/util.h"
#include "ostrix.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Reads big-endian fields from an untrusted record; every read checks the bytes left.
class CRecordReader {
public:
    CRecordReader(const uint8_t* pData, uint32_t uiLength) : m_pData(pData), m_uiLeft(uiLength) {}

    uint32_t Left() const { return m_uiLeft; }

    // Reads all or nothing: when bytes are short or the width is not 1 to 5, neither the position
    // nor ullValue changes. The bytes 01 02 03 read with width 3 give 0x0102 shifted by 8, plus 3,
    // which is 0x010203.
    bool Uns64(uint32_t uiWidth, uint64_t& ullValue)
    {
        if (m_uiLeft < uiWidth)
            return false;
        const uint8_t* p = m_pData;
        switch (uiWidth) {
        case 1: ullValue = p[0]; break;
        case 2: ullValue = utilBufToUint16(p, false); break;
        case 3: ullValue = (uint64_t(utilBufToUint16(p, false)) << 8) | p[2]; break;
        case 4: ullValue = utilBufToUint32(p, false); break;
        case 5: ullValue = (uint64_t(p[0]) << 32) | utilBufToUint32(p + 1, false); break;
        default: return false;
        }
        Advance(uiWidth);
        return true;
    }

    // Keeps the low 32 bits, so widths above 4 belong to Uns64. A failed read leaves uiValue
    // alone, which means a field decoded straight into the object keeps its earlier value.
    bool Uns(uint32_t uiWidth, uint32_t& uiValue)
    {
        uint64_t ull = 0;
        if (!Uns64(uiWidth, ull))
            return false;
        uiValue = static_cast<uint32_t>(ull);
        return true;
    }

    // Two's complement of the field width, sign-extended to 32 bits.
    bool Sig(uint32_t uiWidth, int32_t& iValue)
    {
        uint32_t ui = 0;
        if (!Uns(uiWidth, ui))
            return false;
        const uint32_t uiBits = uiWidth * 8;
        // A two-byte 0xFFFE has bit 15 set, so the upper 16 bits are filled and the result is -2.
        // Four-byte fields skip this step, since shifting a 32-bit value by 32 is undefined.
        if (uiBits < 32 && (ui & (1u << (uiBits - 1))))
            ui |= ~((1u << uiBits) - 1);
        iValue = static_cast<int32_t>(ui);
        return true;
    }

    // Bit 15 is the sign, bits 14..0 the magnitude.
    bool SignMag(int32_t& iValue)
    {
        uint32_t ui = 0;
        if (!Uns(2, ui))
            return false;
        // 0x8005 reads as -5, and 0x8000, a negative zero, as plain 0.
        const int32_t iMagnitude = static_cast<int32_t>(ui & 0x7FFF);
        iValue = (ui & 0x8000) ? -iMagnitude : iMagnitude;
        return true;
    }

    // Leading zero bytes are skipped; a field of zeros only reads "<MISSING>".
    bool Text(uint32_t uiWidth, char* pDest)
    {
        if (m_uiLeft < uiWidth)
            return false;
        // pDest needs uiWidth + 1 bytes: the extra zero terminates a text that fills its field.
        // The width must also be at least 9 for the "<MISSING>" text to fit.
        memset(pDest, 0, uiWidth + 1);
        uint32_t uiFirst = 0;
        while (uiFirst < uiWidth && m_pData[uiFirst] == 0)
            ++uiFirst;
        if (uiFirst == uiWidth)
            strcpy(pDest, "<MISSING>");
        else
            memcpy(pDest, m_pData + uiFirst, uiWidth - uiFirst);
        Advance(uiWidth);
        return true;
    }

    bool Bytes(uint32_t uiWidth, uint8_t* pDest)
    {
        if (m_uiLeft < uiWidth)
            return false;
        memcpy(pDest, m_pData, uiWidth);
        Advance(uiWidth);
        return true;
    }

private:
    void Advance(uint32_t uiWidth)
    {
        // Callers compare uiWidth with m_uiLeft first; otherwise the unsigned count would wrap and
        // later checks would pass.
        m_pData += uiWidth;
        m_uiLeft -= uiWidth;
    }

    const uint8_t* m_pData;
    uint32_t m_uiLeft;
};

void PutUns(uint8_t* pOut, uint32_t uiOffset, uint32_t uiWidth, uint32_t uiValue)
{
    // Does no bounds check of its own: Binarize verifies the buffer size once, and the offsets
    // used must stay within that size.
    utilUint32ToBuf(uiValue, pOut + uiOffset, uiWidth);
}

void PutSignMag(uint8_t* pOut, uint32_t uiOffset, int32_t iValue)
{
    // Subtracting in unsigned arithmetic avoids the overflow of negating the smallest int32_t.
    // Magnitudes over 15 bits lose their upper bits: 40000 is stored as 7232. A value of -5
    // becomes 0x8005, which SignMag reads back.
    const uint32_t uiMagnitude =
        (iValue < 0 ? 0u - static_cast<uint32_t>(iValue) : static_cast<uint32_t>(iValue)) & 0x7FFF;
    PutUns(pOut, uiOffset, 2, uiMagnitude | (iValue < 0 ? 0x8000u : 0u));
}

// The common block (record offsets 79 to 139), identical in position in all versions.
enum class ECommonKind : uint8_t { Uns, Sig, SignMag, Nibble, ControlBlock, HBinning, VBinning, RefRows };

// At most one member pointer is set, matching the signedness of the field; Nibble and RefRows have
// none because they fill two members each. The offset serves encoding only, as decoding goes by
// order and width.
struct SCommonField {
    uint8_t uiOffset;
    uint8_t uiWidth;
    ECommonKind eKind;
    uint32_t CFrameMetaData::*puiField;
    int32_t CFrameMetaData::*piField;
};

using M = CFrameMetaData;
// Entries must stay in record order without gaps. DecodeCommonBlock reads them one after another
// and never seeks, so a missing or misplaced entry would shift every field after it, including
// those that follow the block.
constexpr SCommonField s_aCommonBlock[] = {
    {79, 1, ECommonKind::Uns, &M::m_uiSensorPixelBitDepth, nullptr},
    {80, 1, ECommonKind::Nibble, nullptr, nullptr},
    {81, 2, ECommonKind::Uns, &M::m_uiHorizontalPixels, nullptr},
    {83, 2, ECommonKind::Uns, &M::m_uiVerticalPixels, nullptr},
    {85, 4, ECommonKind::Uns, &M::m_uiExposureTime, nullptr},
    {89, 2, ECommonKind::Sig, nullptr, &M::m_iSensorColdTemp},
    {91, 2, ECommonKind::Sig, nullptr, &M::m_iSensorTemp},
    {93, 1, ECommonKind::Uns, &M::m_uiGlobalGain, nullptr},
    {94, 1, ECommonKind::Uns, &M::m_uiLDRGain, nullptr},
    {95, 1, ECommonKind::Uns, &M::m_uiHDRGain, nullptr},
    {96, 1, ECommonKind::Uns, &M::m_uiPostRowRefPixels, nullptr},
    {97, 1, ECommonKind::Uns, &M::m_uiPreRowRefPixels, nullptr},
    {98, 1, ECommonKind::ControlBlock, &M::m_uiControlBlock, nullptr},
    {99, 1, ECommonKind::HBinning, &M::m_uiHorizontalBinning, nullptr},
    {100, 1, ECommonKind::VBinning, &M::m_uiVerticalBinning, nullptr},
    {101, 3, ECommonKind::Uns, &M::m_uiBlackLevelAdjust, nullptr},
    {104, 2, ECommonKind::Uns, &M::m_uiBlackLevelSun, nullptr},
    {106, 2, ECommonKind::SignMag, nullptr, &M::m_iShutterOpenDelay},
    {108, 2, ECommonKind::SignMag, nullptr, &M::m_iShutterCloseDelay},
    {110, 2, ECommonKind::SignMag, nullptr, &M::m_iIlluminStartDelay},
    {112, 2, ECommonKind::SignMag, nullptr, &M::m_iIlluminStopDelay},
    {114, 2, ECommonKind::Uns, &M::m_uiTrackingStartRow, nullptr},
    {116, 2, ECommonKind::Uns, &M::m_uiTrackingStartColumn, nullptr},
    {118, 2, ECommonKind::Uns, &M::m_uiTrackingStopRow, nullptr},
    {120, 2, ECommonKind::Uns, &M::m_uiTrackingStopColumn, nullptr},
    {122, 2, ECommonKind::Uns, &M::m_uiImageStartRow, nullptr},
    {124, 2, ECommonKind::Uns, &M::m_uiImageStartColumn, nullptr},
    {126, 2, ECommonKind::Uns, &M::m_uiImageStopRow, nullptr},
    {128, 2, ECommonKind::Uns, &M::m_uiImageStopColumn, nullptr},
    {130, 2, ECommonKind::Uns, &M::m_uiTrackingFramesPerImageFrame, nullptr},
    {132, 2, ECommonKind::Uns, &M::m_uiFrameNumber, nullptr},
    {134, 2, ECommonKind::Uns, &M::m_uiStartingExposureRow, nullptr},
    {136, 3, ECommonKind::RefRows, nullptr, nullptr},
    {139, 1, ECommonKind::Uns, &M::m_uiNumberOfDataChannels, nullptr},
};

// Walks the table in step with the reader. The first switch finishes the kinds that need their own
// read, or none, and moves on with continue; the rest drop through to one unsigned read, which the
// second switch stores. When the record runs out, the fields decoded so far remain set.
bool DecodeCommonBlock(CFrameMetaData& m, CRecordReader& r, bool bVersion3)
{
    for (const SCommonField& f : s_aCommonBlock) {
        uint32_t ui = 0;
        switch (f.eKind) {
        case ECommonKind::Sig:
            if (!r.Sig(f.uiWidth, m.*f.piField))
                return false;
            continue;
        case ECommonKind::SignMag:
            if (!r.SignMag(m.*f.piField))
                return false;
            continue;
        // Versions 1 and 2 hold one byte per factor, so 02 02 means 2 by 2. In version 3 the
        // HBinning entry has already consumed both bytes, 00 02 meaning a horizontal 2, and
        // reading again here would misalign the rest.
        case ECommonKind::VBinning:
            if (bVersion3)
                continue;  // low byte of the two-byte horizontal factor
            break;
        case ECommonKind::HBinning:
            if (!r.Uns(bVersion3 ? 2 : 1, m.*f.puiField))
                return false;
            continue;
        default: break;
        }
        if (!r.Uns(f.uiWidth, ui))
            return false;
        switch (f.eKind) {
        case ECommonKind::Nibble:
            // The low nibble holds the depth minus one, which lets four bits express 1 to 16. A
            // byte of 0x3B gives a 12-bit depth and a zero point of 3.
            m.m_uiDataPixelBitDepth = (ui & 0xF) + 1;
            m.m_uiDataZeroPoint = ui >> 4;
            break;
        case ECommonKind::RefRows:
            // The upper 12 of the 24 bits count the rows after the image, the lower 12 those
            // before it: 0x010020 gives 16 and 32.
            m.m_uiPostReferenceRows = ui >> 12;
            m.m_uiPreReferenceRows = ui & 0xFFF;
            break;
        default: m.*f.puiField = ui; break;
        }
    }
    return true;
}

void EncodeCommonBlock(const CFrameMetaData& m, uint8_t* pOut)
{
    // Writes the version 3 layout whatever version was parsed. Fields go to their absolute
    // offsets, so pOut must point at the start of the record and not at the block.
    for (const SCommonField& f : s_aCommonBlock) {
        switch (f.eKind) {
        case ECommonKind::Sig: PutUns(pOut, f.uiOffset, f.uiWidth, static_cast<uint32_t>(m.*f.piField)); break;
        case ECommonKind::SignMag: PutSignMag(pOut, f.uiOffset, m.*f.piField); break;
        case ECommonKind::Nibble:
            PutUns(pOut, f.uiOffset, 1, ((m.m_uiDataPixelBitDepth - 1) & 0xF) | (m.m_uiDataZeroPoint << 4));
            break;
        case ECommonKind::RefRows:
            // Same as shifting by 12 bits: 16 and 32 rows give 65568, or 0x010020. The lower count
            // has to stay below 4096, or it would carry into the upper one.
            PutUns(pOut, f.uiOffset, 3, m.m_uiPostReferenceRows * 4096 + m.m_uiPreReferenceRows);
            break;
        case ECommonKind::HBinning: PutUns(pOut, f.uiOffset, 2, m.m_uiHorizontalBinning); break;
        case ECommonKind::VBinning: break;  // stands at 145 in version 3
        default: PutUns(pOut, f.uiOffset, f.uiWidth, m.*f.puiField); break;
        }
    }
}

// A binning factor of 0 or 1 leaves a count as it is; larger factors round up.
uint32_t BinCount(uint32_t uiCount, uint32_t uiFactor)
{
    // 4097 pixels binned by 2 make 2049, the last one coming from a partial group.
    return uiFactor > 1 ? (uiCount + uiFactor - 1) / uiFactor : uiCount;
}

uint32_t BinFactor(uint32_t uiFactor)
{
    return uiFactor == 0 ? 1 : uiFactor;
}

int32_t StoreProduct(uint64_t ullWidth, uint64_t ullHeight, unsigned int& uiPixels)
{
    // Multiplied in 64 bits so that an oversized product is detected instead of wrapping: 65536 by
    // 65536 is 2^32, one more than fits, and returns -1 with uiPixels untouched.
    const uint64_t ull = ullWidth * ullHeight;
    if (ull > UINT32_MAX)
        return -1;
    uiPixels = static_cast<unsigned int>(ull);
    return 0;
}

uint64_t PackedBytes(uint64_t ullBits, uint64_t ullWidth, uint64_t ullHeight)
{
    // Rounds up once for the whole block and not for each row: three 12-bit pixels are 36 bits and
    // take 5 bytes.
    return (ullBits * ullWidth * ullHeight + 7) / 8;
}

// Prints into a cleared text of uiSize bytes; returns the characters printed.
int32_t PrintCleared(char* pText, unsigned int uiSize, const char* pFormat, ...)
{
    if (!pText || uiSize == 0)
        return 0;
    memset(pText, 0, uiSize);
    va_list args;
    va_start(args, pFormat);
    vsnprintf(pText, uiSize, pFormat, args);
    va_end(args);
    // Counts what is really in the buffer. The result of vsnprintf would instead be the full
    // length, even when the text was cut to uiSize - 1 characters.
    return static_cast<int32_t>(strlen(pText));
}

struct SDeviceTypeByModel {
    const char* pszName;
    uint32_t uiType;
};

// Matched as substrings of the camera model, case-sensitively. No name here is contained in
// another, so their order does not affect the result.
constexpr SDeviceTypeByModel s_aGSenseModels[] = {
    {"VT400", OSTXDEV_GSENSE400},
    {"VT2020", OSTXDEV_GSENSE2020},
    {"VT4040", OSTXDEV_GSENSE4040},
    {"VT6060", OSTXDEV_GSENSE6060},
};

constexpr SDeviceTypeByModel s_aMirexSensors[] = {
    {"230-42", OSTXDEV_MIREX_23042},
    {"230-84", OSTXDEV_MIREX_23084},
    {"4320", OSTXDEV_MIREX_4320},
};

}  // namespace

CFrameMetaData::CFrameMetaData()
{
    ReInitialize(false);
}

void CFrameMetaData::ReInitialize(bool bWithDefaults)
{
    // Clears the whole object bytewise, raw record copy included. This holds only while each
    // member is plain data: a std::string, an owning pointer or a virtual function added to the
    // class would be wiped without being destroyed.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    // Factors and pixel sizes of 1 are the neutral values, so an object that has not been parsed
    // yet describes an unbinned image.
    m_uiHorizontalBinning = m_uiVerticalBinning = 1;
    m_uiHorizontalPixelSize = m_uiVerticalPixelSize = 1;
    m_bCaptureTimeValid = true;
    if (!bWithDefaults)
        return;
    m_uiMagicNumber = s_uiMagic;
    m_uiMetadataLength = s_uiBinarizeSize;
    m_uiMetadataVersion = 3;
    strcpy(m_szCameraModel, "VORTAN VT4040");
    m_uiSensorPixelBitDepth = m_uiDataPixelBitDepth = 16;
    m_uiHorizontalPixels = m_uiVerticalPixels = 4096;
    // Stop positions are inclusive, so 0 to 4095 covers the 4096 rows and columns set above.
    m_uiImageStopRow = m_uiImageStopColumn = 4095;
}

void CFrameMetaData::SetControlBlockFlags()
{
    // The flags are copies of the bits in m_uiControlBlock. Code that changes one later has to
    // change the other too, as SetHDRFrame does, because Binarize writes the word and ignores the
    // flags.
    const uint32_t b = m_uiControlBlock;
    m_bDeadPixelCorrection = b & 0x80;
    m_bPixelOrderedImage = b & 0x40;
    m_bHDRMode = b & 0x20;
    m_bLowNoise = b & 0x10;
    m_bLowDarkCurrent = b & 0x08;
    m_bHorzScanDirInvert = b & 0x04;
    m_bVertScanDirInvert = b & 0x02;
    m_bNonRowAllignedImage = b & 0x01;
}

void CFrameMetaData::SetControlBlock2Flags()
{
    const uint32_t b = m_uiControlBlock2;
    m_bBackSideIlluminated = b & 0x80;
    m_bGPSLocked = b & 0x40;
    // The flags below keep their earlier values for a version 2 record.
    if (m_uiMetadataVersion == 2)
        return;  // the remaining bits are defined from version 3 on
    m_bSensorReadQuadrantUL = b & 0x20;
    m_bSensorReadQuadrantUR = b & 0x10;
    m_bSensorReadQuadrantLL = b & 0x08;
    m_bSensorReadQuadrantLR = b & 0x04;
    m_bGlobalReset = b & 0x02;
    m_bGPSError = b & 0x01;
}

void CFrameMetaData::SetControlBlockTestFlags()
{
    // These bits are active low: a byte of 0x00 sets all four flags and 0xC0 clears them. The
    // three frame flags share a single bit and therefore always agree here.
    m_bTestUseShiftedAveraging = !(m_uiControlBlockTest & 0x80);
    m_bTestIsStackedFrame = m_bTestIsHighFrame = m_bTestIsMergedFrame = !(m_uiControlBlockTest & 0x40);
}

int32_t CFrameMetaData::Parse(const unsigned char* pBuffer, unsigned int uiLength)
{
    if (!pBuffer)
        return -1;
    m_bCaptureTimeValid = true;
    // Reset so that a buffer too short for the length field ends with length 0, which makes the
    // body empty and lets decoding fail in the normal way.
    m_uiMetadataLength = 0;

    CRecordReader header(pBuffer, uiLength);
    if (header.Uns(4, m_uiMagicNumber) && header.Uns(2, m_uiMetadataLength))
        header.Uns(2, m_uiMetadataVersion);

    // The record's own length bounds the body, never beyond the buffer.
    const uint32_t uiAvailable = std::min<uint32_t>(uiLength, m_uiMetadataLength);
    // The test keeps the subtraction from wrapping. With a 300-byte buffer and a stated length of
    // 256, the body is 256 less the header size; the last 44 bytes are ignored.
    const uint32_t uiBody = uiAvailable > s_uiHeaderSize ? uiAvailable - s_uiHeaderSize : 0;
    const int32_t iResult = DecodeBody(pBuffer + std::min<uint32_t>(uiLength, s_uiHeaderSize), uiBody);
    if (iResult == 0)
        ApplyRefPixelCorrection();

    // The raw copy is made even when decoding failed, so GetRawMetaData can still return the
    // bytes. It is bounded by the buffer, by the storage and, unless it is zero, by the stated
    // length.
    uint32_t uiCopy = std::min<uint32_t>(uiLength, s_uiRawCopySize);
    if (m_uiMetadataLength != 0)
        uiCopy = std::min<uint32_t>(uiCopy, m_uiMetadataLength);
    memcpy(m_aucRawMetaData, pBuffer, uiCopy);
    m_uiRawMetaDataSize = uiCopy;
    return iResult;
}

int32_t CFrameMetaData::Parse(FILE* pFile)
{
    if (!pFile)
        return -1;
    m_bCaptureTimeValid = true;
    // The record is expected at the very start of the file, wherever the stream stood before. On
    // success the stream is left just behind the record.
    if (fseek(pFile, 0, SEEK_SET) != 0)
        return -1;
    uint8_t aucHeader[s_uiHeaderSize];
    if (fread(aucHeader, 1, sizeof(aucHeader), pFile) != sizeof(aucHeader))
        return -1;
    CRecordReader header(aucHeader, sizeof(aucHeader));
    header.Uns(4, m_uiMagicNumber);
    header.Uns(2, m_uiMetadataLength);
    header.Uns(2, m_uiMetadataVersion);
    // The lower bound keeps the body length from wrapping below zero, and the upper bound keeps
    // the read within m_aucRawMetaData.
    if (m_uiMetadataLength < s_uiHeaderSize || m_uiMetadataLength > s_uiRawCopySize)
        return -1;

    memcpy(m_aucRawMetaData, aucHeader, sizeof(aucHeader));
    const uint32_t uiBody = m_uiMetadataLength - s_uiHeaderSize;
    // Set before the body is read, so that after a short read the raw size covers the header only
    // and GetRawMetaData does not hand out a partly filled body.
    m_uiRawMetaDataSize = s_uiHeaderSize;
    if (fread(m_aucRawMetaData + s_uiHeaderSize, 1, uiBody, pFile) != uiBody)
        return -1;
    m_uiRawMetaDataSize = m_uiMetadataLength;

    const int32_t iResult = DecodeBody(m_aucRawMetaData + s_uiHeaderSize, uiBody);
    if (iResult == 0)
        ApplyRefPixelCorrection();
    return iResult;
}

int32_t CFrameMetaData::DecodeBody(const uint8_t* pBody, uint32_t uiLength)
{
    // Any version other than 1 and 2, including 0 and numbers above 3, is decoded with the version
    // 3 layout.
    switch (m_uiMetadataVersion) {
    case 1: return DecodeBody1(pBody, uiLength);
    case 2: return DecodeBody23(pBody, uiLength, false);
    default: return DecodeBody23(pBody, uiLength, true);
    }
}

int32_t CFrameMetaData::DecodeBody1(const uint8_t* pBody, uint32_t uiLength)
{
    CRecordReader r(pBody, uiLength);
    if (!r.Text(40, m_szCameraModel))
        return -1;
    if (r.Left() >= 24)
        r.Text(24, m_szCameraSerialNumber);
    uint32_t uiDate = 0;
    if (!r.Uns(2, uiDate))
        return -1;
    // Two bytes hold seven bits of year counted from 2000, four of month and five of day: 0x2A6F
    // splits into 21, 3 and 15.
    m_uiCaptureYear = (uiDate >> 9) + 2000;
    m_uiCaptureMonth = (uiDate >> 5) & 0xF;
    m_uiCaptureDay = uiDate & 0x1F;
    if (!r.Uns64(5, m_ullCaptureTime))
        return -1;
    const bool bCommon = DecodeCommonBlock(*this, r, false);
    // Runs before the result is checked, so the flags match m_uiControlBlock even if the block
    // broke off after that byte.
    SetControlBlockFlags();
    if (!bCommon || !r.Bytes(sizeof(m_aucReservedV1), m_aucReservedV1) || !r.Uns(4, m_uiFirmwareVersion))
        return -1;
    return 0;
}

int32_t CFrameMetaData::DecodeBody23(const uint8_t* pBody, uint32_t uiLength, bool bVersion3)
{
    // Turns the record offset 232 into an offset in the body. The flag lies in the tail that is
    // otherwise taken as padding, so it is fetched directly instead of through the reader. A body
    // too short to reach it leaves the flag as it was.
    constexpr uint32_t uiCmsOffset = 232 - s_uiHeaderSize;
    if (bVersion3 && uiLength > uiCmsOffset)
        m_bCorrelatedMultipleSample = pBody[uiCmsOffset] & 0x01;

    CRecordReader r(pBody, uiLength);
    if (!r.Text(40, m_szCameraModel))
        return -1;
    if (r.Left() >= 24)
        r.Text(24, m_szCameraSerialNumber);
    if (!r.Uns(4, m_uiFirmwareVersion) || !r.Sig(2, m_iTemperatureSetPoint) || !r.Uns(1, m_uiCoolerDutyCycle))
        return -1;
    const bool bCommon = DecodeCommonBlock(*this, r, bVersion3);
    SetControlBlockFlags();
    if (!bCommon || !r.Uns(1, m_uiControlBlock2))
        return -1;
    SetControlBlock2Flags();
    if (!r.Sig(2, m_iBaseTemperature) || !r.Sig(2, m_iFPGATemperature))
        return -1;
    // The two bytes at record offset 145 carry the vertical factor in version 3 and are kept as
    // reserved bytes in version 2. Both branches consume two bytes, which keeps the following
    // fields aligned.
    if (!(bVersion3 ? r.Uns(2, m_uiVerticalBinning) : r.Bytes(2, m_aucReservedV2)))
        return -1;
    if (!r.Uns(1, m_uiControlBlockTest))
        return -1;
    SetControlBlockTestFlags();
    uint8_t aucTime[30];
    if (!r.Uns(2, m_uiTestLowGainAbsolute) || !r.Uns(2, m_uiTestHighGainAbsolute) || !r.Bytes(30, aucTime))
        return -1;
    if (!DecodeCaptureTimeText(aucTime))
        return -1;

    struct SGps {
        uint32_t* puiRaw;
        bool* pbHemisphere;
        uint32_t* puiDegrees;
        double* pdblMinutes;
    };
    const SGps aGps[] = {
        {&m_uiLatitude, &m_bLatitudeNorth, &m_uiLatitudeDegrees, &m_dblLatitudeMinutes},
        {&m_uiLongitude, &m_bLongitudeEast, &m_uiLongitudeDegrees, &m_dblLongitudeMinutes},
    };
    for (const SGps& g : aGps) {
        if (!r.Uns(4, *g.puiRaw))
            return -1;
        // Bit 31 is the hemisphere, set for north or east; the rest counts 1/600000 of a degree,
        // that is 1/10000 of a minute. An angle of 28530000 is 47.55 degrees, stored as 47 degrees
        // and about 33 minutes.
        const uint32_t uiAngle = *g.puiRaw & 0x7FFFFFFF;
        *g.pbHemisphere = *g.puiRaw & 0x80000000u;
        *g.puiDegrees = uiAngle / 600000;
        *g.pdblMinutes = 60.0 * (uiAngle / 600000.0 - *g.puiDegrees);
    }
    if (r.Left() >= 12)
        r.Text(12, m_szAppInfoString);
    if (r.Left() >= 12)
        r.Text(12, m_szLibInfoString);
    if (!r.Uns(1, m_uiHorizontalPixelSize) || !r.Uns(1, m_uiVerticalPixelSize) || !r.Sig(3, m_iBlackLevelAdjustHigh) ||
        !r.Sig(2, m_iBlackLevelSunHigh))
        return -1;
    // The padding is required: a record that ends inside it is reported as -1 although the fields
    // before it are already stored.
    return r.Bytes(bVersion3 ? s_uiPaddingV3 : s_uiPaddingV2, m_aucPadding) ? 0 : -1;
}

bool CFrameMetaData::DecodeCaptureTimeText(const uint8_t* pText)
{
    memcpy(m_szCaptureTimeText, pText, 30);
    m_szCaptureTimeText[30] = 0;
    // The mask drops the bit that tells a space (0x20) from a zero byte, so either one counts as
    // blank. Returning true lets the rest of the record be decoded, while the numeric time fields
    // keep their earlier values.
    if ((pText[0] & 0xDF) == 0) {
        m_bCaptureTimeValid = false;  // blank: no time recorded
        return true;
    }
    // Bit 7 of the first character is not part of the text: 0xB2 becomes 0x32, the digit 2. Left
    // in place, it would make the year fail the digit test.
    m_szCaptureTimeText[0] = static_cast<char>(pText[0] & 0x7F);

    // Without GPS the fraction is in milliseconds, otherwise in nanoseconds.
    m_bCaptureFractionMillis = strstr(m_szCaptureTimeText, "NOGPS") || strstr(m_szCaptureTimeText, "ERROR");
    struct SGroup {
        uint32_t* puiValue;
        uint32_t uiDigits;
    };
    const SGroup aGroups[] = {
        {&m_uiCaptureYear, 4}, {&m_uiCaptureMonth, 2},  {&m_uiCaptureDay, 2},
        {&m_uiCaptureHour, 2}, {&m_uiCaptureMinute, 2}, {&m_uiCaptureSecond, 2},
    };
    // 4 + 5 * 2 + 9 digits and 6 separators stay inside the 30 characters.
    uint32_t uiPos = 0;
    // Takes up to uiCount digits from the shared position and returns how many it found. It stops
    // at the first other character, including the terminator, without stepping over it.
    auto digits = [&](uint32_t uiCount, uint32_t& uiValue) {
        uint32_t i = 0;
        for (uiValue = 0; i < uiCount && m_szCaptureTimeText[uiPos] >= '0' && m_szCaptureTimeText[uiPos] <= '9';
             ++i, ++uiPos)
            uiValue = uiValue * 10 + static_cast<uint32_t>(m_szCaptureTimeText[uiPos] - '0');
        return i;
    };
    for (const SGroup& g : aGroups) {
        // Date and time groups must have their full width, so a month written as "3" instead of
        // "03" rejects the text, and with it the record.
        if (digits(g.uiDigits, *g.puiValue) != g.uiDigits)
            return false;
        ++uiPos;  // one separator of any kind
    }
    if (m_bCaptureFractionMillis)
        return digits(3, m_uiCaptureFraction) == 3;
    // Texts this library writes for version 1 records carry fewer than nine
    // digits ("00:00:00.0"): as many digits of a second, scaled to nanoseconds.
    const uint32_t uiDigits = digits(9, m_uiCaptureFraction);
    // A fraction of "5" is one digit, so eight multiplications by ten turn it into 500000000 ns.
    // The largest value, 999999999, still fits 32 bits.
    for (uint32_t i = uiDigits; i < 9; ++i)
        m_uiCaptureFraction *= 10;
    return uiDigits > 0;
}

void CFrameMetaData::ApplyRefPixelCorrection()
{
    // Runs after decoding because it needs both the version and the camera model. For these two
    // versions the counts for known sensors replace those in the record; the raw copy keeps the
    // original bytes.
    if (m_uiMetadataVersion != 1 && m_uiMetadataVersion != 2)
        return;
    unsigned int uiType = 0;
    // The result is ignored, so a model that is not recognised is corrected like a GSENSE2020.
    GetDeviceType(uiType);
    switch (uiType) {
    case OSTXDEV_GSENSE400:
    case OSTXDEV_GSENSE2020:
    case OSTXDEV_GSENSE4040: m_uiPreRowRefPixels = 0; break;
    case OSTXDEV_GSENSE6060:
        m_uiPostRowRefPixels = 24;
        m_uiPreRowRefPixels = 32;
        break;
    case OSTXDEV_MIREX_4320:
    case OSTXDEV_MIREX_23042:
    case OSTXDEV_MIREX_23084: m_uiPostRowRefPixels = m_uiPreRowRefPixels = 50; break;
    default: break;
    }
}

int32_t CFrameMetaData::GetDeviceType(unsigned int& uiType) const
{
    for (const SDeviceTypeByModel& d : s_aGSenseModels) {
        if (strstr(m_szCameraModel, d.pszName)) {
            uiType = d.uiType;
            return 0;
        }
    }
    // "MIREX" is matched in any letter case through this upper-case copy, while the sensor names
    // are looked up in the text as it stands. The whole array is converted, terminator included.
    char szUpper[sizeof(m_szCameraModel)];
    for (size_t i = 0; i < sizeof(szUpper); ++i)
        szUpper[i] = static_cast<char>(toupper(static_cast<unsigned char>(m_szCameraModel[i])));
    if (strstr(szUpper, "MIREX")) {
        for (const SDeviceTypeByModel& d : s_aMirexSensors) {
            if (strstr(m_szCameraModel, d.pszName)) {
                uiType = d.uiType;
                return 0;
            }
        }
    } else if (strstr(m_szCameraModel, "IMX183")) {
        uiType = OSTXDEV_IMX183;
        return 0;
    }
    // Callers may use this type despite the -1, as GetGainValue does; GetImageSizeBytes treats the
    // -1 as an error. A Mirex name without a known sensor also ends here.
    uiType = OSTXDEV_GSENSE2020;
    return -1;
}

int32_t CFrameMetaData::GetImageDimensions(unsigned int& uiWidth, unsigned int& uiHeight) const
{
    int32_t iResult = 0;
    // Start and stop are both part of the image, hence the added 1. Each dimension is judged
    // alone: if one pair is reversed, its output is left unset while the other may still be
    // written.
    if (m_uiImageStopColumn >= m_uiImageStartColumn)
        uiWidth = m_uiImageStopColumn - m_uiImageStartColumn + 1;
    else
        iResult = -1;
    if (m_uiImageStopRow >= m_uiImageStartRow)
        uiHeight = m_uiImageStopRow - m_uiImageStartRow + 1;
    else
        iResult = -1;
    return iResult;
}

int32_t CFrameMetaData::GetFrameDimensions(unsigned int& uiWidth, unsigned int& uiHeight) const
{
    unsigned int w = 0, h = 0;
    if (GetImageDimensions(w, h) != 0)
        return -1;
    // Reference pixels belong to each row and widen the frame, reference rows make it taller: 4096
    // columns with 24 and 32 reference pixels are 4152 wide.
    uiWidth = w + m_uiPostRowRefPixels + m_uiPreRowRefPixels;
    uiHeight = h + m_uiPostReferenceRows + m_uiPreReferenceRows;
    return 0;
}

int32_t CFrameMetaData::GetImageSizePixels(unsigned int& uiPixels) const
{
    unsigned int w = 0, h = 0;
    return GetImageDimensions(w, h) == 0 ? StoreProduct(w, h, uiPixels) : -1;
}

int32_t CFrameMetaData::GetFrameSizePixels(unsigned int& uiPixels) const
{
    unsigned int w = 0, h = 0;
    return GetFrameDimensions(w, h) == 0 ? StoreProduct(w, h, uiPixels) : -1;
}

int32_t CFrameMetaData::GetImageDimensionsBinned(unsigned int& uiWidth, unsigned int& uiHeight) const
{
    unsigned int w = 0, h = 0;
    if (GetImageDimensions(w, h) != 0)
        return -1;
    uiWidth = BinCount(w, m_uiHorizontalBinning);
    uiHeight = BinCount(h, m_uiVerticalBinning);
    return 0;
}

int32_t CFrameMetaData::GetFrameDimensionsBinned(unsigned int& uiWidth, unsigned int& uiHeight) const
{
    unsigned int w = 0, h = 0;
    if (GetImageDimensionsBinned(w, h) != 0)
        return -1;
    // The image and both reference groups are binned separately, each rounding up. Three pixels on
    // either side binned by 2 give 2 + 2 and not 3, so adding before dividing would change the
    // width.
    uiWidth = w + BinCount(m_uiPostRowRefPixels, m_uiHorizontalBinning) +
              BinCount(m_uiPreRowRefPixels, m_uiHorizontalBinning);
    uiHeight =
        h + BinCount(m_uiPreReferenceRows, m_uiVerticalBinning) + BinCount(m_uiPostReferenceRows, m_uiVerticalBinning);
    return 0;
}

int32_t CFrameMetaData::GetImageSizePixelsBinned(unsigned int& uiPixels) const
{
    unsigned int w = 0, h = 0;
    return GetImageDimensionsBinned(w, h) == 0 ? StoreProduct(w, h, uiPixels) : -1;
}

int32_t CFrameMetaData::GetFrameSizePixelsBinned(unsigned int& uiPixels) const
{
    unsigned int w = 0, h = 0;
    return GetFrameDimensionsBinned(w, h) == 0 ? StoreProduct(w, h, uiPixels) : -1;
}

int32_t CFrameMetaData::GetRefPixelsBinned(unsigned int& uiPre, unsigned int& uiPost) const
{
    // Uses the same rounding as GetFrameDimensionsBinned, so these counts and the binned image
    // width add up to the binned frame width.
    uiPre = BinCount(m_uiPreRowRefPixels, m_uiHorizontalBinning);
    uiPost = BinCount(m_uiPostRowRefPixels, m_uiHorizontalBinning);
    return 0;
}

int32_t CFrameMetaData::GetRefRowsBinned(unsigned int& uiPre, unsigned int& uiPost) const
{
    uiPre = BinCount(m_uiPreReferenceRows, m_uiVerticalBinning);
    uiPost = BinCount(m_uiPostReferenceRows, m_uiVerticalBinning);
    return 0;
}

int32_t CFrameMetaData::GetImageSizeBytes(uint64_t& ullBytes) const
{
    ullBytes = 0;
    unsigned int uiType = 0;
    unsigned int w = 0, h = 0;
    // Needs a recognised model because the layout depends on the sensor; the fallback type is not
    // accepted here, and ullBytes stays 0.
    if (GetDeviceType(uiType) != 0 || GetImageDimensions(w, h) != 0)
        return -1;
    const uint64_t b = m_uiDataPixelBitDepth;
    const uint64_t ullRefCols = uint64_t(m_uiPostRowRefPixels) + m_uiPreRowRefPixels;
    const uint64_t ullRows = uint64_t(m_uiPostReferenceRows) + m_uiPreReferenceRows + h;
    // BinFactor turns a factor of 0 into 1, which keeps the divisions below from dividing by zero.
    const uint64_t ullBin = uint64_t(BinFactor(m_uiHorizontalBinning)) * BinFactor(m_uiVerticalBinning);
    uint64_t ull = 0;
    if (uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE4040) {
        // Image and reference columns are sized as separate blocks. A GSENSE400 HDR row shares its
        // reference pixels between both gains, so they are halved before the doubling: 2048 by
        // 2048 at 12 bits with 24 reference pixels gives (6291456 + 36864) * 2 = 12656640 bytes.
        ull = PackedBytes(b, w, ullRows) +
              PackedBytes(b, ullRefCols, uiType == OSTXDEV_GSENSE400 ? ullRows / 2 : ullRows);
        if (uiType != OSTXDEV_GSENSE400 || m_bHDRMode)
            ull *= 2;
        ull /= ullBin;
    } else {
        ull = PackedBytes(b, ullRefCols + w, ullRows) / ullBin;
        if (uiType == OSTXDEV_GSENSE6060 && m_bHDRMode)
            ull *= 2;
    }
    ullBytes = ull;
    return 0;
}

int32_t CFrameMetaData::GetImageSizeBytes(unsigned int& uiBytes) const
{
    uint64_t ull = 0;
    const int32_t iResult = GetImageSizeBytes(ull);
    // A size beyond 32 bits is reported as 0 with -1 and never cut down to a wrong smaller number.
    if (ull > UINT32_MAX) {
        uiBytes = 0;
        return -1;
    }
    uiBytes = static_cast<unsigned int>(ull);
    return iResult;
}

int32_t CFrameMetaData::GetPixelSize(unsigned int& uiBits) const
{
    uiBits = m_uiDataPixelBitDepth;
    return 0;
}

double CFrameMetaData::GetGainValue(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex) const
{
    unsigned int uiType = 0;
    GetDeviceType(uiType);
    gain_type_info_t info{uiType, m_bBackSideIlluminated};
    // The tables are created and released on each call, so a caller that needs the gain for many
    // pixels should fetch it once. Without tables for the sensor the gain is a neutral 1.0.
    std::unique_ptr<IDeviceGainTables> pTables(CDeviceGainTablesFactory::IDeviceGainTables_Create(info, nullptr));
    return pTables ? pTables->GetDNETableValue(eTable, uiDeviceIndex) : 1.0;
}

double CFrameMetaData::GetLowGainValue() const
{
    return GetGainValue(OSTX_GAIN_TABLE_LOW_CHANNEL, m_uiLDRGain);
}

double CFrameMetaData::GetHighGainValue() const
{
    return GetGainValue(OSTX_GAIN_TABLE_HIGH_CHANNEL, m_uiHDRGain);
}

double CFrameMetaData::GetSensorTemperature() const
{
    // Linear conversion of the raw sensor reading: 698 gives (698 - 617.45) / 2.0209, about 39.9.
    return (m_iSensorTemp - 617.45) / 2.0209;
}

// Degrees of a GPS word, negative in the southern or western hemisphere.
double CFrameMetaData::GpsDegrees(uint32_t uiWord, bool bPositive) const
{
    // Version 1 records carry no position, so the word was not decoded from them.
    if (m_uiMetadataVersion == 1)
        return 0.0;
    const double dbl = (uiWord & 0x7FFFFFFF) / 600000.0;
    return bPositive ? dbl : -dbl;
}

double CFrameMetaData::GetGPSLatitude() const
{
    return GpsDegrees(m_uiLatitude, m_bLatitudeNorth);
}

double CFrameMetaData::GetGPSLongitude() const
{
    return GpsDegrees(m_uiLongitude, m_bLongitudeEast);
}

int32_t CFrameMetaData::GetCaptureDate(char* pText, unsigned int uiSize) const
{
    // Brings both fraction units to milliseconds, cutting and not rounding: 123999999 ns prints as
    // 123.
    const uint32_t uiMillis = m_bCaptureFractionMillis ? m_uiCaptureFraction : m_uiCaptureFraction / 1000000;
    return PrintCleared(pText, uiSize, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", m_uiCaptureYear, m_uiCaptureMonth,
                        m_uiCaptureDay, m_uiCaptureHour, m_uiCaptureMinute, m_uiCaptureSecond, uiMillis);
}

int32_t CFrameMetaData::TimeMetaToString2(char* pText, unsigned int uiSize) const
{
    return PrintCleared(pText, uiSize,
                        m_bCaptureTimeValid ? "%04d/%02d/%02d %02d:%02d:%02d.%d"
                                            : "ERROR: %04d/%02d/%02d %02d:%02d:%02d.%d",
                        m_uiCaptureYear, m_uiCaptureMonth, m_uiCaptureDay, m_uiCaptureHour, m_uiCaptureMinute,
                        m_uiCaptureSecond, m_uiCaptureFraction);
}

int32_t CFrameMetaData::GetApiString(unsigned char* pText, unsigned int uiSize)
{
    return PrintCleared(reinterpret_cast<char*>(pText), uiSize, "%d.%d.%d", OSTX_API_VERSION_MAJOR,
                        OSTX_API_VERSION_MINOR, OSTX_API_VERSION_BUILD);
}

int32_t CFrameMetaData::Binarize(unsigned char* pOut, unsigned int uiSize)
{
    if (!pOut || uiSize < s_uiBinarizeSize)
        return -1;
    // Clears the caller's entire buffer, also beyond the record, so offsets without a write below,
    // such as 190 to 201, hold zeros.
    memset(pOut, 0, uiSize);
    PutUns(pOut, 0, 4, m_uiMagicNumber);
    PutUns(pOut, 4, 2, s_uiBinarizeSize);
    // The output is a version 3 record whatever was parsed, which is why the binning factors are
    // written two bytes wide.
    PutUns(pOut, 6, 2, 3);
    memcpy(pOut + 8, m_szCameraModel, 40);
    memcpy(pOut + 48, m_szCameraSerialNumber, 24);
    PutUns(pOut, 72, 4, m_uiFirmwareVersion);
    PutUns(pOut, 76, 2, static_cast<uint32_t>(m_iTemperatureSetPoint));
    PutUns(pOut, 78, 1, m_uiCoolerDutyCycle);
    EncodeCommonBlock(*this, pOut);
    PutUns(pOut, 140, 1, m_uiControlBlock2);
    PutUns(pOut, 141, 2, static_cast<uint32_t>(m_iBaseTemperature));
    PutUns(pOut, 143, 2, static_cast<uint32_t>(m_iFPGATemperature));
    PutUns(pOut, 145, 2, m_uiVerticalBinning);
    PutUns(pOut, 147, 1, m_uiControlBlockTest);
    PutUns(pOut, 148, 2, m_uiTestLowGainAbsolute);
    PutUns(pOut, 150, 2, m_uiTestHighGainAbsolute);
    // Version 1 records hold no time text, so one is printed from the numeric fields. This changes
    // the object itself and is the reason the method is not const. At most 29 characters and a
    // terminator fit the field.
    if (m_uiMetadataVersion == 1)
        TimeMetaToString2(m_szCaptureTimeText, 30);
    memcpy(pOut + 152, m_szCaptureTimeText, 30);
    PutUns(pOut, 182, 4, m_uiLatitude);
    PutUns(pOut, 186, 4, m_uiLongitude);
    // The library text names the API version doing the writing and not the one found in the parsed
    // record.
    GetApiString(pOut + 202, 12);
    PutUns(pOut, 214, 1, m_uiHorizontalPixelSize);
    PutUns(pOut, 215, 1, m_uiVerticalPixelSize);
    PutUns(pOut, 216, 3, static_cast<uint32_t>(m_iBlackLevelAdjustHigh));
    PutUns(pOut, 219, 2, static_cast<uint32_t>(m_iBlackLevelSunHigh));
    // The padding is copied at the length it was read with. Version 1 has none, and its bytes stay
    // zero.
    if (m_uiMetadataVersion == 2)
        memcpy(pOut + 221, m_aucPadding, s_uiPaddingV2);
    else if (m_uiMetadataVersion != 1)
        memcpy(pOut + 221, m_aucPadding, s_uiPaddingV3);
    return static_cast<int32_t>(s_uiBinarizeSize);
}

int32_t CFrameMetaData::GetRawMetaData(unsigned char* pOut, unsigned int uiSize) const
{
    // Returns the bytes as they were parsed: the setters below do not touch them, whereas Binarize
    // reflects the current fields. With nothing parsed, the count is 0.
    const uint32_t uiCopy = std::min(m_uiMetadataLength, m_uiRawMetaDataSize);
    if (!pOut || uiSize < uiCopy)
        return -1;
    memcpy(pOut, m_aucRawMetaData, uiCopy);
    return static_cast<int32_t>(uiCopy);
}

void CFrameMetaData::SetBitsPerPixel(unsigned int uiBits)
{
    m_uiSensorPixelBitDepth = m_uiDataPixelBitDepth = uiBits;
}

void CFrameMetaData::SetHDRFrame(bool bHDR)
{
    // Flag and control bit change together; otherwise a record written by Binarize would come back
    // with the old mode when parsed.
    m_bHDRMode = bHDR;
    m_uiControlBlock = bHDR ? (m_uiControlBlock | 0x20) : (m_uiControlBlock & ~0x20u);
}

void CFrameMetaData::SetPixelEndianFormat(bool bLittleEndian)
{
    m_bPixelOrderedImage = bLittleEndian;
    // Bit 0x40 is the one SetControlBlockFlags reads into m_bPixelOrderedImage, so the setting
    // survives a write and a new Parse.
    m_uiControlBlock = bLittleEndian ? (m_uiControlBlock | 0x40) : (m_uiControlBlock & ~0x40u);
}

void CFrameMetaData::SetDimensions(unsigned int uiWidth, unsigned int uiHeight)
{
    // A zero size would make the inclusive stop position wrap to the largest unsigned value, so
    // the call is ignored and the old dimensions stay.
    if (uiWidth == 0 || uiHeight == 0)
        return;
    m_uiHorizontalPixels = uiWidth;
    m_uiVerticalPixels = uiHeight;
    // The image area restarts at the origin: 1920 by 1080 ends at column 1919 and row 1079.
    // Reference rows, reference pixels and binning are left alone and still count in the frame
    // dimensions.
    m_uiImageStartRow = m_uiImageStartColumn = 0;
    m_uiImageStopRow = uiHeight - 1;
    m_uiImageStopColumn = uiWidth - 1;
}
