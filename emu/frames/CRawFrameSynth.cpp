#include "emu/frames/CRawFrameSynth.h"

#include "ostrix.h"

namespace {

// Rounds up so that a partly filled bin still counts as a pixel: 65 pixels binned by 2 give 33.
// Divisors 0 and 1 both return the value unchanged.
uint32_t CeilDiv(uint32_t uiValue, uint32_t uiDivisor)
{
    return uiDivisor > 1 ? (uiValue + uiDivisor - 1) / uiDivisor : uiValue;
}

bool IsMirex(uint32_t uiType)
{
    return (uiType >> 24) == 0x03;
}

// Values written most significant bit first into a byte buffer of room enough.
class CBitWriter {
public:
    explicit CBitWriter(uint8_t* pOut) : m_pOut(pOut) {}
    // The low uiBits (below 32) of uiValue, most significant first. Bits
    // above the pending ones fall out of the accumulator unread.
    void Put(uint32_t uiValue, unsigned uiBits)
    {
        m_ullBits = (m_ullBits << uiBits) | (uiValue & ((1ull << uiBits) - 1));
        m_uiFill += uiBits;
        while (m_uiFill >= 8) {
            m_uiFill -= 8;
            *m_pOut++ = uint8_t(m_ullBits >> m_uiFill);
        }
    }
    // Completes a partial last byte with zero bits.
    void Flush()
    {
        if (m_uiFill != 0)
            Put(0, 8 - m_uiFill);
    }

private:
    uint8_t* m_pOut;
    uint64_t m_ullBits = 0;
    unsigned m_uiFill = 0;
};

constexpr uint32_t Bit(uint32_t uiValue)
{
    return 1u << uiValue;
}

// What the cameras of a device type send: the model they report, bit depths as
// masks of 1 << bits, binning factors as a mask of 1 << factor.
struct SSensorRules {
    uint32_t uiType;
    const char* pszName;
    const char* pszModel;
    const char* pszBackSideModel;  // of the back-side illuminated variant
    uint32_t uiDualGainBits;       // 0: no dual-gain read-out
    uint32_t uiSingleGainBits;
    uint32_t uiBinnings;
    bool bSquareBinning;
};

// Bit 0 is clear so that a factor of 0 is refused. CameraConflict also compares against this exact
// mask to accept factors of 32 and more, which have no bit of their own.
constexpr uint32_t s_uiAnyBinning = ~1u;

constexpr SSensorRules s_aSensorRules[] = {
    {OSTXDEV_GSENSE400, "GSENSE400", "VT400 Camera", nullptr, Bit(12), Bit(12), Bit(1), true},
    {OSTXDEV_GSENSE2020, "GSENSE2020", "VT2020 Camera", "VT2020 BSI Camera", Bit(12), Bit(12) | Bit(13) | Bit(16),
     Bit(1) | Bit(2) | Bit(4), true},
    {OSTXDEV_GSENSE4040, "GSENSE4040", "VT4040 Camera", nullptr, Bit(12), Bit(12), Bit(1) | Bit(2) | Bit(4), true},
    {OSTXDEV_GSENSE6060, "GSENSE6060", "VT6060 Camera", nullptr, Bit(12), Bit(16), s_uiAnyBinning, false},
    {OSTXDEV_IMX183, "IMX183", "IMX183 Camera", nullptr, 0, Bit(16), Bit(1) | Bit(2) | Bit(3), true},
    // a binned CCD read-out is described as its whole grid, unbinned
    {OSTXDEV_MIREX_23084, "CCD230-84", "MIREX CCD230-84 Camera", nullptr, 0, Bit(16), Bit(1), true},
    {OSTXDEV_MIREX_23042, "CCD230-42", "MIREX CCD230-42 Camera", nullptr, 0, Bit(16), Bit(1), true},
    {OSTXDEV_MIREX_4320, "4320", "MIREX 4320 Camera", nullptr, 0, Bit(16), Bit(1), true},
};

// Returns a pointer into the static table, or null for a type without a row, so callers must check
// it before reading.
const SSensorRules* RulesOf(uint32_t uiType)
{
    for (const SSensorRules& rules : s_aSensorRules)
        if (rules.uiType == uiType)
            return &rules;
    return nullptr;
}

}  // namespace

