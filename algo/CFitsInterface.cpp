#include "algo/CFitsInterface.h"

#include "algo/CFrameMetaData.h"
#include "algo/ImageFileIo.h"
#include "common/CLog.h"
#include "common/util.h"
#include "ostrix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace {

// Standard FITS readers require the mandatory keywords in fixed format: the value
// right-justified to column 30.
constexpr const char* s_apszFixedFormatKeys[] = {"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2"};

// Keys that are not in the list get their value directly behind the equals sign and blank.
bool IsFixedFormatKey(const char* pszKey)
{
    for (const char* psz : s_apszFixedFormatKeys) {
        if (strcmp(psz, pszKey) == 0)
            return true;
    }
    return false;
}

// Value of one card: iType tells which of the other members counts, and 0 marks a card without a
// value. pszValue is not owned; it points into the metadata or the scratch buffer, so it must be
// used before the next card is built.
struct SCardValue {
    int32_t iType;
    uint32_t uiValue;
    int32_t iValue;
    double dblValue;
    const char* pszValue;
};

SCardValue Uint(uint32_t ui)
{
    return {CFitsInterface::TYPE_UINT, ui, 0, 0.0, nullptr};
}
SCardValue Int(int32_t i)
{
    return {CFitsInterface::TYPE_INT, 0, i, 0.0, nullptr};
}
SCardValue Float(double dbl)
{
    return {CFitsInterface::TYPE_FLOAT, 0, 0, dbl, nullptr};
}
SCardValue Text(const char* psz)
{
    return {CFitsInterface::TYPE_STRING, 0, 0, 0.0, psz};
}
// Type 0 takes the default branch in DoWriteHeader, which uses up a card and leaves it blank.
SCardValue NoValue()
{
    return {0, 0, 0, 0.0, nullptr};
}

// FITS readers reject a DATE-OBS that is not a calendar date; such a capture date
// (blank capture time, zero fields) leaves its card blank.
SCardValue CaptureDate(const CFrameMetaData& m, char* psz, size_t n)
{
    // February is listed with 29 days, and the leap year test below takes the 29th back in common
    // years: 29 February passes for 2024 and 2000 but fails for 2023 and 1900.
    static constexpr uint32_t s_auiDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const uint32_t y = m.m_uiCaptureYear, mo = m.m_uiCaptureMonth, d = m.m_uiCaptureDay;
    const bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The order matters: mo is known to be 1 to 12 before mo - 1 indexes the table, so month 0
    // never reaches it. A second of 60 is allowed, which leaves room for a leap second.
    const bool bValid = m.m_bCaptureTimeValid && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= s_auiDays[mo - 1] &&
                        (mo != 2 || d <= 28 || bLeap) && m.m_uiCaptureHour < 24 && m.m_uiCaptureMinute < 60 &&
                        m.m_uiCaptureSecond < 61;
    if (!bValid)
        return NoValue();
    m.GetCaptureDate(psz, static_cast<unsigned int>(n));
    return Text(psz);
}

// One row of the card table. pfnValue is a lambda without captures, so it converts to a plain
// function pointer; text that has to be composed goes into the scratch buffer, which the following
// cards reuse.
struct SCard {
    const char* pszKey;
    const char* pszComment;
    SCardValue (*pfnValue)(const CFrameMetaData& m, char* pszScratch, size_t uiScratch);
    bool bGpsOnly;  // omitted for version 1 metadata, which has no GPS
};

// These are exactly 140 characters, which fill two COMMENT cards of 70; one more character would
// start a third card and shift all cards behind it.
constexpr const char* s_pszFitsReference =
    "FITS (Flexible Image Transport System) format is defined in 'Astronomy and Astrophysics', volume 376, "
    "page 359; bibcode: 2001A&A...376..359H";

