#include "algo/CMergeSettings.h"

#include "algo/CDeviceGainTablesFactory.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// trunc() of a double into [lo, hi]; NaN gives lo. Calibration data drive
// these values, so a conversion must never be undefined.
double TruncClamped(double dblValue, double dblLow, double dblHigh)
{
    // std::clamp would pass a NaN through, since comparisons with it are false, and the cast to an
    // integer would then be undefined.
    if (std::isnan(dblValue))
        return dblLow;
    return std::clamp(std::trunc(dblValue), dblLow, dblHigh);
}

uint16_t ToPixel(double dblValue)
{
    // Saturates instead of wrapping: 70000.9 becomes 65535 and -3.0 becomes 0.
    return uint16_t(TruncClamped(dblValue, 0.0, 65535.0));
}

void DeriveFromRatio(merge_line_offsets_t& entry, double dblRatio)
{
    entry.dblGainRatio = dblRatio;
    entry.adblTemperature[0] = -10.0;
    entry.adblTemperature[1] = 5.0;
    entry.adblTemperature[2] = 20.0;
    // A ratio of 40 gives offsets 4800, 5000 and 5200 at -10, 5 and 20 degrees, the three points
    // CalculateMergeParams interpolates between.
    entry.aiLineOffset[0] = int(TruncClamped(120.0 * dblRatio, INT32_MIN, INT32_MAX));
    entry.aiLineOffset[1] = int(TruncClamped(125.0 * dblRatio, INT32_MIN, INT32_MAX));
    entry.aiLineOffset[2] = int(TruncClamped(130.0 * dblRatio, INT32_MIN, INT32_MAX));
    entry.uiValueX = 15752;
    entry.uiValueY = 15670;
}

// The gain indices of the source entry are not copied, because Initialize stores table positions
// in them afterwards.
void CopyCalibration(merge_line_offsets_t& entry, const merge_line_offsets_t& from)
{
    entry.dblGainRatio = from.dblGainRatio;
    for (int k = 0; k < 3; ++k) {
        entry.adblTemperature[k] = from.adblTemperature[k];
        entry.aiLineOffset[k] = from.aiLineOffset[k];
    }
    entry.uiValueX = from.uiValueX;
    entry.uiValueY = from.uiValueY;
}

}  // namespace

CMergeSettings::CMergeSettings()
    : m_dblADUScale(1.0), m_dblDefaultGainRatio(s_dblDefaultGainRatio), m_uiLowCount(0), m_uiHighCount(0),
      m_bCalibration(false), m_dblFallbackGainRatio(0), m_bMappingValid(false), m_uiMappingBits(0),
      m_dblMappingRatio(0), m_iMappingOffset(0), m_uiMappingThreshold(0), m_dblMappingADU(0)
{}

CMergeSettings::~CMergeSettings() = default;

void CMergeSettings::DoInitialize()
{
    m_dblADUScale = 1.0;
    m_dblDefaultGainRatio = s_dblDefaultGainRatio;
    m_pGainTables.reset();
}

void CMergeSettings::FreeGainOffsetPairs()
{
    m_aCalibratedPairs.clear();
    m_aCalibratedPairs.shrink_to_fit();
    m_aDefaultPair.clear();
    m_bCalibration = false;
    m_uiLowCount = m_uiHighCount = 0;
}

void CMergeSettings::FreeAll()
{
    FreeGainOffsetPairs();
    m_pGainTables.reset();
    m_MappingArray.FreeAll();
    // Without this, a request with the old inputs would be answered with the emptied table.
    m_bMappingValid = false;
}

int CMergeSettings::AllocateGainOffsetPairs(unsigned int uiLowCount, unsigned int uiHighCount)
{
    FreeGainOffsetPairs();
    m_uiLowCount = uiLowCount;
    m_uiHighCount = uiHighCount;
    return 0;
}

int CMergeSettings::FindCameraMergeLineOffsetIndex(const merge_line_offsets_t* pEntries, unsigned int uiCount,
                                                   unsigned int uiLowIndex, unsigned int uiHighIndex)
{
    if (!pEntries)
        return -1;
    // With duplicate entries the first one wins.
    for (unsigned int k = 0; k < uiCount; ++k)
        if (pEntries[k].uiLowGainIndex == uiLowIndex && pEntries[k].uiHighGainIndex == uiHighIndex)
            return int(k);
    return -1;
}