// Each area is divided and rounded up on its own before the sums, so a plane can be wider than the
// rounded total: 65 image pixels and 1 trailing reference pixel binned by 2 make 33 + 1 = 34
// columns, not 33.
CRawFrameSynth::CRawFrameSynth(const SSynthFrameDesc& frameDesc)
    : m_frameDesc(frameDesc),
      m_bUnbinned(frameDesc.uiDeviceType == OSTXDEV_GSENSE400 || IsMirex(frameDesc.uiDeviceType))
{
    // For these types the planes stay at full size whatever the binning factors are, although
    // MetaRecord still writes the factors to the record.
    const uint32_t uiBx = m_bUnbinned ? 1 : frameDesc.uiHorizontalBinning;
    const uint32_t uiBy = m_bUnbinned ? 1 : frameDesc.uiVerticalBinning;
    m_uiImageWidth = CeilDiv(frameDesc.uiImageWidth, uiBx);
    m_uiImageHeight = CeilDiv(frameDesc.uiImageHeight, uiBy);
    m_uiPreRefPixels = CeilDiv(frameDesc.uiPreRefPixels, uiBx);
    m_uiPostRefPixels = CeilDiv(frameDesc.uiPostRefPixels, uiBx);
    m_uiPreRefRows = CeilDiv(frameDesc.uiPreRefRows, uiBy);
    m_uiPostRefRows = CeilDiv(frameDesc.uiPostRefRows, uiBy);
    m_uiPlaneWidth = m_uiPreRefPixels + m_uiImageWidth + m_uiPostRefPixels;
    m_uiPlaneHeight = m_uiPreRefRows + m_uiImageHeight + m_uiPostRefRows;
}

// For a GSENSE6060 the 12-bit depth alone decides, whatever bHDR says. The three types named below
// need bHDR, and other types count as single-gain even with it set.
bool CRawFrameSynth::IsDualGain() const
{
    const uint32_t uiType = m_frameDesc.uiDeviceType;
    if (uiType == OSTXDEV_GSENSE6060)
        return m_frameDesc.uiBitDepth == 12;
    return m_frameDesc.bHDR &&
           (uiType == OSTXDEV_GSENSE400 || uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE4040);
}

