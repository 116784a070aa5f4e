#include "algo/CHWMergeReferenceFrames.h"

#include "algo/CFrameMetaData.h"
#include "algo/CMergedPlaneStats.h"
#include "algo/IFrame.h"
#include "common/CLog.h"
#include "common/alutil_string.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Highest fractional bits the 32-bit correction kernel handles: (v << fa)
// with v < 2^16 and the product clamp(.) x mult stay below 2^32.
constexpr uint32_t s_uiMaxAdditiveBits = 15;
constexpr uint32_t s_uiMaxMultiplicativeBits = 16;
// Also the length of the uniform blocks. A longer step in Merge would read past them, because each
// chunk reads such a block from its start.
constexpr uint32_t s_uiChunk = 2048;

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
struct FileCloser {
    void operator()(FILE* p) const { std::fclose(p); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::string Narrow(const wchar_t* pText)
{
    return pText ? ALUTIL::wideToMb(pText) : std::string();
}

FILE* OpenForReading(const wchar_t* pName)
{
    if (!pName)
        return nullptr;
    std::string name = Narrow(pName);
    return std::fopen(name.c_str(), "rb");
}

// One chunk of the merge in a single pass: both channels corrected and the
// merged value chosen. Every reference frame is read as an array; a uniform
// frame is given as a chunk-sized block of its value, which stays in L1.
struct Chunk {
    const uint16_t* pLow;
    const uint16_t* pHigh;
    const uint16_t* pAddLow;
    const uint16_t* pAddHigh;
    const uint16_t* pMultLow;
    const uint16_t* pMultHigh;
    uint16_t* pOut;
    uint32_t n;
};

// uiShift is the sum of both fractional bit counts, and uiHalf is half of the matching divisor, or
// 0 when nothing is shifted. uiType 1 takes the low channel, 2 the high channel, and 0 decides per
// pixel.
struct Rule {
    uint32_t uiAddBits;
    uint32_t uiShift;
    uint32_t uiHalf;
    uint32_t uiType;
    uint32_t uiHighThreshold;
    uint32_t uiDifference;
};

// With 3 additive and 10 multiplicative bits, value 100, add 16 (2.0) and mult 2048 (2.0) give 800
// + 16 = 816, then 816 x 2048 = 1671168. Adding the half, 4096, and shifting by 13 yields 204,
// which is (100 + 2) x 2.
inline __attribute__((always_inline)) uint32_t Corrected(uint32_t uiValue, uint16_t usAdd, uint16_t usMult,
                                                         const Rule& r)
{
    // The cast to int16_t brings back the sign of the additive value. At 15 bits the largest sum,
    // 65535 x 32768 + 32767, is exactly the int32_t maximum, so one more additive bit would
    // overflow.
    int32_t v = (int32_t(uiValue) << r.uiAddBits) + int32_t(int16_t(usAdd));
    // Limits the input as well as the sign: with 3 additive bits, 5000 becomes 40000 and is held
    // at 32767, which stands for 4095.875. It also keeps the product below 2^31, leaving room for
    // the rounding half.
    v = std::clamp(v, 0, 32767);
    const uint32_t p = uint32_t(v) * usMult;
    return std::min((p + r.uiHalf) >> r.uiShift, 65535u);
}

// target_clones builds one copy per listed instruction set and picks the fitting one at run time.
// The __restrict pointers promise that pOut overlaps none of the inputs; a caller breaking that
// gets undefined results.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void MergeChunk(const Chunk& c, const Rule& r)
{
    const uint16_t* __restrict pLow = c.pLow;
    const uint16_t* __restrict pHigh = c.pHigh;
    const uint16_t* __restrict pAL = c.pAddLow;
    const uint16_t* __restrict pAH = c.pAddHigh;
    const uint16_t* __restrict pML = c.pMultLow;
    const uint16_t* __restrict pMH = c.pMultHigh;
    uint16_t* __restrict pOut = c.pOut;
    const Rule rule = r;
    for (uint32_t i = 0; i < c.n; ++i) {
        const uint32_t L = Corrected(pLow[i], pAL[i], pML[i], rule);
        const uint32_t H = Corrected(pHigh[i], pAH[i], pMH[i], rule);
        // With thresholds 3700 and 128 and L = 1000, H = 900 is taken because it is only 100
        // lower, while H = 850 loses to L. H = 3700 loses as well. Testing H >= L first keeps the
        // unsigned L - H from wrapping.
        const bool bHigh = rule.uiType == 2 ||
                           (rule.uiType != 1 && H < rule.uiHighThreshold && (H >= L || L - H <= rule.uiDifference));
        pOut[i] = uint16_t(bHigh ? H : L);
    }
}

// Overwrites the array pointers without deleting what they point to, so a caller reusing a record
// has to free its arrays beforehand.
void ZeroRecord(ref_frames_t* pRecord)
{
    if (pRecord)
        *pRecord = ref_frames_t{};
}

}  // namespace

// The rule and the reference frames of one merge, prepared once for all its
// ranges: a uniform frame reads as a chunk-sized block of its value.
struct CHWMergeReferenceFrames::SMergeSource {
    explicit SMergeSource(const CHWMergeReferenceFrames& merge);
    // Merges pixels [ullFirst, ullFirst + n) of the planes into pOut, which
    // receives pixel ullFirst first.
    void Merge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut, uint64_t ullFirst, uint64_t n) const;

