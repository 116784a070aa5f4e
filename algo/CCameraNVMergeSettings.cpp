/*
 * Decodes the block of merge settings stored on a camera into scale factors, gain ratios,
 * electrons-per-count lists and line offset entries. Initialize resets all values, DoParseSettings
 * checks the 8-byte header, and DoParseVersion reads the body through a bounds-checked reader. The
 * four versions differ in their entries, which layout tables describe, so one routine reads them
 * all. A missing or refused block is logged or passed over but not reported as an error, so the
 * defaults set by the reset matter.
 */
#include "algo/CCameraNVMergeSettings.h"

#include "common/CLog.h"
#include "common/util.h"

#include <initializer_list>
#include <iterator>
#include <new>

namespace {

// Cursor over bytes it does not own. A read that does not fit returns false and leaves both the
// position and the target value unchanged.
class CNVReader {
public:
    CNVReader(const uint8_t* pData, uint32_t uiLength) : m_pData(pData), m_uiLeft(uiLength) {}

    uint32_t Left() const { return m_uiLeft; }

    // Take has already moved the cursor on, hence the step back to the value. The comma expression
    // makes a stored 0 count as a successful read.
    bool U16(uint32_t& uiValue) { return Take(2) && (uiValue = utilBufToUint16(m_pData - 2, false), true); }
    bool S16(int32_t& iValue) { return Take(2) && (iValue = utilBufToInt16(m_pData - 2, false), true); }
    bool U32(uint32_t& uiValue) { return Take(4) && (uiValue = utilBufToUint32(m_pData - 4, false), true); }
    // Stored in thousandths: 1100 reads as 1.1.
    bool Milli(double& dblValue)
    {
        uint32_t ui = 0;
        return U32(ui) && (dblValue = ui / 1000.0, true);
    }

private:
    bool Take(uint32_t uiWidth)
    {
        if (m_uiLeft < uiWidth)
            return false;
        m_pData += uiWidth;
        m_uiLeft -= uiWidth;
        return true;
    }

    const uint8_t* m_pData;
    uint32_t m_uiLeft;
};

// Fields of a merge entry, in stored order per version and entry kind.
enum class EEntryField : uint8_t { Threshold, ValueX, ValueY, High, Low, Ratio, T0, O0, T1, O1, T2, O2, O2Unsigned };

using F = EEntryField;
// uiSize must equal the stored width of the listed fields, with 4 bytes for Ratio and 2 for any
// other, because DoParseVersion checks the entry counts with it.
struct SEntryLayout {
    uint32_t uiSize;
    std::initializer_list<EEntryField> aFields;  // constant data: nothing to build at load time
};

// Indexed by version minus 1. Version 3 has ten 2-byte fields and the ratio, so 24 bytes; version
// 4 adds the threshold for 26.
constexpr SEntryLayout s_aGainPairLayouts[4] = {
    {16, {F::High, F::Low, F::T0, F::O0, F::T1, F::O1, F::T2, F::O2}},
    {16, {F::High, F::Low, F::T0, F::O0, F::T1, F::O1, F::T2, F::O2}},
    {24, {F::ValueX, F::ValueY, F::High, F::Low, F::Ratio, F::T0, F::O0, F::T1, F::O1, F::T2, F::O2}},
    {26, {F::Threshold, F::ValueX, F::ValueY, F::High, F::Low, F::Ratio, F::T0, F::O0, F::T1, F::O1, F::T2, F::O2}},
};

// Same as the gain pair layouts except in version 2, whose default entries carry a ratio and an
// unsigned last offset: eight 2-byte fields and one of 4 bytes make 20.
constexpr SEntryLayout s_aDefaultLayouts[4] = {
    s_aGainPairLayouts[0],
    {20, {F::High, F::Low, F::Ratio, F::T0, F::O0, F::T1, F::O1, F::T2, F::O2Unsigned}},
    s_aGainPairLayouts[2],
    s_aGainPairLayouts[3],
};

// Reads one entry in layout order. Fields the layout does not list keep what the entry held
// before.
bool ReadEntry(CNVReader& r, const SEntryLayout& layout, merge_line_offsets_t& e)
{
    for (EEntryField f : layout.aFields) {
        uint32_t ui = 0;
        int32_t i = 0;
        bool bOk = true;
        switch (f) {
        case F::Threshold: bOk = r.U16(e.uiMergeThreshold); break;
        case F::ValueX: bOk = r.U16(e.uiValueX); break;
        case F::ValueY: bOk = r.U16(e.uiValueY); break;
        case F::High: bOk = r.U16(e.uiHighGainIndex); break;
        case F::Low: bOk = r.U16(e.uiLowGainIndex); break;
        case F::Ratio: bOk = r.Milli(e.dblGainRatio); break;
        case F::T0:
        case F::T1:
        case F::T2:
            bOk = r.S16(i);
            // Temperatures and offsets alternate in the enum, so T2 lies 4 after T0 and gives
            // index 2; reordering the enum breaks this. Values are in hundredths: 2550 becomes
            // 25.5.
            e.adblTemperature[(static_cast<int>(f) - static_cast<int>(F::T0)) / 2] = i / 100.0;
            break;
        case F::O0:
        case F::O1:
        case F::O2:
            bOk = r.S16(i);
            e.aiLineOffset[(static_cast<int>(f) - static_cast<int>(F::O0)) / 2] = i;
            break;
        case F::O2Unsigned:
            bOk = r.U16(ui);
            // Read unsigned, 40000 stays 40000; as a signed field it would become -25536.
            e.aiLineOffset[2] = static_cast<int32_t>(ui);
            break;
        }
        if (!bOk)
            return false;
    }
    return true;
}

// Each item takes 6 bytes, a 2-byte index and a 4-byte value in ten-thousandths: 12345 becomes
// 1.2345.
bool ReadEPCList(CNVReader& r, uint32_t uiCount, std::vector<electrons_per_count_t>& list)
{
    for (uint32_t n = 0; n < uiCount; ++n) {
        electrons_per_count_t e{};
        uint32_t uiValue = 0;
        if (!r.U16(e.uiDeviceIndex) || !r.U32(uiValue))
            return false;
        e.dblElectronsPerCount = uiValue / 10000.0;
        list.push_back(e);
    }
    return true;
}

}  // namespace