// Builds a list of conditions with their texts and returns the text of the first one that holds,
// so the list order decides which conflict is reported. A single-gain 13-bit IMX183 frame without
// the CMS flag gets the message about the CMS read-out, not the one about missing 13-bit pixels.
std::string CRawFrameSynth::CameraConflict() const
{
    const SSynthFrameDesc& d = m_frameDesc;
    const SSensorRules* pRules = RulesOf(d.uiDeviceType);
    if (pRules == nullptr)
        return "no camera has the device type " + std::to_string(d.uiDeviceType);
    const std::string strSensor = pRules->pszName;
    const uint32_t uiType = d.uiDeviceType;
    const bool bMirex = IsMirex(uiType);
    const bool bGSense2020or4040 = uiType == OSTXDEV_GSENSE2020 || uiType == OSTXDEV_GSENSE4040;
    const bool bVersion3 = d.uiMetadataVersion == 3;
    // A depth of 32 or more becomes an empty mask, which avoids an undefined shift and matches no
    // read-out.
    const uint32_t uiBits = d.uiBitDepth < 32 ? Bit(d.uiBitDepth) : 0;
    auto binsBy = [pRules](uint32_t uiFactor) {
        return uiFactor < 32 ? (pRules->uiBinnings & Bit(uiFactor)) != 0 : pRules->uiBinnings == s_uiAnyBinning;
    };
    const int iQuadrants = d.bQuadrantUL + d.bQuadrantUR + d.bQuadrantLL + d.bQuadrantLR;
    const struct {
        bool bConflict;
        std::string strText;
    } aRules[] = {
        {d.uiMetadataVersion < 1 || d.uiMetadataVersion > 3, "metadata records have the versions 1, 2 and 3"},
        {d.bHDR && pRules->uiDualGainBits == 0, strSensor + " cameras have no dual-gain read-out"},
        {d.bCorrelatedMultipleSample && (uiType != OSTXDEV_GSENSE2020 || d.bHDR || d.uiBitDepth != 13),
         "the CMS read-out is a single-gain GSENSE2020 read-out of 13 bits"},
        {d.uiBitDepth == 13 && !d.bCorrelatedMultipleSample, "13-bit pixels come only from the CMS read-out"},
        {!((d.bHDR ? pRules->uiDualGainBits : pRules->uiSingleGainBits) & uiBits),
         strSensor + (d.bHDR ? " dual-gain" : " single-gain") + " read-outs have no " + std::to_string(d.uiBitDepth) +
             "-bit pixels"},
        {d.bCorrelatedMultipleSample && !bVersion3, "only version 3 records flag a CMS read-out"},
        {d.bBackSideIlluminated && d.uiMetadataVersion == 1,
         "version 1 records cannot flag a back-side illuminated sensor"},
        {!binsBy(d.uiHorizontalBinning) || !binsBy(d.uiVerticalBinning) ||
             (pRules->bSquareBinning && d.uiHorizontalBinning != d.uiVerticalBinning),
         strSensor + " cameras do not bin " + std::to_string(d.uiHorizontalBinning) + " x " +
             std::to_string(d.uiVerticalBinning)},
        {uiType == OSTXDEV_IMX183 && (d.uiPreRefPixels || d.uiPostRefPixels || d.uiPreRefRows || d.uiPostRefRows),
         "IMX183 frames have no reference rows or pixels"},
        {uiType == OSTXDEV_GSENSE400 && !d.bHDR && (d.uiPreRefPixels || d.uiPostRefPixels),
         "a single GSENSE400 read-out has no reference pixels"},
        {(uiType == OSTXDEV_GSENSE400 || bGSense2020or4040) && d.uiPreRefPixels && (d.bHDR || !bVersion3),
         strSensor + (d.bHDR ? " dual-gain lines have" : " version 1 and 2 records describe") +
             " no reference pixels before the image"},
        {uiType == OSTXDEV_GSENSE6060 && !bVersion3 && (d.uiPreRefPixels != 32 || d.uiPostRefPixels != 24),
         "GSENSE6060 version 1 and 2 records describe 32 reference pixels before and 24 after each row"},
        {bMirex && !bVersion3, "only version 3 records describe the read-out quadrants of a CCD"},
        {bMirex && iQuadrants != 4 && iQuadrants != 1, "a CCD is read out through one quadrant or all four"},
        {!bMirex && iQuadrants != 0, strSensor + " frames have no read-out quadrants"},
        {bMirex && iQuadrants == 4 && d.uiPreRefPixels != d.uiPostRefPixels,
         "a four-quadrant read-out has as many reference pixels after each row as before it"},
        {bMirex && iQuadrants == 4 && (m_uiPlaneWidth % 2 || m_uiPlaneHeight % 2),
         "a four-quadrant read-out has an even width and height"},
        {bMirex && iQuadrants == 1 && d.uiPostRefPixels,
         "a one-quadrant read-out has no reference pixels after the row"},
    };
    for (const auto& rule : aRules)
        if (rule.bConflict)
            return rule.strText;
    return {};
}

// With 12 bits, image pixel x 2, y 1 of frame 1 gets low 2 + 3 + 17 = 22 and high 22 * 5 + 1 =
// 111. A reference pixel at plane x 10, y 3 has the tag 10 + 21 = 0x1F, so low is 0xF1F and high
// 0xE1F, or 0xF1F in both for a GSENSE400.
void CRawFrameSynth::FillScene(std::vector<uint16_t>& low, std::vector<uint16_t>& high) const
{
    const uint32_t uiMask = m_frameDesc.uiBitDepth >= 16 ? 0xFFFF : (1u << m_frameDesc.uiBitDepth) - 1;
    const bool bSharedRefs = m_frameDesc.uiDeviceType == OSTXDEV_GSENSE400;
    low.assign(PlanePixels(), 0);
    high.assign(PlanePixels(), 0);
    for (uint32_t y = 0; y < m_uiPlaneHeight; ++y)
        for (uint32_t x = 0; x < m_uiPlaneWidth; ++x) {
            const uint64_t i = uint64_t(y) * m_uiPlaneWidth + x;
            const bool bImage = x >= m_uiPreRefPixels && x < m_uiPreRefPixels + m_uiImageWidth && y >= m_uiPreRefRows &&
                                y < m_uiPreRefRows + m_uiImageHeight;
            if (bImage) {
                const uint32_t uiX = x - m_uiPreRefPixels, uiY = y - m_uiPreRefRows;
                low[i] = uint16_t((uiX + 3 * uiY + 17 * m_frameDesc.uiFrameNumber) & uiMask);
                // Before masking, high minus low is 4 * low + 1, an odd number, so at depths of
                // 12, 13 and 16 bits the planes differ at each image pixel.
                high[i] = uint16_t((low[i] * 5u + 1) & uiMask);
            } else {
                const uint32_t uiTag = (x + 7 * y) & 0xFF;
                low[i] = uint16_t((0xF00 + uiTag) & uiMask);
                high[i] = uint16_t(((bSharedRefs ? 0xF00 : 0xE00) + uiTag) & uiMask);
            }
        }
}