    Rule rule{};
    uint64_t ullBase = 0;
    // Null marks a uniform plane, for which Merge reads the block in aausUniform instead.
    const uint16_t* apValues[4] = {};
    alignas(64) uint16_t aausUniform[4][s_uiChunk];
};

// The bit counts must be set before Reset runs, because Reset derives the pattern for 1.0 from
// them: 1024 with 10 bits.
CHWMergeReferenceFrames::CHWMergeReferenceFrames()
    : m_ullWidth(s_uiDefaultSize), m_ullHeight(s_uiDefaultSize), m_uiAdditiveBits(s_uiDefaultAdditiveBits),
      m_uiMultiplicativeBits(s_uiDefaultMultiplicativeBits), m_usHighThreshold(MERGEREF_MAX_HIGH_THRESHOLD),
      m_usDifferenceThreshold(MERGEREF_MAX_DIFFERENCE_THRESHOLD), m_bIdentity(true), m_uiMergeStartRowOffset(0)
{
    m_pLog = CLog::getInstance();
    // Identity frames of the default size, held as uniform values.
    Reset(m_ullWidth, m_ullHeight);
}

CHWMergeReferenceFrames::~CHWMergeReferenceFrames() = default;

// Truncates toward zero on the magnitude and negates afterwards in two's complement. With 3 bits,
// -1.5 becomes 12 and then 65524. NaN, infinity and more than 16 fractional bits give 0.
uint16_t CHWMergeReferenceFrames::ConvertToFixedPoint(double dblValue, unsigned int uiBits)
{
    if (std::isnan(dblValue) || uiBits > 16)
        return 0;
    const double dblAbs = std::fabs(dblValue);
    const double dblInt = std::trunc(dblAbs);
    // integer part truncated to 16 bits (exact for any magnitude)
    const uint32_t uiInt = std::isfinite(dblInt) ? uint32_t(std::fmod(dblInt, 65536.0)) : 0;
    const double dblScale = std::ldexp(1.0, int(uiBits));
    const uint32_t uiMask = (1u << uiBits) - 1u;
    const uint32_t uiFrac = std::isfinite(dblAbs) ? uint32_t((dblAbs - dblInt) * dblScale) & uiMask : 0;
    uint32_t uiResult = ((uiInt << uiBits) | uiFrac) & 0xFFFFu;
    if (dblValue < 0)
        uiResult = (0x10000u - uiResult) & 0xFFFFu;
    return uint16_t(uiResult);
}

// A negative pattern is negated and converted as unsigned: 65524 with 3 bits becomes 12 and
// returns -1.5. Passing false in the recursion matters for 0x8000, which is its own negative and
// would otherwise recurse forever.
double CHWMergeReferenceFrames::ConvertToDouble(uint16_t usValue, unsigned int uiBits, bool bSigned)
{
    if (uiBits > 16)
        return 0.0;
    if (bSigned && (usValue & 0x8000u))
        return -ConvertToDouble(uint16_t(0x10000u - usValue), uiBits, false);
    const uint32_t uiMask = (1u << uiBits) - 1u;
    return double(uint32_t(usValue) >> uiBits) + double(usValue & uiMask) / std::ldexp(1.0, int(uiBits));
}