// Cards behind the two COMMENT cards, in the order they are written.
#define CARD(key, comment, value)                                                                                      \
    {                                                                                                                  \
        key, comment,                                                                                                  \
            [](const CFrameMetaData& m, char* s, size_t n) {                                                           \
                (void)m, (void)s, (void)n;                                                                             \
                return value;                                                                                          \
            },                                                                                                         \
            false                                                                                                      \
    }
// The value expression sees only m here: the scratch parameters have no names, so a GPS card
// cannot compose text.
#define GPS_CARD(key, comment, value)                                                                                  \
    {                                                                                                                  \
        key, comment, [](const CFrameMetaData& m, char*, size_t) { return value; }, true                               \
    }

// BZERO 32768 with BSCALE 1 tells a reader to add back what StoredPixel takes off, so the cards
// and the conversion must change together. Keys may have at most eight characters, since WriteCard
// cuts longer ones. The table and the cards DoWriteHeader adds itself have to fit into the header
// size.
const SCard s_aMetaCards[] = {
    CARD("BSCALE", nullptr, Float(1.0)),
    CARD("BZERO", nullptr, Float(32768.0)),
    CARD("INSTRUME", "Camera Model", Text(m.m_szCameraModel)),
    CARD("SERIAL", "Camera serial number", Text(m.m_szCameraSerialNumber)),
    CARD("FIRMVER", "Firmware Version", Uint(m.m_uiFirmwareVersion)),
    CARD("APIVER", "Ostrix API Version",
         (snprintf(s, n, "Created By libostrix %d.%d.%d", OSTX_API_VERSION_MAJOR, OSTX_API_VERSION_MINOR,
                   OSTX_API_VERSION_BUILD),
          Text(s))),
    CARD("METAVER", "Metadata Version", Uint(m.m_uiMetadataVersion)),
    CARD("DATE-OBS", "Date of observation (capture)", CaptureDate(m, s, n)),
    CARD("DATE", "File create date", (utilOSGetLocalTimeString(s, static_cast<uint32_t>(n)), Text(s))),
    CARD("CCD-TEMP", "CCD Temperature (C)", Int(m.m_iSensorColdTemp)),
    CARD("FPGATEMP", "FPGA Temperature (C)", Int(m.m_iFPGATemperature)),
    CARD("BASETEMP", "Heatsink Temperature (C)", Int(m.m_iBaseTemperature)),
    CARD("SENSTEMP", "Sensor Temperature (C)", Float(m.GetSensorTemperature())),
    CARD("BKSDILL", "Back Side Illuminated", Uint(m.m_bBackSideIlluminated)),
    CARD("XBINNING", "Binning factor used on the X axis", Uint(m.m_uiHorizontalBinning)),
    CARD("YBINNING", "Binning factor used on the Y axis", Uint(m.m_uiVerticalBinning)),
    CARD("BLKLVLAD", "Black Level Adjust value", Uint(m.m_uiBlackLevelAdjust)),
    CARD("BLKLVLSN", "Black Level Sun value", Uint(m.m_uiBlackLevelSun)),
    CARD("DEADPXCR", "Dead Pixel Correction flag", Uint(m.m_bDeadPixelCorrection)),
    CARD("EXPTIME", "Duration of exposure in 10us periods", Uint(m.m_uiExposureTime)),
    CARD("FRAMENUM", "Frame Number", Uint(m.m_uiFrameNumber)),
    CARD("ISHIFRM", "Is High Frame flag", Uint(m.m_bTestIsHighFrame)),
    CARD("ISMRGFRM", "Is Merged Frame flag", Uint(m.m_bTestIsMergedFrame)),
    CARD("GAIN", "Gain Value", Float(m.m_bTestIsHighFrame ? m.GetHighGainValue() : m.GetLowGainValue())),
    CARD("LOWDARK", "Low Dark Current flag", Uint(m.m_bLowDarkCurrent)),
    CARD("LOWNOISE", "Low Noise flag", Uint(m.m_bLowNoise)),
    GPS_CARD("GPS_LOCK", "GPS Present at Capture Time", Uint(m.m_bGPSLocked)),
    GPS_CARD("GEO_LAT", "[deg] Geocentric latitude", Float(m.GetGPSLatitude())),
    GPS_CARD("GEO_LONG", "[deg] Geocentric longitude", Float(m.GetGPSLongitude())),
    CARD("HDR-MODE", "Image captured in HDR Mode", Uint(m.m_bHDRMode)),
    CARD("HRZDIRIN", "Horizontal Scan Direction Invert flag", Uint(m.m_bHorzScanDirInvert)),
    CARD("VRTDIRIN", "Vertical Scan Direction Invert flag", Uint(m.m_bVertScanDirInvert)),
    CARD("ILLSTRDL", "Illumination Start Delay", Int(m.m_iIlluminStartDelay)),
    CARD("ILLSTPDL", "Illumination Stop Delay", Int(m.m_iIlluminStopDelay)),
    CARD("STRTCOL", "Starting Exposure Column", Uint(m.m_uiImageStartColumn)),
    CARD("STRTEXRW", "Starting Exposure Row", Uint(m.m_uiImageStartRow)),
    CARD("IMGSTPCL", "Image Stop Exposure Column", Uint(m.m_uiImageStopColumn)),
    CARD("IMGSTPRW", "Image Stop Exposure Row", Uint(m.m_uiImageStopRow)),
    CARD("NONRWALL", "Non-Row Alligned Image flag", Uint(m.m_bNonRowAllignedImage)),
    CARD("NUMDTCH", "Number Of Data Channels", Uint(m.m_uiNumberOfDataChannels)),
    CARD("PXLORDIM", "Pixel Ordered Image flag", Uint(m.m_bPixelOrderedImage)),
    CARD("PREREFRW", "Number of Pre-Reference Rows", Uint(m.m_uiPreReferenceRows)),
    CARD("PSTREFRW", "Number of Post-Reference Rows", Uint(m.m_uiPostReferenceRows)),
    CARD("PRFPXPRW", "Number of Pre Reference pixels per row", Uint(m.m_uiPreRowRefPixels)),
    CARD("RFPXLPRW", "Number of Post Reference pixels per row", Uint(m.m_uiPostRowRefPixels)),
    CARD("SNRPXLDP", "Sensor Pixel Depth capability", Uint(m.m_uiSensorPixelBitDepth)),
    CARD("SHUTOPDL", "Shutter Open Delay", Int(m.m_iShutterOpenDelay)),
    CARD("SHUTCLDL", "Shutter Close Delay", Int(m.m_iShutterCloseDelay)),
    CARD("TRKFRMPR", "Tracking Frames Per Image Frame", Uint(m.m_uiTrackingFramesPerImageFrame)),
    CARD("TRKSTRCL", "Tracking Start Column", Uint(m.m_uiTrackingStartColumn)),
    CARD("TRKSTRRW", "Tracking Start Row", Uint(m.m_uiTrackingStartRow)),
    CARD("TRKSTPCL", "Tracking Stop Column", Uint(m.m_uiTrackingStopColumn)),
    CARD("TRKSTPRW", "Tracking Stop Row", Uint(m.m_uiTrackingStopRow)),
};