// The order of the tests matters: a Mirex type sends Big16 whatever its depth, and the 13-bit
// stream follows from the CMS flag rather than from the depth. Whatever matches no test falls to
// Pairs12, where PackPixels keeps the low 12 bits of a value.
CRawFrameSynth::EEncoding CRawFrameSynth::Encoding() const
{
    if (IsMirex(m_frameDesc.uiDeviceType))
        return EEncoding::Big16;
    if (m_frameDesc.uiBitDepth == 16 && !IsDualGain())
        return EEncoding::Little16;
    if (m_frameDesc.uiDeviceType == OSTXDEV_GSENSE2020 && !m_frameDesc.bHDR && m_frameDesc.bCorrelatedMultipleSample)
        return EEncoding::Stream13;
    return EEncoding::Pairs12;
}

// Expresses the read-out order as data, so that PackPixels needs no knowledge of the sensor. Run
// boundaries matter beyond the order: in the Pairs12 format a run with an odd count is padded with
// a zero value, so joining or splitting runs can change the bytes.
std::vector<CRawFrameSynth::SRun> CRawFrameSynth::Runs() const
{
    std::vector<SRun> runs;
    const uint64_t W = m_uiPlaneWidth, H = m_uiPlaneHeight;
    const uint64_t w = m_uiImageWidth, pre = m_uiPreRefPixels, post = m_uiPostRefPixels;
    auto rowStart = [&](uint64_t y) { return y * W; };
    auto isRefRow = [&](uint64_t y) { return y < m_uiPreRefRows || y >= m_uiPreRefRows + m_uiImageHeight; };
    const uint32_t uiType = m_frameDesc.uiDeviceType;

    if (IsMirex(uiType)) {
        const bool bAll =
            m_frameDesc.bQuadrantUL && m_frameDesc.bQuadrantUR && m_frameDesc.bQuadrantLL && m_frameDesc.bQuadrantLR;
        if (bAll) {
            // This layout needs an even width and height; an odd one would leave out the middle
            // column or row. CameraConflict reports such sizes.
            const uint64_t half = W / 2;
            // Each step takes one line from the top and one from the bottom, both read from the
            // outer edges towards the centre. With W 8 and H 4 the first step starts at indexes 0,
            // 7, 24 and 31, four pixels each.
            for (uint64_t k = 0; k < H / 2; ++k) {
                runs.push_back({0, rowStart(k), half, 1});
                runs.push_back({0, rowStart(k) + W - 1, half, -1});
                runs.push_back({0, rowStart(H - 1 - k), half, 1});
                runs.push_back({0, rowStart(H - 1 - k) + W - 1, half, -1});
            }
            return runs;
        }
        // One corner, the first flag set in the order UL, UR, LL, LR; without
        // any flag the words go out as an upper-left read.
        bool bMirrorColumns = false;
        bool bMirrorRows = false;
        if (!m_frameDesc.bQuadrantUL) {
            if (m_frameDesc.bQuadrantUR)
                bMirrorColumns = true;
            else if (m_frameDesc.bQuadrantLL)
                bMirrorRows = true;
            else if (m_frameDesc.bQuadrantLR)
                bMirrorColumns = bMirrorRows = true;
        }
        for (uint64_t y = 0; y < H; ++y) {
            // With W 8 and H 4, a lower-right read begins at index 31 and runs left to 24 before
            // it moves up a row.
            const uint64_t uiRow = bMirrorRows ? H - 1 - y : y;
            if (bMirrorColumns)
                runs.push_back({0, rowStart(uiRow) + W - 1, W, -1});
            else
                runs.push_back({0, rowStart(uiRow), W, 1});
        }
        return runs;
    }

    const EEncoding eEncoding = Encoding();
    if (eEncoding == EEncoding::Little16 || eEncoding == EEncoding::Stream13) {
        // The IMX183 sends only its image pixels.
        const uint64_t ullCount = uiType == OSTXDEV_IMX183 ? w * m_uiImageHeight : W * H;
        // One run crosses the row ends without a gap. For the IMX183 it covers exactly the image
        // only when there are no reference areas, a condition CameraConflict checks.
        runs.push_back({0, 0, ullCount, 1});
        return runs;
    }

    if (uiType == OSTXDEV_GSENSE400 && m_frameDesc.bHDR) {
        // Low line, high line, then the reference pixels both planes share.
        for (uint64_t y = 0; y < H; ++y) {
            // The image part is taken from column 0, so this layout relies on having no reference
            // pixels before the image, which CameraConflict checks too. Reference rows go out in
            // the same three parts.
            runs.push_back({0, rowStart(y), w, 1});
            runs.push_back({1, rowStart(y), w, 1});
            runs.push_back({0, rowStart(y) + w, post, 1});
        }
        return runs;
    }

    const bool bPairs = IsDualGain();
    // GSENSE2020/4040 image lines carry no pre reference pixels.
    const bool bLinePre = !bPairs || uiType == OSTXDEV_GSENSE6060;
    for (uint64_t y = 0; y < H; ++y)
        for (int iPlane = 0; iPlane < (bPairs ? 2 : 1); ++iPlane) {
            if (isRefRow(y)) {
                runs.push_back({iPlane, rowStart(y), W, 1});
                continue;
            }
            // A part of width 0 adds a run that yields neither pixels nor padding.
            if (bLinePre)
                runs.push_back({iPlane, rowStart(y), pre, 1});
            runs.push_back({iPlane, rowStart(y) + pre, w, 1});
            runs.push_back({iPlane, rowStart(y) + pre + w, post, 1});
        }
    return runs;
}