// Equals the clamp limit in Corrected, 32767, scaled back by the additive bits: 4096 - 0.125 =
// 4095.875 for 3 bits.
double CHWMergeReferenceFrames::PositiveIntMax(unsigned int uiBits)
{
    if (uiBits > 15)
        return 0.0;
    return std::ldexp(1.0, int(15 - uiBits)) - std::ldexp(1.0, -int(uiBits));
}

// Runs the same kernel as the merge, so single pixels match merged ones. Type and thresholds can
// stay 0 because Corrected does not read them.
uint16_t CHWMergeReferenceFrames::CorrectPixel(uint16_t usValue, uint16_t usAdd, uint16_t usMult) const
{
    const uint32_t uiShift = m_uiAdditiveBits + m_uiMultiplicativeBits;
    const Rule rule{m_uiAdditiveBits, uiShift, uiShift ? 1u << (uiShift - 1) : 0, 0, 0, 0};
    return uint16_t(Corrected(usValue, usAdd, usMult, rule));
}

// Makes all four planes neutral, 0 for additive and 1.0 for multiplicative, using the current bit
// counts. It leaves m_bIdentity alone, so callers set that flag themselves.
void CHWMergeReferenceFrames::Reset(uint64_t ullWidth, uint64_t ullHeight)
{
    m_ullWidth = ullWidth;
    m_ullHeight = ullHeight;
    m_AddLow.SetUniform(0);
    m_AddHigh.SetUniform(0);
    const uint16_t usOne = ConvertToFixedPoint(1.0, m_uiMultiplicativeBits);
    m_MultLow.SetUniform(usOne);
    m_MultHigh.SetUniform(usOne);
}

void CHWMergeReferenceFrames::ClearFrames()
{
    Reset(m_ullWidth, m_ullHeight);
    m_bIdentity = true;
}

// The values must already be fixed-point patterns in the current bit counts, since nothing is
// rescaled. A null pointer or a wrong count leaves the plane as it was, whereas a failed copy
// turns this one plane neutral again.
int CHWMergeReferenceFrames::LoadPlane(CReferencePlane& plane, const uint16_t* pValues, unsigned int uiCount)
{
    if (!pValues || uint64_t(uiCount) != m_ullWidth * m_ullHeight)
        return -1;
    if (plane.SetFromBuffer(pValues, uiCount) != 0) {
        plane.SetUniform(
            &plane == &m_MultLow || &plane == &m_MultHigh ? ConvertToFixedPoint(1.0, m_uiMultiplicativeBits) : 0);
        return -1;
    }
    // Cleared without looking at the values, so a loaded plane of neutral values still counts as
    // non-identity.
    m_bIdentity = false;
    return 0;
}

// Only the bit patterns are stored. The planes hold unsigned values, and Corrected restores the
// sign when it reads them.
int CHWMergeReferenceFrames::SetAdditiveLowFromBuffer(short* pValues, unsigned int uiCount)
{
    return LoadPlane(m_AddLow, reinterpret_cast<const uint16_t*>(pValues), uiCount);
}

int CHWMergeReferenceFrames::SetAdditiveHighFromBuffer(short* pValues, unsigned int uiCount)
{
    return LoadPlane(m_AddHigh, reinterpret_cast<const uint16_t*>(pValues), uiCount);
}

int CHWMergeReferenceFrames::SetMultiplicativeLowFromBuffer(unsigned short* pValues, unsigned int uiCount)
{
    return LoadPlane(m_MultLow, pValues, uiCount);
}

int CHWMergeReferenceFrames::SetMultiplicativeHighFromBuffer(unsigned short* pValues, unsigned int uiCount)
{
    return LoadPlane(m_MultHigh, pValues, uiCount);
}

int CHWMergeReferenceFrames::CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, ref_frames_t* pRecord)
{
    return CreateIdentityFrames(uiWidth, uiHeight, 0.0, 0.0, 1.0, 1.0, m_uiAdditiveBits, m_uiMultiplicativeBits, 0.0,
                                0.0, pRecord);
}

int CHWMergeReferenceFrames::CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, unsigned int uiAddBits,
                                                  unsigned int uiMultBits, ref_frames_t* pRecord)
{
    return CreateIdentityFrames(uiWidth, uiHeight, 0.0, 0.0, 1.0, 1.0, uiAddBits, uiMultBits, 0.0, 0.0, pRecord);
}

int CHWMergeReferenceFrames::CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblMultLow,
                                                  double dblMultHigh, ref_frames_t* pRecord)
{
    return CreateIdentityFrames(uiWidth, uiHeight, 0.0, 0.0, dblMultLow, dblMultHigh, m_uiAdditiveBits,
                                m_uiMultiplicativeBits, 0.0, 0.0, pRecord);
}