#undef CARD
#undef GPS_CARD

// Stored form of a pixel: value - 32768 as a big-endian signed word, which is the
// value with its top bit inverted, bytes swapped.
inline uint16_t StoredPixel(uint16_t uiHostPixel)
{
    // Example: 40000 is 0x9C40; inverting the top bit gives 0x1C40, which is 7232 = 40000 - 32768,
    // and the swap puts it in memory as the bytes 1C 40. A pixel of 0 becomes -32768.
    return __builtin_bswap16(static_cast<uint16_t>(uiHostPixel ^ 0x8000));
}

// pOut may be the same array as pIn, because each word is read before its own place is written;
// CreateImageBuffer relies on that.
void ConvertPixels(uint16_t* pOut, const uint16_t* pIn, uint64_t ullCount)
{
    for (uint64_t i = 0; i < ullCount; ++i)
        pOut[i] = StoredPixel(pIn[i]);
}

// Writes the whole buffer, retrying short writes; false on any failure.
bool WriteAll(int iFd, const uint8_t* p, uint64_t ullBytes)
{
    while (ullBytes > 0) {
        const ssize_t iWritten = write(iFd, p, ullBytes);
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (iWritten < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure as well, because repeating a write that makes no
        // progress might never end.
        if (iWritten <= 0)
            return false;
        p += iWritten;
        ullBytes -= static_cast<uint64_t>(iWritten);
    }
    return true;
}

}  // namespace

