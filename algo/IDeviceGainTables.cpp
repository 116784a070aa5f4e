/*
 * Holds the gain tables of a sensor's two channels together with the electrons-per-count (DNE)
 * tables from which the ratio between the channels is taken. Gain tables are mapped first, since
 * both ways of filling the DNE tables from them, value / 1000 or settings and curves, read the
 * mapped entries. Mapping keeps the given pointer for the original order and makes a sorted copy
 * beside it, so the mapped array must stay alive as long as the object uses it. Ratio and value
 * lookups answer an unknown index with a fallback number rather than an error.
 */
#include "algo/IDeviceGainTables.h"

#include "algo/CCameraNVMergeSettings.h"

#include <algorithm>
#include <utility>

IDeviceGainTables::~IDeviceGainTables()
{
    FreeTables();
}

int32_t IDeviceGainTables::DoGetGainRegs(const SGainRegField (&aRegs)[2], OSTXGAINTABLE eTable, unsigned int* puiReg,
                                         unsigned int* puiShift, unsigned int* puiMask)
{
    // The check compares as unsigned, so a negative enum value is refused as well. Each output
    // pointer is optional.
    if (!IsValidTable(eTable))
        return -1;
    const SGainRegField& f = aRegs[eTable];
    if (puiReg)
        *puiReg = f.uiReg;
    if (puiShift)
        *puiShift = f.uiShift;
    if (puiMask)
        *puiMask = f.uiMask;
    return 0;
}

int32_t IDeviceGainTables::GetNumEntries(OSTXGAINTABLE eTable)
{
    return IsValidTable(eTable) ? static_cast<int32_t>(m_auiEntries[eTable]) : -1;
}

int32_t IDeviceGainTables::GetTable(OSTXGAINTABLE eTable, gain_value_t* pOut, unsigned int uiCapacity, bool bSorted)
{
    // Capacity is counted in entries, not bytes. A buffer that is too small gets nothing, not a
    // shortened table.
    if (!IsValidTable(eTable) || !pOut || uiCapacity < m_auiEntries[eTable])
        return -1;
    CopyTable(pOut, bSorted ? m_aSortedTable[eTable].data() : m_apGainTable[eTable], m_auiEntries[eTable]);
    return static_cast<int32_t>(m_auiEntries[eTable]);
}

unsigned int IDeviceGainTables::GetTableIndexFromDeviceIndex(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex)
{
    if (!IsValidTable(eTable))
        return uiDeviceIndex;
    const unsigned int n = m_auiEntries[eTable];
    for (unsigned int i = 0; i < n; ++i) {
        if (m_apGainTable[eTable][i].uiDeviceIndex == uiDeviceIndex)
            return i;
    }
    // An unknown device index is clamped to the last entry: 70 in a table of 64 gives 63. The test
    // for an empty table keeps n - 1 from wrapping round to the largest unsigned value.
    return n == 0 ? 0 : std::min(uiDeviceIndex, n - 1);
}

double IDeviceGainTables::GetDNETableGainRatio(unsigned int uiLowIndex, unsigned int uiHighIndex)
{
    auto find = [](const std::vector<SDNEEntry>& table, unsigned int uiIndex) -> const SDNEEntry* {
        for (const SDNEEntry& e : table) {
            if (e.uiDeviceIndex == uiIndex)
                return &e;
        }
        return nullptr;
    };
    const SDNEEntry* pLow = find(m_aDNETable[OSTX_GAIN_TABLE_LOW_CHANNEL], uiLowIndex);
    if (!pLow || pLow->dblElectronsPerCount < 0)
        return m_dblDefaultGainRatio;
    const SDNEEntry* pHigh = find(m_aDNETable[OSTX_GAIN_TABLE_HIGH_CHANNEL], uiHighIndex);
    // The high value is the divisor, so it must be above zero; written as a negation, the test
    // also turns away NaN. With 18.6916 for the low index and 0.8194 for the high one, the ratio
    // is about 22.81.
    if (!pHigh || !(pHigh->dblElectronsPerCount > 0))
        return m_dblDefaultGainRatio;
    return pLow->dblElectronsPerCount / pHigh->dblElectronsPerCount;
}

double IDeviceGainTables::GetDNETableValue(OSTXGAINTABLE eTable, unsigned int uiDeviceIndex)
{
    if (!IsValidTable(eTable))
        return 1.0;
    for (const SDNEEntry& e : m_aDNETable[eTable]) {
        if (e.uiDeviceIndex == uiDeviceIndex)
            return e.dblElectronsPerCount;
    }
    return 1.0;
}

unsigned int IDeviceGainTables::GetDNETableDeviceIndex(OSTXGAINTABLE eTable, unsigned int uiPosition)
{
    if (!IsValidTable(eTable) || uiPosition >= m_aDNETable[eTable].size())
        return uiPosition;
    return m_aDNETable[eTable][uiPosition].uiDeviceIndex;
}