int CHWMergeReferenceFrames::CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblAddLow,
                                                  double dblAddHigh, double dblMultLow, double dblMultHigh,
                                                  unsigned int uiAddBits, unsigned int uiMultBits,
                                                  ref_frames_t* pRecord)
{
    return CreateIdentityFrames(uiWidth, uiHeight, dblAddLow, dblAddHigh, dblMultLow, dblMultHigh, uiAddBits,
                                uiMultBits, 0.0, 0.0, pRecord);
}

// The other overloads end here. Too many fractional bits are refused before any frame changes; a
// failed allocation leaves neutral frames of the new size, and a failed export returns -1 with the
// new frames in place.
int CHWMergeReferenceFrames::CreateIdentityFrames(unsigned int uiWidth, unsigned int uiHeight, double dblAddLow,
                                                  double dblAddHigh, double dblMultLow, double dblMultHigh,
                                                  unsigned int uiAddBits, unsigned int uiMultBits, double dblAddStep,
                                                  double dblMultStep, ref_frames_t* pRecord)
{
    ZeroRecord(pRecord);
    if (uiAddBits > s_uiMaxAdditiveBits || uiMultBits > s_uiMaxMultiplicativeBits)
        return -1;
    // These counts become the object's own and apply to later loads too. They have to change
    // before Reset, which encodes 1.0 with them.
    m_uiAdditiveBits = uiAddBits;
    m_uiMultiplicativeBits = uiMultBits;
    Reset(uiWidth, uiHeight);
    const uint64_t n = uint64_t(uiWidth) * uiHeight;

    struct Fill {
        CReferencePlane& plane;
        double dblStart;
        double dblStep;
        uint32_t uiBits;
        bool bSigned;
    };
    Fill fills[] = {{m_AddLow, dblAddLow, dblAddStep, uiAddBits, true},
                    {m_AddHigh, dblAddHigh, dblAddStep, uiAddBits, true},
                    {m_MultLow, dblMultLow, dblMultStep, uiMultBits, false},
                    {m_MultHigh, dblMultHigh, dblMultStep, uiMultBits, false}};
    for (Fill& f : fills) {
        f.dblStart = Saturated(f.dblStart, f.uiBits, f.bSigned);
        // A constant plane needs no memory beyond its one value, and an empty one has nothing to
        // step through.
        if (f.dblStep == 0.0 || n == 0) {
            f.plane.SetUniform(ConvertToFixedPoint(f.dblStart, f.uiBits));
            continue;
        }
        uint16_t* pOut = f.plane.Allocate(n);
        if (!pOut) {
            // Planes filled earlier in the loop may already hold requested values, so all four go
            // back to neutral together.
            Reset(uiWidth, uiHeight);
            m_bIdentity = true;
            return -1;
        }
        // the running value restarts before it would leave the representable range
        const double dblLimit = std::ldexp(1.0, int(16 - f.uiBits)) - 1.0;
        // With 10 bits the limit is 2^6 - 1 = 63: a start of 1.0 and a step of 0.5 run 1.0, 1.5
        // and so on up to 63.0, then begin again at 1.0 because 63.5 exceeds the limit.
        double v = f.dblStart;
        for (uint64_t i = 0; i < n; ++i) {
            pOut[i] = ConvertToFixedPoint(v, f.uiBits);
            const double next = v + f.dblStep;
            v = next > dblLimit ? f.dblStart : next;
        }
    }
    m_bIdentity = dblAddLow == 0.0 && dblAddHigh == 0.0 && dblMultLow == 1.0 && dblMultHigh == 1.0 &&
                  dblAddStep == 0.0 && dblMultStep == 0.0;
    if (pRecord && ExportRecord(pRecord) != 0)
        return -1;
    return 0;
}