CFitsInterface::CFitsInterface() : m_pLog(CLog::getInstance()) {}

CFitsInterface::~CFitsInterface()
{
    FreeAll();
}

void CFitsInterface::ExtraBytes(uint64_t ullPixels, uint32_t uiBitsPerPixel, uint32_t& uiHeaderSize,
                                uint32_t& uiPadding)
{
    uiHeaderSize = s_uiHeaderSize;
    // ceil(pixels * bits / 8) without overflowing for any 64-bit pixel count
    const uint64_t ullBits = (ullPixels % 8) * uiBitsPerPixel;
    // Each full group of eight pixels takes uiBitsPerPixel bytes, and just the remainder is
    // rounded up. Ten pixels of 12 bits give 1 * 12 + (24 + 7) / 8 = 15 bytes.
    const uint64_t ullDataBytes = (ullPixels / 8) * uiBitsPerPixel + (ullBits + 7) / 8;
    const uint32_t uiRest = static_cast<uint32_t>(ullDataBytes % s_uiBlockSize);
    // Data that ends on a block boundary gets no padding, not a whole extra block. With the
    // 2880-byte blocks of FITS, 200 bytes of data need 2680 bytes of padding.
    uiPadding = uiRest ? s_uiBlockSize - uiRest : 0;
}

void CFitsInterface::AllocateImageCopy(uint64_t ullPixels, uint32_t uiHeaderSize)
{
    // Keeps the size computed below from wrapping round to a small number. Such a request ends
    // without a buffer, just like a failed malloc, so callers have to test m_pImageCopy.
    if (ullPixels > (UINT64_MAX - uiHeaderSize) / 2) {
        FreeAll();
        return;
    }
    const uint64_t ullNeeded = uiHeaderSize + 2 * ullPixels;
    // A buffer that is large enough is used again, with its old contents still in it.
    if (m_pImageCopy && m_ullImageCopySize >= ullNeeded)
        return;
    // The old contents are not needed, so the buffer is freed first and the two never exist side
    // by side.
    FreeAll();
    m_pImageCopy = static_cast<uint8_t*>(malloc(ullNeeded));
    m_ullImageCopySize = m_pImageCopy ? ullNeeded : 0;
}

// Clears the size along with the pointer, so that AllocateImageCopy cannot take a freed buffer for
// a usable one. Calling it twice is fine, since free accepts null.
void CFitsInterface::FreeAll()
{
    free(m_pImageCopy);
    m_pImageCopy = nullptr;
    m_ullImageCopySize = 0;
}