std::vector<uint8_t> CRawFrameSynth::PackPixels(const uint16_t* pLow, const uint16_t* pHigh) const
{
    const EEncoding eEncoding = Encoding();
    const std::vector<SRun> runs = Runs();
    // Each 12-bit run is sent as whole pairs.
    auto padded = [eEncoding](const SRun& run) { return eEncoding == EEncoding::Pairs12 && run.ullCount % 2; };
    const unsigned uiBits = eEncoding == EEncoding::Pairs12 ? 12 : eEncoding == EEncoding::Stream13 ? 13 : 16;
    uint64_t ullValues = 0;
    for (const SRun& run : runs)
        ullValues += run.ullCount + padded(run);
    std::vector<uint8_t> out((ullValues * uiBits + 7) / 8);
    uint8_t* pOut = out.data();
    CBitWriter bits(pOut);
    for (const SRun& run : runs) {
        const uint16_t* pPlane = run.iPlane == 0 ? pLow : pHigh;
        for (uint64_t i = 0; i < run.ullCount; ++i) {
            const uint16_t usValue = pPlane[int64_t(run.ullStart) + int64_t(i) * run.llStep];
            switch (eEncoding) {
            case EEncoding::Pairs12: bits.Put(usValue & 0xFFF, 12); break;
            case EEncoding::Stream13: bits.Put(usValue & 0x1FFF, 13); break;
            case EEncoding::Little16:
                *pOut++ = uint8_t(usValue);
                *pOut++ = uint8_t(usValue >> 8);
                break;
            case EEncoding::Big16:
                *pOut++ = uint8_t(usValue >> 8);
                *pOut++ = uint8_t(usValue);
                break;
            }
        }
        if (padded(run))
            bits.Put(0, 12);
    }
    bits.Flush();
    return out;
}