double CHWMergeReferenceFrames::Saturated(double dblValue, unsigned int uiBits, bool bSigned) const
{
    // A value beyond the 16-bit pattern would wrap (a gain ratio of 86.23 with
    // 10 fractional bits would act as 22.23): hold it at the nearest end.
    const double dblMax = std::ldexp(bSigned ? 32767.0 : 65535.0, -int(uiBits));
    // The signed range is symmetric, so the pattern 0x8000 is never a result: 3 bits give
    // -4095.875 to 4095.875. Unsigned with 10 bits spans 0 to just under 64.
    const double dblMin = bSigned ? -dblMax : 0.0;
    if (dblValue >= dblMin && dblValue <= dblMax)
        return dblValue;
    const double dblSaturated = dblValue > dblMax ? dblMax : dblMin;
    m_pLog->log(CLOG_WARNING, L"%s: Reference value %f is outside the range %f to %f of its frame; using %f.\n",
                __func__, dblValue, dblMin, dblMax, dblSaturated);
    return dblSaturated;
}

// Expands the planes, uniform ones included, into four new arrays. pRecord must not be null. It is
// zeroed first and filled only after all allocations succeed, so a failure leaves it empty.
int CHWMergeReferenceFrames::ExportRecord(ref_frames_t* pRecord) const
{
    const uint64_t n = m_ullWidth * m_ullHeight;
    ZeroRecord(pRecord);
    if (m_ullWidth > UINT32_MAX || m_ullHeight > UINT32_MAX || n == 0 || n > IFrame::s_ullMaxPlanePixels)
        return -1;
    std::unique_ptr<int16_t[]> pAddLow(new (std::nothrow) int16_t[n]);
    std::unique_ptr<int16_t[]> pAddHigh(new (std::nothrow) int16_t[n]);
    std::unique_ptr<uint16_t[]> pMultLow(new (std::nothrow) uint16_t[n]);
    std::unique_ptr<uint16_t[]> pMultHigh(new (std::nothrow) uint16_t[n]);
    if (!pAddLow || !pAddHigh || !pMultLow || !pMultHigh)
        return -1;
    m_AddLow.CopyTo(reinterpret_cast<uint16_t*>(pAddLow.get()), n);
    m_AddHigh.CopyTo(reinterpret_cast<uint16_t*>(pAddHigh.get()), n);
    m_MultLow.CopyTo(pMultLow.get(), n);
    m_MultHigh.CopyTo(pMultHigh.get(), n);
    pRecord->uiWidth = uint32_t(m_ullWidth);
    pRecord->uiHeight = uint32_t(m_ullHeight);
    // From here the caller owns the arrays; until release, the unique_ptrs free them on an early
    // return.
    pRecord->pAdditiveLowGain = pAddLow.release();
    pRecord->pAdditiveHighGain = pAddHigh.release();
    pRecord->pMultiplicativeLowGain = pMultLow.release();
    pRecord->pMultiplicativeHighGain = pMultHigh.release();
    return 0;
}

// Reads the size from whichever file is given and demands equal sizes when both are. The outputs
// are written only at the end, so they keep their old values on -1.
int CHWMergeReferenceFrames::CheckReferenceMetaData(FILE* pDSNU, FILE* pPRNU, unsigned int& uiWidth,
                                                    unsigned int& uiHeight)
{
    if (!pDSNU && !pPRNU) {
        m_pLog->log(CLOG_ERROR, L"%s: Both file pointers are null.  One must be valid!\n", __func__);
        return 0;
    }
    unsigned int uiDW = 0, uiDH = 0, uiPW = 0, uiPH = 0;
    if (pDSNU) {
        CFrameMetaData meta;
        if (meta.Parse(pDSNU) != 0 || !meta.IsValid() || meta.GetFrameDimensions(uiDW, uiDH) != 0) {
            m_pLog->log(CLOG_ERROR, L"%s: Error parsing DSNU File Meta Data\n", __func__);
            return -1;
        }
        m_pLog->log(CLOG_DEBUG, L"%s: DSNU File size w: %d, h: %d.\n", __func__, uiDW, uiDH);
    }
    if (pPRNU) {
        CFrameMetaData meta;
        if (meta.Parse(pPRNU) != 0 || !meta.IsValid() || meta.GetFrameDimensions(uiPW, uiPH) != 0) {
            m_pLog->log(CLOG_ERROR, L"%s: Error parsing PRNU File Meta Data\n", __func__);
            return -1;
        }
        if (pDSNU && (uiPW != uiDW || uiPH != uiDH)) {
            m_pLog->log(CLOG_ERROR, L"%s: PRNU File size w: %d, h: %d does not match DSNU size w: %d, h: %d\n",
                        __func__, uiPW, uiPH, uiDW, uiDH);
            return -1;
        }
    }
    uiWidth = pDSNU ? uiDW : uiPW;
    uiHeight = pDSNU ? uiDH : uiPH;
    return 0;
}