int32_t IDeviceGainTables::GetDNETableNumEntries(OSTXGAINTABLE eTable)
{
    return IsValidTable(eTable) ? static_cast<int32_t>(m_aDNETable[eTable].size()) : -1;
}

int32_t IDeviceGainTables::InitializeMergeSettings(CCameraNVMergeSettings*)
{
    // The base has no curve to apply, so it reports success and leaves the DNE tables as they were
    // mapped.
    return 0;
}

bool IDeviceGainTables::CurveEVPerCount(unsigned int uiIndex, const electrons_per_count_t* pCurve, unsigned int uiCount,
                                        double& dblValue)
{
    for (unsigned int i = 0; i < uiCount; ++i) {
        if (pCurve[i].uiDeviceIndex == uiIndex) {
            dblValue = pCurve[i].dblElectronsPerCount;
            return true;
        }
    }
    // On a miss dblValue is left alone, which lets a caller preset it with a default.
    return false;
}

int32_t IDeviceGainTables::MapGainTable(OSTXGAINTABLE eTable, const gain_value_t* pTable, unsigned int uiCount)
{
    if (!IsValidTable(eTable) || !pTable)
        return -1;
    m_apGainTable[eTable] = pTable;
    m_auiEntries[eTable] = uiCount;
    std::vector<gain_value_t>& sorted = m_aSortedTable[eTable];
    sorted.assign(pTable, pTable + uiCount);
    // Bubble sort: whole entries swapped, equal values keep their order.
    for (bool bSwapped = true; bSwapped;) {
        bSwapped = false;
        for (size_t i = 1; i < sorted.size(); ++i) {
            // The comparison must stay strict: with >=, two equal neighbours would be swapped on
            // every pass and the loop would not end.
            if (sorted[i - 1].uiValue > sorted[i].uiValue) {
                std::swap(sorted[i - 1], sorted[i]);
                bSwapped = true;
            }
        }
    }
    return 0;
}

int32_t IDeviceGainTables::MapDNEGainTable(OSTXGAINTABLE eTable, const SDNEEntry* pEntries, unsigned int uiCount)
{
    if (!IsValidTable(eTable) || !pEntries)
        return -1;
    m_aDNETable[eTable].assign(pEntries, pEntries + uiCount);
    return 0;
}

void IDeviceGainTables::MapDNEFromGainTables()
{
    for (unsigned int t = 0; t < 2; ++t) {
        std::vector<SDNEEntry> entries;
        entries.reserve(m_auiEntries[t]);
        // A gain value of 40000 becomes 40.0 electrons per count. A channel that was not mapped
        // has no entries and ends with an empty DNE table.
        for (unsigned int i = 0; i < m_auiEntries[t]; ++i)
            entries.push_back({m_apGainTable[t][i].uiValue / 1000.0, m_apGainTable[t][i].uiDeviceIndex});
        m_aDNETable[t] = std::move(entries);
    }
}

int32_t IDeviceGainTables::DoInitializeMergeSettings(CCameraNVMergeSettings* pSettings,
                                                     const electrons_per_count_t* pLowCurve, unsigned int uiLowCount,
                                                     const electrons_per_count_t* pHighCurve, unsigned int uiHighCount,
                                                     double dblLowDefault, double dblHighDefault)
{
    // Both DNE tables get the length of the shorter gain table, so the surplus entries of a longer
    // one have no DNE value and lookups for them fall back.
    const unsigned int n = std::min(m_auiEntries[0], m_auiEntries[1]);
    std::vector<SDNEEntry> low(n), high(n);
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned int b = m_apGainTable[OSTX_GAIN_TABLE_LOW_CHANNEL][i].uiDeviceIndex;
        const unsigned int c = m_apGainTable[OSTX_GAIN_TABLE_HIGH_CHANNEL][i].uiDeviceIndex;
        double dblLow = dblLowDefault;
        double dblHigh = dblHighDefault;
        // The settings come first, then the curve; when the curve lacks the index too,
        // CurveEVPerCount does not touch dblLow. The flag passed to the settings is false for the
        // low channel and true for the high one.
        if (!pSettings || !pSettings->GetNVElectronsPerCount(b, false, dblLow))
            CurveEVPerCount(b, pLowCurve, uiLowCount, dblLow);
        if (!pSettings || !pSettings->GetNVElectronsPerCount(c, true, dblHigh))
            CurveEVPerCount(c, pHighCurve, uiHighCount, dblHigh);
        low[i] = {dblLow, b};
        high[i] = {dblHigh, c};
    }
    m_aDNETable[OSTX_GAIN_TABLE_LOW_CHANNEL] = std::move(low);
    m_aDNETable[OSTX_GAIN_TABLE_HIGH_CHANNEL] = std::move(high);
    return 0;
}

void IDeviceGainTables::CopyTable(gain_value_t* pOut, const gain_value_t* pIn, unsigned int uiCount)
{
    std::copy(pIn, pIn + uiCount, pOut);
}

void IDeviceGainTables::FreeTables()
{
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    for (std::vector<gain_value_t>& v : m_aSortedTable)
        std::vector<gain_value_t>().swap(v);
}