CMetaRecordEncoder CRawFrameSynth::MetaRecord() const
{
    CMetaRecordEncoder record;
    // the model the camera reports, which names its sensor
    const SSensorRules* pRules = RulesOf(m_frameDesc.uiDeviceType);
    record.m_sCameraModel = "UNKNOWN CAMERA";
    if (pRules && m_frameDesc.bBackSideIlluminated && pRules->pszBackSideModel)
        record.m_sCameraModel = pRules->pszBackSideModel;
    else if (pRules)
        record.m_sCameraModel = pRules->pszModel;
    record.m_uiVersion = m_frameDesc.uiMetadataVersion;
    record.m_uiSensorPixelBitDepth = m_frameDesc.uiBitDepth;
    record.m_uiDataPixelBitDepth = m_frameDesc.uiBitDepth;
    record.m_uiHorizontalPixels = m_frameDesc.uiImageWidth;
    record.m_uiVerticalPixels = m_frameDesc.uiImageHeight;
    record.m_uiImageStartRow = 0;
    record.m_uiImageStartColumn = 0;
    // Stop positions are inclusive: a height of 32 stops at row 31. Height and width must be at
    // least 1, since subtracting 1 from an unsigned 0 wraps around.
    record.m_uiImageStopRow = m_frameDesc.uiImageHeight - 1;
    record.m_uiImageStopColumn = m_frameDesc.uiImageWidth - 1;
    record.m_uiHorizontalBinning = m_frameDesc.uiHorizontalBinning;
    record.m_uiVerticalBinning = m_frameDesc.uiVerticalBinning;
    record.m_uiPreRowRefPixels = m_frameDesc.uiPreRefPixels;
    record.m_uiPostRowRefPixels = m_frameDesc.uiPostRefPixels;
    record.m_uiPreReferenceRows = m_frameDesc.uiPreRefRows;
    record.m_uiPostReferenceRows = m_frameDesc.uiPostRefRows;
    record.m_uiFrameNumber = m_frameDesc.uiFrameNumber;
    record.m_bCorrelatedMultipleSample = m_frameDesc.bCorrelatedMultipleSample;
    record.m_ucControlBlock = 0;
    // Follows bHDR rather than IsDualGain, so a 12-bit GSENSE6060 frame without bHDR announces two
    // data channels but no HDR mode.
    if (m_frameDesc.bHDR)
        record.m_ucControlBlock |= CMetaRecordEncoder::s_ucHDRMode;
    // Derived from the chosen encoding so that the flag agrees with the packed bytes; the Big16
    // format does not set it.
    if (Encoding() == EEncoding::Little16)
        record.m_ucControlBlock |= CMetaRecordEncoder::s_ucPixelOrderedImage;
    record.m_ucControlBlock2 =
        uint8_t((m_frameDesc.bBackSideIlluminated ? CMetaRecordEncoder::s_ucBackSideIlluminated : 0) |
                (m_frameDesc.bQuadrantUL ? CMetaRecordEncoder::s_ucQuadrantUL : 0) |
                (m_frameDesc.bQuadrantUR ? CMetaRecordEncoder::s_ucQuadrantUR : 0) |
                (m_frameDesc.bQuadrantLL ? CMetaRecordEncoder::s_ucQuadrantLL : 0) |
                (m_frameDesc.bQuadrantLR ? CMetaRecordEncoder::s_ucQuadrantLR : 0));
    const bool bAllQuadrants =
        m_frameDesc.bQuadrantUL && m_frameDesc.bQuadrantUR && m_frameDesc.bQuadrantLL && m_frameDesc.bQuadrantLR;
    record.m_uiNumberOfDataChannels = IsDualGain() ? 2 : bAllQuadrants ? 4 : 1;
    return record;
}

std::vector<uint8_t> CRawFrameSynth::Build(const uint16_t* pLow, const uint16_t* pHigh) const
{
    std::vector<uint8_t> frame = MetaRecord().Encode();
    const std::vector<uint8_t> pixels = PackPixels(pLow, pHigh);
    frame.insert(frame.end(), pixels.begin(), pixels.end());
    return frame;
}