// Reads from the current file position, so two calls in a row take the low frame and then the high
// frame of one file. A short read leaves the plane partly filled, and the caller has to clear it.
int CHWMergeReferenceFrames::ReadPlane(FILE* pFile, CReferencePlane& plane, uint64_t n)
{
    uint16_t* pOut = plane.Allocate(n);
    if (!pOut)
        return -1;
    if (std::fread(pOut, sizeof(uint16_t), n, pFile) != n)
        return -1;
    return 0;
}

int CHWMergeReferenceFrames::CreateReferenceFrames(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile,
                                                   double dblMultLow, double dblMultHigh, ref_frames_t* pRecord)
{
    // called across the library boundary: nothing may leave as an exception
    try {
        return DoCreateReferenceFrames(pDSNUFile, pPRNUFile, dblMultLow, dblMultHigh, pRecord);
    } catch (...) {
        // Some planes may already have been replaced when the exception came, so all of them
        // return to identity.
        ClearFrames();
        ZeroRecord(pRecord);
        return -1;
    }
}

// Opens, checks sizes, checks lengths and only then allocates and reads. Without a PRNU file the
// two gain arguments stay as uniform multiplicative frames; with one, its planes replace them.
// Without a DSNU file the additive frames stay 0.
int CHWMergeReferenceFrames::DoCreateReferenceFrames(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile,
                                                     double dblMultLow, double dblMultHigh, ref_frames_t* pRecord)
{
    ZeroRecord(pRecord);
    if (!pDSNUFile && !pPRNUFile)
        return -1;
    // Done before the files are opened, so any later failure leaves identity frames and not the
    // previous calibration.
    ClearFrames();
    // Calibration files are only read: a read-only file is fine.
    FilePtr pDSNU, pPRNU;
    if (pDSNUFile) {
        pDSNU.reset(OpenForReading(pDSNUFile));
        if (!pDSNU) {
            m_pLog->log(CLOG_ERROR, L"%s: Could not open DSNU File %s\n", __func__, Narrow(pDSNUFile).c_str());
            return -1;
        }
    }
    if (pPRNUFile) {
        pPRNU.reset(OpenForReading(pPRNUFile));
        if (!pPRNU) {
            m_pLog->log(CLOG_ERROR, L"%s: Could not open PRNU File %s\n", __func__, Narrow(pPRNUFile).c_str());
            return -1;
        }
    }
    unsigned int uiWidth = 0, uiHeight = 0;
    if (CheckReferenceMetaData(pDSNU.get(), pPRNU.get(), uiWidth, uiHeight) != 0)
        return -1;
    const uint64_t n = uint64_t(uiWidth) * uiHeight;
    if (n == 0 || n > UINT32_MAX)
        return -1;

    // Each file must really hold both frames behind its record before
    // anything is allocated for them.
    for (FILE* pFile : {pDSNU.get(), pPRNU.get()}) {
        if (!pFile)
            continue;
        // The position left by parsing the metadata is taken as the start of the pixel data, so
        // nothing may move the stream in between.
        const long lData = std::ftell(pFile);
        if (lData < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
            return -1;
        const long lEnd = std::ftell(pFile);
        // Two frames of 4096 x 4096 need 2 x 16777216 x 2 = 67108864 bytes. Extra bytes at the end
        // are accepted, and the stream returns to the data start for ReadPlane.
        if (lEnd < lData || uint64_t(lEnd - lData) < 2 * n * sizeof(uint16_t) ||
            std::fseek(pFile, lData, SEEK_SET) != 0) {
            m_pLog->log(CLOG_ERROR, L"%s: Reference file too short for w: %d h: %d\n", __func__, uiWidth, uiHeight);
            return -1;
        }
    }

    if (CreateIdentityFrames(uiWidth, uiHeight, dblMultLow, dblMultHigh, nullptr) != 0)
        return -1;
    // CreateIdentityFrames sets the flag when both gains are 1.0, but file data is about to
    // replace some of the planes.
    m_bIdentity = false;
    int iResult = 0;
    if (pDSNU && (ReadPlane(pDSNU.get(), m_AddLow, n) != 0 || ReadPlane(pDSNU.get(), m_AddHigh, n) != 0))
        iResult = -1;
    if (iResult == 0 && pPRNU &&
        (ReadPlane(pPRNU.get(), m_MultLow, n) != 0 || ReadPlane(pPRNU.get(), m_MultHigh, n) != 0))
        iResult = -1;
    if (iResult != 0) {
        ClearFrames();
        return -1;
    }
    // The loaded frames stay in use even when the export fails and -1 is returned.
    if (pRecord && ExportRecord(pRecord) != 0) {
        m_pLog->log(CLOG_ERROR,
                    pDSNU ? L"%s: Unable to allocate memory for DSNU data\n"
                          : L"%s: Unable to allocate memory for PRNU data\n",
                    __func__);
        return -1;
    }
    return 0;
}

void CHWMergeReferenceFrames::GetMergeThresholds(unsigned short& usHigh, unsigned short& usDifference) const
{
    usHigh = m_usHighThreshold;
    usDifference = m_usDifferenceThreshold;
}

// Both values are compared with corrected pixels, not raw ones. Each merge copies them when it
// starts, so a change applies from the next merge on.
void CHWMergeReferenceFrames::SetMergeThresholds(unsigned short usHigh, unsigned short usDifference)
{
    m_usHighThreshold = usHigh;
    m_usDifferenceThreshold = usDifference;
}

// Values other than 1 and 2 fall back to 0, the choice per pixel.
unsigned int CHWMergeReferenceFrames::ConvertMergeType() const
{
    const unsigned int uiType = static_cast<unsigned int>(m_eMergeFrames);
    return uiType == 1 || uiType == 2 ? uiType : 0;
}

// Bit 3 wins when both are set: 8 and 24 give 1, 16 gives 2.
unsigned int CHWMergeReferenceFrames::ConvertMergeType(unsigned int uiFlags)
{
    if (uiFlags & (1u << 3))
        return 1;
    if (uiFlags & (1u << 4))
        return 2;
    return 0;
}

// Copies the rule but only points into the planes, so they must not be reloaded or cleared while
// this object is in use.
CHWMergeReferenceFrames::SMergeSource::SMergeSource(const CHWMergeReferenceFrames& merge)
{
    const uint32_t uiShift = merge.m_uiAdditiveBits + merge.m_uiMultiplicativeBits;
    rule = Rule{merge.m_uiAdditiveBits,
                uiShift,
                uiShift ? 1u << (uiShift - 1) : 0,
                merge.ConvertMergeType(),
                merge.m_usHighThreshold,
                merge.m_usDifferenceThreshold};
    // Index of the first reference value: a start row of 100 at width 4096 gives 409600. Uniform
    // blocks need no offset.
    ullBase = uint64_t(merge.m_uiMergeStartRowOffset) * merge.m_ullWidth;
    const CReferencePlane* apPlanes[4] = {&merge.m_AddLow, &merge.m_AddHigh, &merge.m_MultLow, &merge.m_MultHigh};
    for (int p = 0; p < 4; ++p) {
        apValues[p] = apPlanes[p]->GetValues();
        if (apPlanes[p]->IsUniform())
            std::fill(aausUniform[p], aausUniform[p] + s_uiChunk, apPlanes[p]->GetUniform());
    }
}

void CHWMergeReferenceFrames::SMergeSource::Merge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pOut,
                                                  uint64_t ullFirst, uint64_t n) const
{
    auto Ref = [&](int p, uint64_t k) { return apValues[p] ? apValues[p] + ullBase + k : aausUniform[p]; };
    for (uint64_t k = ullFirst; k < ullFirst + n; k += s_uiChunk) {
        const Chunk c{
            pLow + k,  pHigh + k, Ref(0, k),           Ref(1, k),
            Ref(2, k), Ref(3, k), pOut + k - ullFirst, uint32_t(std::min<uint64_t>(s_uiChunk, ullFirst + n - k))};
        MergeChunk(c, rule);
    }
}

