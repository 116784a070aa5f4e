/*
 * Serialises merge settings into a big-endian byte record: a header, four counts, two
 * electrons-per-count lists, then the gain-pair and default entries. Encode appends the fields in
 * order, so a field's offset follows from those before it. The length is patched in once the
 * entries are written, and padding comes last so that a computed length leaves it out.
 */
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include "emu/frames/RecordBytes.h"

#include <cmath>

namespace {

uint32_t Milli(double dbl)
{
    return static_cast<uint32_t>(std::llround(dbl * 1000.0));
}

void Append(std::vector<uint8_t>& out, unsigned uiWidth, uint64_t ullValue)
{
    out.resize(out.size() + uiWidth);
    emu::PutBE(out, out.size() - uiWidth, uiWidth, ullValue);
}

void AppendEntry(std::vector<uint8_t>& out, uint32_t uiVersion, bool bDefault,
                 const CNVMergeSettingsEncoder::SMergeEntry& e)
{
    if (uiVersion >= 4)
        Append(out, 2, e.uiMergeThreshold);
    if (uiVersion >= 3) {
        Append(out, 2, e.uiValueX);
        Append(out, 2, e.uiValueY);
    }
    Append(out, 2, e.uiHighIndex);
    Append(out, 2, e.uiLowIndex);
    // Only version 2 differs between the two lists: a gain-pair entry takes 2 + 2 + 12 = 16 bytes,
    // a default entry 4 more for the ratio, 20 in all.
    if (uiVersion >= 3 || (uiVersion == 2 && bDefault))
        Append(out, 4, Milli(e.dblGainRatio));
    for (int i = 0; i < 3; ++i) {
        // Negative values keep the low 16 bits of their two's complement: -1000 goes out as FC 18.
        Append(out, 2, static_cast<uint32_t>(e.aiTemperature[i]));
        Append(out, 2, static_cast<uint32_t>(e.aiLineOffset[i]));
    }
}

}  // namespace

uint32_t CNVMergeSettingsEncoder::GainPairEntrySize(uint32_t uiVersion)
{
    return uiVersion <= 2 ? 16 : uiVersion == 3 ? 24 : 26;
}

uint32_t CNVMergeSettingsEncoder::DefaultEntrySize(uint32_t uiVersion)
{
    return uiVersion == 1 ? 16 : uiVersion == 2 ? 20 : uiVersion == 3 ? 24 : 26;
}

std::vector<uint8_t> CNVMergeSettingsEncoder::Encode() const
{
    const uint32_t uiLayout = (m_uiVersion >= 1 && m_uiVersion <= 4) ? m_uiVersion : 4;
    std::vector<uint8_t> out;
    Append(out, 4, m_uiMagic);
    Append(out, 2, 0);  // length, set below
    Append(out, 2, m_uiVersion);
    Append(out, 4, Milli(m_dblScaleFactor1));
    Append(out, 4, Milli(m_dblScaleFactor2));
    Append(out, 4, Milli(m_dblDefaultGainRatio));
    Append(out, 4, Milli(m_dblFallbackGainRatio));
    const size_t auiCounts[4] = {m_aHigh.size(), m_aLow.size(), m_aGainPairs.size(), m_aDefaults.size()};
    // An override changes the written count alone, not the entries that follow.
    for (int i = 0; i < 4; ++i)
        Append(out, 2, m_aiCountOverride[i] >= 0 ? static_cast<uint64_t>(m_aiCountOverride[i]) : auiCounts[i]);
    for (const auto* pList : {&m_aHigh, &m_aLow}) {
        for (const SElectronsPerCount& e : *pList) {
            Append(out, 2, e.uiDeviceIndex);
            Append(out, 4, static_cast<uint32_t>(std::llround(e.dblElectronsPerCount * 10000.0)));
        }
    }
    for (const SMergeEntry& e : m_aGainPairs)
        AppendEntry(out, uiLayout, false, e);
    for (const SMergeEntry& e : m_aDefaults)
        AppendEntry(out, uiLayout, true, e);
    // Offset 4 is the placeholder after the 4-byte magic; the field keeps the low 16 bits.
    emu::PutBE(out, 4, 2, m_uiLength ? m_uiLength : out.size());
    if (m_uiBlockSize > out.size())
        out.resize(m_uiBlockSize, m_ucFill);
    return out;
}