int32_t CFitsInterface::WriteCard(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, const char* pszValue, bool bFixed,
                                  const char* pszComment)
{
    // The size is compared with one card first, so the unsigned subtraction behind it cannot wrap.
    // On -1 the offset stays where it was.
    if (!pBuf || uiSize < s_uiCardSize || m_uiCardOffset > uiSize - s_uiCardSize)
        return -1;
    // The extra byte holds the terminator of snprintf, which is not copied into the card.
    char szCard[s_uiCardSize + 1];
    int iLength = 0;
    // The key fills columns 1 to 8 and the equals sign and blank follow in 9 and 10. Padding the
    // value to 20 characters then makes it end in column 30, as with the 16 of BITPIX.
    if (pszValue && bFixed)
        iLength = snprintf(szCard, sizeof(szCard), "%-8.8s= %20s", pszKey, pszValue);
    else if (pszValue)
        iLength = snprintf(szCard, sizeof(szCard), "%-8.8s= %s", pszKey, pszValue);
    else
        iLength = snprintf(szCard, sizeof(szCard), "%-8.8s", pszKey);
    // snprintf returns the length the full text would have had, so a value that was cut is too
    // long here and gets no comment. At the limit of 76 characters there is still room for a
    // blank, the slash, another blank and one character of the comment.
    if (pszComment && iLength >= 0 && iLength < static_cast<int>(s_uiCardSize) - 3) {
        // A card without a value puts the slash one column after the keyword.
        const int iSlash = pszValue ? iLength + 1 : 9;
        snprintf(szCard + iLength, sizeof(szCard) - static_cast<size_t>(iLength), "%*s/ %s", iSlash - iLength, "",
                 pszComment);
    }
    uint8_t* pCard = pBuf + m_uiCardOffset;
    memset(pCard, ' ', s_uiCardSize);
    // Cards are padded with blanks and hold no zero byte, so the copy stops before the terminator.
    memcpy(pCard, szCard, strnlen(szCard, s_uiCardSize));
    m_uiCardOffset += s_uiCardSize;
    return 0;
}

int32_t CFitsInterface::RecWriteNextKey(uint8_t* pBuf, uint32_t uiSize, int32_t iType, const char* pszKey,
                                        const void* pValue, const char* pszComment)
{
    if (!pszKey)
        return -1;
    // A null value means a card with the keyword alone, which is how END is written.
    if (!pValue)
        return WriteCard(pBuf, uiSize, pszKey, nullptr, false, pszComment);
    m_szValue[0] = 0;
    switch (iType) {
    case TYPE_LOGICAL:
        snprintf(m_szValue, sizeof(m_szValue), "%s", *static_cast<const bool*>(pValue) ? "T" : "F");
        break;
    case TYPE_STRING: {
        // Quotes inside the text are doubled and other non-printable characters
        // replaced, as FITS strings require; at most 68 characters.
        const char* psz = static_cast<const char*>(pValue);
        // uiOut counts the opening quote too. Text takes positions 1 to 68 and the closing quote
        // position 69 at the latest, so the value has at most 70 characters, just what is left
        // behind the key and the equals sign.
        size_t uiOut = 0;
        m_szValue[uiOut++] = '\'';
        for (size_t i = 0; psz[i] && uiOut < 69; ++i) {
            const char c = psz[i];
            if (c == '\'') {
                // A doubled quote goes in as a pair or not at all, because half a pair would end
                // the string early.
                if (uiOut + 2 > 69)
                    break;
                m_szValue[uiOut++] = '\'';
                m_szValue[uiOut++] = '\'';
            } else {
                // The replacement works byte by byte, so a two-byte UTF-8 character turns into two
                // question marks.
                m_szValue[uiOut++] = (c >= 0x20 && c <= 0x7E) ? c : '?';
            }
        }
        // An empty text becomes one blank between the quotes, because two quotes with nothing
        // between them are a null string in FITS.
        if (uiOut == 1)
            m_szValue[uiOut++] = ' ';
        m_szValue[uiOut++] = '\'';
        m_szValue[uiOut] = 0;
        break;
    }
    case TYPE_UINT: snprintf(m_szValue, sizeof(m_szValue), "%u", *static_cast<const uint32_t*>(pValue)); break;
    case TYPE_INT: snprintf(m_szValue, sizeof(m_szValue), "%d", *static_cast<const int32_t*>(pValue)); break;
    case TYPE_FLOAT:
        // The card holds a single-precision value: print what a reader gets back.
        snprintf(m_szValue, sizeof(m_szValue), "%f",
                 static_cast<double>(static_cast<float>(*static_cast<const double*>(pValue))));
        break;
    default:
        // Unknown type: the card is used up and stays blank.
        if (!pBuf || uiSize < s_uiCardSize || m_uiCardOffset > uiSize - s_uiCardSize)
            return -1;
        // Only the offset moves and not even the keyword is written; the blanks are those
        // DoWriteHeader filled in beforehand.
        m_uiCardOffset += s_uiCardSize;
        return 0;
    }
    return WriteCard(pBuf, uiSize, pszKey, m_szValue, IsFixedFormatKey(pszKey), pszComment);
}