CCameraNVMergeSettings::CCameraNVMergeSettings() : m_pLog(CLog::getInstance())
{
    DoInitialize();
}

CCameraNVMergeSettings::~CCameraNVMergeSettings() = default;

// Sets the values that hold when no usable block is found; Initialize also returns to them when
// memory runs out.
void CCameraNVMergeSettings::DoInitialize()
{
    m_uiMagic = m_uiLength = m_uiVersion = 0;
    m_uiNumHighEPC = m_uiNumLowEPC = m_uiNumMergeEntries = m_uiNumDefaultEntries = 0;
    m_dblScaleFactor1 = m_dblScaleFactor2 = 1.1;
    m_dblDefaultGainRatio = m_dblFallbackGainRatio = 40.0;
    m_uiMergeEntrySize = m_uiDefaultEntrySize = 0;
    // Swapping with an empty vector gives the memory back, which clear alone would not do.
    std::vector<merge_line_offsets_t>().swap(m_aMergeEntries);
    m_aDefaultEntries.clear();
    m_aHighEPC.clear();
    m_aLowEPC.clear();
}

// Returns 0 whatever the block holds, so a caller learns from the counts and values, not from the
// result.
int32_t CCameraNVMergeSettings::Initialize(const unsigned char* pData, unsigned int uiSize)
{
    DoInitialize();
    try {
        DoParseSettings(pData, uiSize);
    } catch (const std::bad_alloc&) {
        // Drops what was read before the allocation failed, so no half-filled lists remain.
        DoInitialize();
        if (m_pLog)
            m_pLog->log(CLOG_ERROR, "%s: out of memory, NV merge settings ignored\n", __func__);
    }
    return 0;
}

// The first entry with the index wins. Without a match dblValue is not touched, so a caller's
// preset survives.
bool CCameraNVMergeSettings::GetNVElectronsPerCount(unsigned int uiDeviceIndex, bool bHigh, double& dblValue) const
{
    for (const electrons_per_count_t& e : bHigh ? m_aHighEPC : m_aLowEPC) {
        if (e.uiDeviceIndex == uiDeviceIndex) {
            dblValue = e.dblElectronsPerCount;
            return true;
        }
    }
    return false;
}