int CMergeSettings::Initialize(gain_type_info_t& typeInfo, CCameraNVMergeSettings* pSettings)
{
    DoInitialize();
    FreeGainOffsetPairs();
    m_bMappingValid = false;
    if (pSettings)
        m_dblDefaultGainRatio = pSettings->m_dblDefaultGainRatio;
    // The factory has tables for every type: none means no memory.
    m_pGainTables.reset(CDeviceGainTablesFactory::IDeviceGainTables_Create(typeInfo, pSettings));
    if (!m_pGainTables)
        return -1;
    const int iLow = m_pGainTables->GetDNETableNumEntries(OSTX_GAIN_TABLE_LOW_CHANNEL);
    const int iHigh = m_pGainTables->GetDNETableNumEntries(OSTX_GAIN_TABLE_HIGH_CHANNEL);
    if (iLow <= 0 || iHigh <= 0)
        return 0;
    AllocateGainOffsetPairs(unsigned(iLow), unsigned(iHigh));
    if (pSettings) {
        try {
            m_aCalibratedPairs = pSettings->m_aMergeEntries;
            if (!pSettings->m_aDefaultEntries.empty())
                m_aDefaultPair.assign(1, pSettings->m_aDefaultEntries.front());
        } catch (const std::exception&) {
            FreeGainOffsetPairs();
            return -1;
        }
        m_bCalibration = true;
        m_dblFallbackGainRatio = pSettings->m_dblFallbackGainRatio;
    }
    return 0;
}

merge_line_offsets_t CMergeSettings::MakeGainOffsetPair(unsigned int uiLow, unsigned int uiHigh) const
{
    merge_line_offsets_t entry{};
    const unsigned int l = m_pGainTables->GetDNETableDeviceIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, uiLow);
    const unsigned int h = m_pGainTables->GetDNETableDeviceIndex(OSTX_GAIN_TABLE_HIGH_CHANNEL, uiHigh);
    if (!m_bCalibration) {
        // Each pair's ratio divides the electrons per count of its two
        // indices; the table's default where an entry gives no ratio.
        const double dblLow = m_pGainTables->GetDNETableValue(OSTX_GAIN_TABLE_LOW_CHANNEL, l);
        const double dblHigh = m_pGainTables->GetDNETableValue(OSTX_GAIN_TABLE_HIGH_CHANNEL, h);
        const bool bRatio = !(dblLow < 0) && dblHigh > 0;
        DeriveFromRatio(entry, bRatio ? dblLow / dblHigh : m_pGainTables->GetDNETableGainRatio(l, h));
    } else {
        const int iFound =
            FindCameraMergeLineOffsetIndex(m_aCalibratedPairs.data(), unsigned(m_aCalibratedPairs.size()), l, h);
        if (iFound >= 0)
            CopyCalibration(entry, m_aCalibratedPairs[iFound]);
        else if (!m_aDefaultPair.empty())
            CopyCalibration(entry, m_aDefaultPair.front());
        else
            DeriveFromRatio(entry, m_dblFallbackGainRatio);
    }
    entry.uiHighGainIndex = uiHigh;
    entry.uiLowGainIndex = uiLow;
    return entry;
}

double CMergeSettings::GetGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex) const
{
    if (!m_pGainTables)
        return m_dblDefaultGainRatio;
    // This ratio comes from the gain tables, whereas GetGainOffsetPairGainRatio returns the one
    // stored with the pair, which may be calibrated.
    return m_pGainTables->GetDNETableGainRatio(uiLowIndex, uiHighIndex);
}

const merge_line_offsets_t* CMergeSettings::GetGainOffsetPair(unsigned int uiLowIndex, unsigned int uiHighIndex) const
{
    if (!m_uiLowCount || !m_pGainTables)
        return nullptr;
    const unsigned int uiLow = m_pGainTables->GetTableIndexFromDeviceIndex(OSTX_GAIN_TABLE_LOW_CHANNEL, uiLowIndex);
    const unsigned int uiHigh = m_pGainTables->GetTableIndexFromDeviceIndex(OSTX_GAIN_TABLE_HIGH_CHANNEL, uiHighIndex);
    if (uiLow >= m_uiLowCount || uiHigh >= m_uiHighCount)
        return nullptr;
    m_Pair = MakeGainOffsetPair(uiLow, uiHigh);
    return &m_Pair;
}

double CMergeSettings::GetGainOffsetPairGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex) const
{
    const merge_line_offsets_t* pEntry = GetGainOffsetPair(uiLowIndex, uiHighIndex);
    return pEntry ? pEntry->dblGainRatio : m_dblDefaultGainRatio;
}