// Checks nothing: the caller must ensure that the reference frames cover n pixels from the start
// row on.
void CHWMergeReferenceFrames::MergeNoStats(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged,
                                           uint64_t n) const
{
    const SMergeSource source(*this);
    source.Merge(pLow, pHigh, pMerged, 0, n);
}

int CHWMergeReferenceFrames::MergeFrames(unsigned short* pLow, unsigned short* pHigh, unsigned short* pMerged,
                                         unsigned long ulPixels)
{
    return MergeWhole(pLow, pHigh, pMerged, ulPixels);
}

int CHWMergeReferenceFrames::PrepareMerge(const uint16_t* pLow, const uint16_t* pHigh, uint16_t* pMerged,
                                          unsigned long ulPixels, uint16_t*& pOut)
{
    if (!pLow || !pHigh || !pMerged || CheckMergeSize(ulPixels) != 0)
        return -1;
    unsigned int uiHeader = 0, uiTrailer = 0;
    GetMergeHeaderSize(m_eMergeFormat, ulPixels, 16, uiHeader, uiTrailer);
    pOut = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pMerged) + uiHeader);
    m_pSource.reset(new (std::nothrow) SMergeSource(*this));
    if (!m_pSource)
        return -1;
    m_pLow = pLow;
    m_pHigh = pHigh;
    m_pOut = pOut;
    return 0;
}