void CCameraNVMergeSettings::DoParseSettings(const unsigned char* pData, unsigned int uiSize)
{
    if (!pData || uiSize <= 8)
        return;
    m_uiMagic = utilBufToUint32(pData, false);
    m_uiLength = utilBufToUint16(pData + 4, false);
    m_uiVersion = utilBufToUint16(pData + 6, false);
    // The stored length includes the 8-byte header, so 9 is the least that leaves any body.
    if (m_uiMagic != s_uiMagic || m_uiVersion < 1 || m_uiVersion > 4 || m_uiLength < 9 || m_uiLength > s_uiMaxLength) {
        m_pLog->log(CLOG_WARNING, "%s: No NV Merge Settings detected on camera!\n", __func__);
        m_pLog->log(CLOG_WARNING, "%s:     magic= 0x%x, vers= 0x%x, length= 0x%x\n", __func__, m_uiMagic, m_uiVersion,
                    m_uiLength);
        return;
    }
    m_pLog->log(CLOG_TRACE, "%s: NV Data: magic= 0x%x, vers= 0x%x, length= 0x%x\n", __func__, m_uiMagic, m_uiVersion,
                m_uiLength);
    // A block longer than the data supplied is refused, while bytes beyond its stated length are
    // ignored.
    if (uiSize < m_uiLength)
        return;
    if (DoParseVersion(m_uiVersion, pData + 8, m_uiLength - 8) != 0)
        m_pLog->log(CLOG_WARNING, "%s: Version %u NV settings failed to parse\n", __func__, m_uiVersion);
}

// This and the three methods below take a body without its header and do not reset first. The
// electrons-per-count and default lists are appended to, so call them on a freshly initialized
// object.
int32_t CCameraNVMergeSettings::ParseSettings1(const unsigned char* pBody, unsigned int uiLength)
{
    return DoParseVersion(1, pBody, uiLength);
}

int32_t CCameraNVMergeSettings::ParseSettings2(const unsigned char* pBody, unsigned int uiLength)
{
    return DoParseVersion(2, pBody, uiLength);
}

int32_t CCameraNVMergeSettings::ParseSettings3(const unsigned char* pBody, unsigned int uiLength)
{
    return DoParseVersion(3, pBody, uiLength);
}

int32_t CCameraNVMergeSettings::ParseSettings4(const unsigned char* pBody, unsigned int uiLength)
{
    return DoParseVersion(4, pBody, uiLength);
}

int32_t CCameraNVMergeSettings::DoParseVersion(uint32_t uiVersion, const unsigned char* pBody, unsigned int uiLength)
{
    if (!pBody || uiVersion < 1 || uiVersion > 4)
        return -1;
    const SEntryLayout& gainPair = s_aGainPairLayouts[uiVersion - 1];
    const SEntryLayout& defaults = s_aDefaultLayouts[uiVersion - 1];
    m_uiMergeEntrySize = gainPair.uiSize;
    m_uiDefaultEntrySize = defaults.uiSize;

    CNVReader r(pBody, uiLength);
    uint32_t uiA = 0, uiB = 0, uiC = 0, uiD = 0;
    // The fixed part takes 24 bytes: four 4-byte numbers, then the counts of high and low
    // electrons-per-count items, gain pair entries and default entries.
    if (!r.Milli(m_dblScaleFactor1) || !r.Milli(m_dblScaleFactor2) || !r.Milli(m_dblDefaultGainRatio) ||
        !r.Milli(m_dblFallbackGainRatio) || !r.U16(uiA) || !r.U16(uiB) || !r.U16(uiC) || !r.U16(uiD))
        return -1;

    // Counts are refused unless every entry they announce is present.
    const uint64_t ullNeeded =
        (uint64_t(uiA) + uiB) * 6 + uint64_t(uiC) * gainPair.uiSize + uint64_t(uiD) * defaults.uiSize;
    // Version 4 with 2 high and 2 low items, 3 gain pairs and 1 default needs 24 + 78 + 26 = 128
    // bytes. The test comes before the counts are stored or lists are sized by them; spare bytes
    // at the end are accepted.
    if (ullNeeded > r.Left())
        return -1;
    m_uiNumHighEPC = uiA;
    m_uiNumLowEPC = uiB;
    m_uiNumDefaultEntries = uiD;
    if (!ReadEPCList(r, uiA, m_aHighEPC) || !ReadEPCList(r, uiB, m_aLowEPC))
        return -1;
    // Value-initialized first, so fields that the version does not store start out defined.
    m_aMergeEntries.assign(uiC, merge_line_offsets_t{});
    m_uiNumMergeEntries = uiC;
    for (merge_line_offsets_t& e : m_aMergeEntries) {
        if (!ReadEntry(r, gainPair, e))
            return -1;
    }
    for (uint32_t n = 0; n < uiD; ++n) {
        merge_line_offsets_t e;
        if (!ReadEntry(r, defaults, e))
            return -1;
        m_aDefaultEntries.push_back(e);
    }
    return 0;
}