int CMergeSettings::CalculateMergeParams(unsigned int uiLowIndex, unsigned int uiHighIndex, double dblTemperature,
                                         double& dblRatio, int& iOffset, unsigned int& uiThreshold) const
{
    const merge_line_offsets_t* pEntry = GetGainOffsetPair(uiLowIndex, uiHighIndex);
    // The three outputs are left unwritten on failure.
    if (!pEntry)
        return -1;
    uiThreshold = pEntry->uiMergeThreshold;
    dblRatio = pEntry->dblGainRatio;
    const double* t = pEntry->adblTemperature;
    const int32_t* o = pEntry->aiLineOffset;
    // Picks the segment beyond the middle point, whether the temperatures rise or fall. With
    // offsets 4800, 5000 and 5200 at -10, 5 and 20 degrees, 12 degrees gives 5000 + 7 x 200 / 15 =
    // 5093.3, cut to 5093. Outside the points the nearer segment is extended: 35 degrees gives
    // 5400.
    const bool bUpper = (t[2] > t[1] && dblTemperature > t[1]) || (t[2] <= t[1] && dblTemperature <= t[1]);
    // two equal temperature points make a line without slope
    double dblOffset;
    if (bUpper)
        dblOffset = t[2] != t[1] ? o[1] + (dblTemperature - t[1]) * (o[2] - o[1]) / (t[2] - t[1]) : o[1];
    else
        dblOffset = t[1] != t[0] ? o[0] + (dblTemperature - t[0]) * (o[1] - o[0]) / (t[1] - t[0]) : o[0];
    iOffset = int(TruncClamped(dblOffset, INT32_MIN, INT32_MAX));
    return 0;
}

double CMergeSettings::GetADUValue(unsigned int uiHighIndex) const
{
    if (!m_pGainTables)
        return 1.0;
    return m_dblADUScale * m_pGainTables->GetDNETableValue(OSTX_GAIN_TABLE_HIGH_CHANNEL, uiHighIndex);
}

CMergeMappingArray* CMergeSettings::GenerateMergeMappingArrays(unsigned int uiBits, unsigned int uiLowIndex,
                                                               unsigned int uiHighIndex, double dblTemperature)
{
    // Keeps the shift below defined and N at 65536 at most, the largest size the vector path of
    // Map accepts.
    if (uiBits < 1 || uiBits > s_uiMaxMappingBits)
        return nullptr;
    double dblRatio = 0;
    int iOffset = 0;
    unsigned int uiThreshold = 0;
    if (CalculateMergeParams(uiLowIndex, uiHighIndex, dblTemperature, dblRatio, iOffset, uiThreshold) != 0)
        return nullptr;
    const double e = GetADUValue(uiHighIndex);
    const uint32_t N = 1u << uiBits;
    // The temperature is not compared itself, since it acts only through the offset: two
    // temperatures whose offsets truncate to the same number share a table. Any new input to the
    // table's contents must be added to this comparison.
    if (m_bMappingValid && m_uiMappingBits == uiBits && m_dblMappingRatio == dblRatio && m_iMappingOffset == iOffset &&
        m_uiMappingThreshold == uiThreshold && m_dblMappingADU == e)
        return &m_MappingArray;
    // Cleared before the table is touched, so that a failed Create cannot leave the old inputs
    // marked as valid.
    m_bMappingValid = false;
    if (m_MappingArray.Create(N, N) != 0)
        return nullptr;

    // Row 0 is 0; rows 1..T hold trunc(r x e); row T + 1 maps the scaled low
    // value, floored at row T, and every later row repeats it.
    m_MappingArray.SetRowValue(0, 0);
    // At 10 bits a threshold of 2000 is cut to row 1023, the last one.
    const uint32_t uiLastConstant = std::min<uint64_t>(uiThreshold, N - 1);
    for (uint32_t r = 1; r <= uiLastConstant; ++r)
        m_MappingArray.SetRowValue(r, ToPixel(double(r) * e));
    // Widened first, since the largest 32-bit threshold plus 1 would wrap to 0.
    const uint64_t ullShared = uint64_t(uiThreshold) + 1;
    m_MappingArray.SetFirstSharedRow(uint32_t(std::min<uint64_t>(ullShared, N)));
    // When the threshold reaches the last row, no lookup gets to the shared row and it is not
    // filled.
    if (ullShared < N) {
        const uint32_t uiFloor = uiThreshold == 0 ? 65535u : ToPixel(double(uiThreshold) * e);
        uint16_t* pRow = m_MappingArray.GetSharedRow();
        for (uint32_t c = 0; c < N; ++c) {
            // With ratio 40, offset 5000 and e = 0.5, column 200 gives 8000 - 5000 = 3000, then
            // 1500. The inner trunc comes before the scaling, so a difference of 3001.7 gives
            // 1500, not the 1500.85 that would result without it.
            const double v = std::trunc(std::trunc(std::fabs(double(c) * dblRatio - iOffset)) * e);
            pRow[c] = uint16_t(std::max<uint32_t>(ToPixel(v), uiFloor));
        }
    }
    m_bMappingValid = true;
    m_uiMappingBits = uiBits;
    m_dblMappingRatio = dblRatio;
    m_iMappingOffset = iOffset;
    m_uiMappingThreshold = uiThreshold;
    m_dblMappingADU = e;
    return &m_MappingArray;
}