int32_t CFitsInterface::RecWriteNextKey(uint8_t* pBuf, uint32_t uiSize, const char* pszText)
{
    const size_t uiLength = pszText ? strlen(pszText) : 0;
    size_t uiPos = 0;
    // The body runs before the test, so an empty text still produces one COMMENT card.
    do {
        char szPart[71] = {};
        // A text of 100 characters is split into 70 and 30, without regard to word boundaries. The
        // array has 71 zeroed bytes, so a full part is still terminated for strlen.
        memcpy(szPart, pszText + uiPos, std::min<size_t>(70, uiLength - uiPos));
        // Checked for each part, so a long text can leave some cards written and then return -1.
        if (!pBuf || uiSize < s_uiCardSize || m_uiCardOffset > uiSize - s_uiCardSize)
            return -1;
        uint8_t* pCard = pBuf + m_uiCardOffset;
        memset(pCard, ' ', s_uiCardSize);
        memcpy(pCard, "COMMENT", 7);
        // The text starts in column 11, which leaves 80 - 10 = 70 characters and sets the step of
        // the loop.
        memcpy(pCard + 10, szPart, strlen(szPart));
        m_uiCardOffset += s_uiCardSize;
        uiPos += 70;
    } while (uiPos < uiLength);
    return 0;
}

// This and the next helpers pair a type code with a pointer to exactly the type RecWriteNextKey
// casts it back to. The pointer is untyped, so the compiler would not notice a mismatch.
int32_t CFitsInterface::RecWriteKeyLogical(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, bool bValue,
                                           const char* pszComment)
{
    return RecWriteNextKey(pBuf, uiSize, TYPE_LOGICAL, pszKey, &bValue, pszComment);
}

int32_t CFitsInterface::RecWriteKeyString(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, const char* pszValue,
                                          const char* pszComment)
{
    // Null is turned into an empty text, because a null pointer would mean a card without a value.
    return RecWriteNextKey(pBuf, uiSize, TYPE_STRING, pszKey, pszValue ? pszValue : "", pszComment);
}

int32_t CFitsInterface::RecWriteKeyInt(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, int32_t iValue,
                                       const char* pszComment)
{
    return RecWriteNextKey(pBuf, uiSize, TYPE_INT, pszKey, &iValue, pszComment);
}

// The flags of the metadata cards come through here as well, so they appear as numbers and not as
// T or F.
int32_t CFitsInterface::RecWriteKeyUint(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, uint32_t uiValue,
                                        const char* pszComment)
{
    return RecWriteNextKey(pBuf, uiSize, TYPE_UINT, pszKey, &uiValue, pszComment);
}

// The value travels as a double, and TYPE_FLOAT must read it as one; it is narrowed to float only
// when printed.
int32_t CFitsInterface::RecWriteKeyFloat(uint8_t* pBuf, uint32_t uiSize, const char* pszKey, double dblValue,
                                         const char* pszComment)
{
    return RecWriteNextKey(pBuf, uiSize, TYPE_FLOAT, pszKey, &dblValue, pszComment);
}