void CHWMergeReferenceFrames::MergeRange(uint64_t ullFirst, uint64_t ullCount, uint32_t* pCounts)
{
    m_pSource->Merge(m_pLow, m_pHigh, m_pOut + ullFirst, ullFirst, ullCount);
    if (pCounts)
        CFrameStatistics::CountValues(m_pOut + ullFirst, ullCount, pCounts);
}

void CHWMergeReferenceFrames::CompleteMerge(uint16_t* pMerged, unsigned long ulPixels)
{
    m_pSource.reset();
    unsigned int uiHeader = 0, uiTrailer = 0;
    GetMergeHeaderSize(m_eMergeFormat, ulPixels, 16, uiHeader, uiTrailer);
    MarkMerged();
    if (m_eMergeFormat == OSTX_IMAGE_FORMAT_TIFF) {
        m_Tiff.WriteHeader(reinterpret_cast<uint8_t*>(pMerged), uiHeader, m_MetaData, false);
    } else if (m_eMergeFormat == OSTX_IMAGE_FORMAT_FITS && ulPixels <= UINT32_MAX) {
        std::memset(reinterpret_cast<uint8_t*>(pMerged) + uiHeader + 2 * uint64_t(ulPixels), 0, uiTrailer);
        m_Fits.CreateImageBuffer(pMerged, uiHeader, uint32_t(ulPixels), m_MetaData, false);
    }
}

CHWMergeReferenceFrames::RangeMerge CHWMergeReferenceFrames::MergeRanges(const uint16_t* pLow, const uint16_t* pHigh,
                                                                         unsigned long ulPixels)
{
    if (!pLow || !pHigh || CheckMergeSize(ulPixels) != 0)
        return {};
    MarkMerged();
    // The rule and frames are prepared once, for every range.
    std::shared_ptr<const SMergeSource> pSource = std::make_shared<const SMergeSource>(*this);
    return [pSource, pLow, pHigh](uint64_t ullFirst, uint64_t ullCount, uint16_t* pOut) {
        pSource->Merge(pLow, pHigh, pOut, ullFirst, ullCount);
    };
}

int CHWMergeReferenceFrames::CheckMergeSize(unsigned long ulPixels)
{
    if (m_uiMergeStartRowOffset >= m_ullHeight && m_uiMergeStartRowOffset != 0) {
        m_pLog->log(CLOG_WARNING,
                    L"%s: m_uiMergeStartRowOffset: %d, larger than m_uiHeight: %d, m_uiWidth= %d. Setting to 0.\n",
                    "MergeFrames", m_uiMergeStartRowOffset, unsigned(m_ullHeight), unsigned(m_ullWidth));
        m_uiMergeStartRowOffset = 0;
    }
    const uint64_t ullUsable = m_ullWidth * (m_ullHeight - m_uiMergeStartRowOffset);
    if (ullUsable < ulPixels) {
        // Merging would read past the reference frames: refuse, plane untouched.
        m_pLog->log(CLOG_ERROR, L"%s: The reference frames are smaller than then recieved image. Can not merge.\n",
                    "MergeFrames");
        m_pLog->log(CLOG_ERROR, L"%s: m_uiWidth: %d, m_uiHeight: %d, m_uiMergeStartRowOffset: %d, image pixels: %d\n",
                    "MergeFrames", unsigned(m_ullWidth), unsigned(m_ullHeight), m_uiMergeStartRowOffset,
                    unsigned(ulPixels));
        return -1;
    }
    return 0;
}

void CHWMergeReferenceFrames::MarkMerged()
{
    m_MetaData.SetBitsPerPixel(16);
    m_MetaData.SetHDRFrame(false);
    m_MetaData.SetPixelEndianFormat(true);
}