int32_t CFitsInterface::DoWriteHeader(uint8_t* pBuf, uint32_t uiSize, CFrameMetaData& meta)
{
    // Starting again at 0 lets the same object write one header after another.
    m_uiCardOffset = 0;
    if (!pBuf)
        return -1;
    // Blanks the whole header size, since the skipped cards and the space behind END must read as
    // blanks. This happens before the dimensions are checked, so a failing call has already
    // overwritten the buffer.
    memset(pBuf, ' ', uiSize);
    unsigned int uiWidth = 0, uiHeight = 0;
    if (meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    if (RecWriteKeyLogical(pBuf, uiSize, "SIMPLE", true, "file does conform to FITS standard") != 0)
        return -1;
    // FITS requires SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2 to come first and in this order, so
    // new cards belong further down.
    RecWriteKeyUint(pBuf, uiSize, "BITPIX", 16, "number of bits per data pixel");
    RecWriteKeyUint(pBuf, uiSize, "NAXIS", 2, "number of data axes");
    RecWriteKeyUint(pBuf, uiSize, "NAXIS1", uiWidth, "The X Axis (width) of Image");
    RecWriteKeyUint(pBuf, uiSize, "NAXIS2", uiHeight, "The Y Axis (height) of Image");
    RecWriteKeyLogical(pBuf, uiSize, "EXTEND", true, "FITS dataset may contain extensions            ");
    RecWriteNextKey(pBuf, uiSize, s_pszFitsReference);
    for (const SCard& card : s_aMetaCards) {
        if (card.bGpsOnly && meta.m_uiMetadataVersion == 1)
            continue;
        // The text in v may lie in m_szScratch, which the next round overwrites. RecWriteNextKey
        // formats into m_szValue, a separate buffer, so it does not write over the text it reads.
        const SCardValue v = card.pfnValue(meta, m_szScratch, sizeof(m_szScratch));
        switch (v.iType) {
        case TYPE_STRING: RecWriteKeyString(pBuf, uiSize, card.pszKey, v.pszValue, card.pszComment); break;
        case TYPE_UINT: RecWriteKeyUint(pBuf, uiSize, card.pszKey, v.uiValue, card.pszComment); break;
        case TYPE_INT: RecWriteKeyInt(pBuf, uiSize, card.pszKey, v.iValue, card.pszComment); break;
        case TYPE_FLOAT: RecWriteKeyFloat(pBuf, uiSize, card.pszKey, v.dblValue, card.pszComment); break;
        // The address of v serves only as a pointer that is not null: with null the keyword would
        // be written, while type 0 leaves the whole card blank.
        default: RecWriteNextKey(pBuf, uiSize, 0, card.pszKey, &v, card.pszComment); break;
        }
    }
    RecWriteNextKey(pBuf, uiSize, 0, "END", nullptr, nullptr);
    return 0;
}

int32_t CFitsInterface::CreateImageBuffer(uint16_t* pBuf, uint32_t uiHeaderSize, uint32_t uiPixelCount,
                                          CFrameMetaData& meta, bool bPixelsBigEndian)
{
    // The pixels must already lie at uiHeaderSize, and pBuf must hold that many bytes plus two per
    // pixel. No padding is added behind them.
    if (!pBuf || uiHeaderSize < s_uiHeaderSize)
        return -1;
    const int32_t iResult = DoWriteHeader(reinterpret_cast<uint8_t*>(pBuf), uiHeaderSize, meta);
    if (iResult != 0)
        return iResult;
    uint8_t* pBytes = reinterpret_cast<uint8_t*>(pBuf) + uiHeaderSize;
    if (reinterpret_cast<uintptr_t>(pBytes) % alignof(uint16_t) != 0) {
        // Pixels behind an odd header size: byte by byte.
        for (uint64_t i = 0; i < uiPixelCount; ++i) {
            // Does the same as StoredPixel in two steps: 0x9C40 lies in memory as 40 9C, the swap
            // makes it 9C 40 and the inverted top bit 1C 40.
            uint8_t* pb = pBytes + 2 * i;
            if (!bPixelsBigEndian)
                std::swap(pb[0], pb[1]);
            pb[0] ^= 0x80;
        }
        return 0;
    }
    uint16_t* p = reinterpret_cast<uint16_t*>(pBytes);
    if (bPixelsBigEndian) {
        // Bit 7 of each pixel's first byte, which is the low byte of a host word.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "host words are little-endian");
        // The bytes are in file order already, so only the sign bit changes: 9C 40 is read as the
        // word 0x409C, becomes 0x401C and lies in memory as 1C 40.
        for (uint64_t i = 0; i < uiPixelCount; ++i)
            p[i] ^= 0x0080;
    } else {
        ConvertPixels(p, p, uiPixelCount);
    }
    return 0;
}

int32_t CFitsInterface::CreateImageFile(const std::string& sPath, const uint16_t* pPixels, CFrameMetaData& meta)
{
    if (!pPixels)
        return -1;
    return CreateImageFile(
        sPath, [pPixels](uint64_t ullFirst, uint64_t) { return pPixels + ullFirst; }, meta);
}

int32_t CFitsInterface::CreateImageFile(const std::string& sPath, const PlanePieces& pieces, CFrameMetaData& meta)
{
    unsigned int uiWidth = 0, uiHeight = 0;
    if (!pieces || meta.GetFrameDimensionsBinned(uiWidth, uiHeight) != 0)
        return -1;
    const uint64_t ullPixels = uint64_t(uiWidth) * uiHeight;
    uint32_t uiHeader = 0, uiPadding = 0;
    ExtraBytes(ullPixels, 16, uiHeader, uiPadding);
    // The pixels go out in cache-sized chunks behind the header, converted to the
    // stored form on the way; the last chunk carries the zero padding.
    AllocateImageCopy(std::min(ullPixels, s_ullChunkPixels) + s_uiBlockSize / 2, s_uiHeaderSize);
    if (!m_pImageCopy)
        return -1;
    if (DoWriteHeader(m_pImageCopy, s_uiHeaderSize, meta) != 0)
        return -1;
    const uint64_t ullTotal = s_uiHeaderSize + 2 * ullPixels + uiPadding;

    const int iFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (iFd < 0) {
        m_pLog->log(CLOG_ERROR, "%s: Unable to open file %s, err %d\n", "CreateImageFile", sPath.c_str(), errno);
        return -1;
    }
    bool bWritten = true;
    uint8_t* pChunk = m_pImageCopy + s_uiHeaderSize;
    uint64_t ullDone = 0;
    do {
        const uint64_t ullCount = std::min(s_ullChunkPixels, ullPixels - ullDone);
        const uint16_t* pPiece = pieces(ullDone, ullCount);
        if (!pPiece) {
            bWritten = false;
            break;
        }
        ConvertPixels(reinterpret_cast<uint16_t*>(pChunk), pPiece, ullCount);
        ullDone += ullCount;
        uint64_t ullBytes = 2 * ullCount;
        if (ullDone == ullPixels) {
            memset(pChunk + ullBytes, 0, uiPadding);
            ullBytes += uiPadding;
        }
        const uint8_t* pStart = ullDone == ullCount ? m_pImageCopy : pChunk;  // the header goes with the first
        bWritten = WriteAll(iFd, pStart, ullBytes + static_cast<uint64_t>(pChunk - pStart));
    } while (bWritten && ullDone < ullPixels);
    if (!CloseImageFile(iFd, sPath, bWritten)) {
        m_pLog->log(CLOG_ERROR, "%s: Error writing file %s, size %d\n", "CreateImageFile", sPath.c_str(),
                    static_cast<int>(ullTotal));
        return -1;
    }
    m_pLog->log(CLOG_ERROR, "%s: Successfully wrote file %s, size %d\n", "CreateImageFile", sPath.c_str(),
                static_cast<int>(ullTotal));
    return 0;
}
