/*
 * Checks how CCameraNVMergeSettings reads a big-endian calibration record: a header, scale factors
 * and ratios, then four counts and the lists they describe. FullRecord fills an encoder with known
 * values for a chosen version, and Init feeds the encoded bytes to the parser. Initialize returns
 * 0 for bad records as well, so the tests judge the outcome from the members and from
 * GetNVElectronsPerCount. A record rejected at its header leaves the defaults, while a bad count
 * empties the lists but keeps the ratios already read.
 */
#include "algo/CCameraNVMergeSettings.h"
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CNVMergeSettingsEncoder FullRecord(uint32_t uiVersion)
{
    CNVMergeSettingsEncoder e;
    e.m_uiVersion = uiVersion;
    e.m_dblScaleFactor1 = 1.25;
    e.m_dblScaleFactor2 = 0.75;
    e.m_dblDefaultGainRatio = 22.5;
    e.m_dblFallbackGainRatio = 30.125;
    e.m_aHigh = {{25, 18.6916}, {62, 0.8194}};
    e.m_aLow = {{3, 12.5}};
    CNVMergeSettingsEncoder::SMergeEntry pair;
    pair.uiMergeThreshold = 3000;
    pair.uiValueX = 100;
    pair.uiValueY = 200;
    pair.uiHighIndex = 62;
    pair.uiLowIndex = 25;
    pair.dblGainRatio = 21.5;
    // Temperatures are stored in hundredths: -1000 is read back as -10.0 and 3050 as 30.5.
    pair.aiTemperature[0] = -1000;
    pair.aiTemperature[1] = 250;
    pair.aiTemperature[2] = 3050;
    pair.aiLineOffset[0] = -12;
    pair.aiLineOffset[1] = 4000;
    pair.aiLineOffset[2] = 40000;  // above int16: read unsigned only in version 2 default entries
    e.m_aGainPairs = {pair, pair};
    // The two pairs are otherwise identical, so this index shows that both are read and in which
    // order.
    e.m_aGainPairs[1].uiLowIndex = 26;
    e.m_aDefaults = {pair};
    e.m_uiBlockSize = 1024;
    return e;
}

// The 0 checked here does not mean that the record was accepted; rejected records pass through
// this helper too.
void Init(CCameraNVMergeSettings& s, const std::vector<uint8_t>& bytes)
{
    EXPECT_EQ(s.Initialize(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
}

}  // namespace

TEST(NVMergeSettings, ParsesEveryVersion)
{
    for (uint32_t uiVersion : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(uiVersion);
        CCameraNVMergeSettings s;
        Init(s, FullRecord(uiVersion).Encode());
        EXPECT_EQ(s.m_uiVersion, uiVersion);
        EXPECT_DOUBLE_EQ(s.m_dblScaleFactor1, 1.25);
        EXPECT_DOUBLE_EQ(s.m_dblScaleFactor2, 0.75);
        EXPECT_DOUBLE_EQ(s.m_dblDefaultGainRatio, 22.5);
        EXPECT_DOUBLE_EQ(s.m_dblFallbackGainRatio, 30.125);
        // The flag picks the high list when true and the low list when false. Index 3 is in the
        // low list alone, so the third lookup misses and v still holds 12.5 from the second.
        double v = 0;
        EXPECT_TRUE(s.GetNVElectronsPerCount(62, true, v));
        EXPECT_DOUBLE_EQ(v, 0.8194);
        EXPECT_TRUE(s.GetNVElectronsPerCount(3, false, v));
        EXPECT_DOUBLE_EQ(v, 12.5);
        EXPECT_FALSE(s.GetNVElectronsPerCount(3, true, v));
        EXPECT_DOUBLE_EQ(v, 12.5);  // untouched on a miss

        // This counter covers the gain pairs and not the default entry. A failed ASSERT ends the
        // test, which matters because the lines below index into the lists.
        ASSERT_EQ(s.m_uiNumMergeEntries, 2u);
        ASSERT_EQ(s.m_aMergeEntries.size(), 2u);
        ASSERT_EQ(s.m_aDefaultEntries.size(), 1u);
        const merge_line_offsets_t& p = s.m_aMergeEntries[0];
        EXPECT_EQ(p.uiHighGainIndex, 62u);
        EXPECT_EQ(p.uiLowGainIndex, 25u);
        EXPECT_EQ(s.m_aMergeEntries[1].uiLowGainIndex, 26u);
        EXPECT_DOUBLE_EQ(p.adblTemperature[0], -10.0);
        EXPECT_DOUBLE_EQ(p.adblTemperature[1], 2.5);
        EXPECT_DOUBLE_EQ(p.adblTemperature[2], 30.5);
        EXPECT_EQ(p.aiLineOffset[0], -12);
        EXPECT_EQ(p.aiLineOffset[1], 4000);
        // 40000 is too large for a signed 16-bit value and is read as -25536.
        EXPECT_EQ(p.aiLineOffset[2], 40000 - 65536);
        // Members an entry format lacks keep their defaults.
        EXPECT_DOUBLE_EQ(p.dblGainRatio, uiVersion >= 3 ? 21.5 : 40.0);
        // Pairs carry X, Y and the gain ratio from version 3 on, and the threshold in version 4.
        // The other numbers are what the members hold when the record has no such field.
        EXPECT_EQ(p.uiValueX, uiVersion >= 3 ? 100u : 15752u);
        EXPECT_EQ(p.uiValueY, uiVersion >= 3 ? 200u : 15670u);
        EXPECT_EQ(p.uiMergeThreshold, uiVersion == 4 ? 3000u : 3800u);
        const merge_line_offsets_t& d = s.m_aDefaultEntries[0];
        // Default entries follow their own schedule: they already have the ratio in version 2, one
        // version before the pairs.
        EXPECT_DOUBLE_EQ(d.dblGainRatio, uiVersion >= 2 ? 21.5 : 40.0);
        EXPECT_EQ(d.aiLineOffset[2], uiVersion == 2 ? 40000 : 40000 - 65536);
    }
}

TEST(NVMergeSettings, SpotValues)
{
    CNVMergeSettingsEncoder e;
    e.m_uiVersion = 2;
    e.m_aHigh = {{25, 18.6916}};
    CCameraNVMergeSettings s;
    Init(s, e.Encode());
    double v = 0;
    EXPECT_TRUE(s.GetNVElectronsPerCount(25, true, v));
    EXPECT_DOUBLE_EQ(v, 18.6916);
    EXPECT_FALSE(s.GetNVElectronsPerCount(25, false, v));
}

TEST(NVMergeSettings, RejectedAndBrokenRecordsLeaveDefaults)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> bytes;
        // True where the header is accepted and a later count is bad. The fallback ratio is then
        // 30.125 from the record and not the default 40.0.
        bool bHeadParsed;
    };
    // Accepts any callable that alters the encoder and runs it before Encode, so the damage ends
    // up in the bytes.
    auto broken = [](uint32_t uiVersion, auto change) {
        CNVMergeSettingsEncoder e = FullRecord(uiVersion);
        change(e);
        return e.Encode();
    };
    // The magic row differs from the valid 0x4D657461 in its last byte. The length of 1025 comes
    // with a larger block size, so the row is not just another case of too little data, and length
    // 9 ends one byte after the header. Each count row changes one count, and still all lists must
    // come out empty, including those whose own counts fit.
    const SCase aCases[] = {
        {"zeros", std::vector<uint8_t>(1024, 0), false},
        {"blank store", std::vector<uint8_t>(1024, 0xFF), false},
        {"header only", std::vector<uint8_t>(8, 0), false},
        {"version 5", broken(4, [](auto& e) { e.m_uiVersion = 5; }), false},
        {"version 0", broken(4, [](auto& e) { e.m_uiVersion = 0; }), false},
        {"magic", broken(4, [](auto& e) { e.m_uiMagic = 0x4D657462; }), false},
        {"length 1025", broken(4, [](auto& e) { e.m_uiLength = 1025, e.m_uiBlockSize = 1100; }), false},
        {"length 9", broken(1, [](auto& e) { e.m_uiLength = 9; }), false},
        {"count C", broken(3, [](auto& e) { e.m_aiCountOverride[2] = 60000; }), true},
        {"count A", broken(3, [](auto& e) { e.m_aiCountOverride[0] = 65535; }), true},
        {"count D", broken(2, [](auto& e) { e.m_aiCountOverride[3] = 2; }), true},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CCameraNVMergeSettings s;
        Init(s, c.bytes);
        // A miss must not write to v, so the -1 has to survive both lookups.
        double v = -1;
        EXPECT_FALSE(s.GetNVElectronsPerCount(25, true, v));
        EXPECT_FALSE(s.GetNVElectronsPerCount(3, false, v));
        EXPECT_EQ(v, -1);
        EXPECT_EQ(s.m_uiNumMergeEntries, 0u);
        EXPECT_EQ(s.m_aMergeEntries.size(), 0u);
        EXPECT_EQ(s.m_aDefaultEntries.size(), 0u);
        EXPECT_DOUBLE_EQ(s.m_dblFallbackGainRatio, c.bHeadParsed ? 30.125 : 40.0);
    }

    // A record longer than the data handed in is ignored; re-initialising resets.
    CCameraNVMergeSettings s;
    const std::vector<uint8_t> good = FullRecord(4).Encode();
    Init(s, good);
    EXPECT_EQ(s.m_aMergeEntries.size(), 2u);
    EXPECT_EQ(s.Initialize(good.data(), 100), 0);
    EXPECT_EQ(s.m_aMergeEntries.size(), 0u);
    // Null data counts as no record, even when a size is given with it.
    EXPECT_EQ(s.Initialize(nullptr, 1024), 0);
}

TEST(NVMergeSettings, EveryTruncationIsSafe)
{
    for (uint32_t uiVersion : {1u, 2u, 3u, 4u}) {
        CNVMergeSettingsEncoder e = FullRecord(uiVersion);
        e.m_uiBlockSize = 0;
        const std::vector<uint8_t> full = e.Encode();
        // Starts one byte past the 8-byte header and stops one byte short of the complete record,
        // which would parse.
        for (size_t n = 9; n < full.size(); ++n) {
            // The record claims n bytes; the lists do not fit, nothing is taken.
            std::vector<uint8_t> cut(full.begin(), full.begin() + n);
            // Bytes 4 and 5 hold the length, high byte first. Setting it to n makes the claimed
            // length agree with the data; otherwise each cut would be refused for its length and
            // the bounds of the lists would go unchecked.
            cut[4] = static_cast<uint8_t>(n >> 8);
            cut[5] = static_cast<uint8_t>(n);
            CCameraNVMergeSettings s;
            Init(s, cut);
            EXPECT_EQ(s.m_uiNumMergeEntries, s.m_aMergeEntries.size());
            EXPECT_EQ(s.m_aMergeEntries.size(), 0u) << uiVersion << " " << n;
        }
    }
}

TEST(NVMergeSettings, HandMadeRecord)
{
    // Version 2, one high-gain entry: index 25, 18.6916 electrons per count.
    const std::vector<uint8_t> r = {
        0x4D, 0x65, 0x74, 0x61, 0x00, 0x26, 0x00, 0x02,  // header, 38 bytes
        0x00, 0x00, 0x04, 0x4C, 0x00, 0x00, 0x04, 0x4C,  // scale factors 1.1
        0x00, 0x00, 0x9C, 0x40, 0x00, 0x00, 0x9C, 0x40,  // ratios 40.0
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // counts 1, 0, 0, 0
        0x00, 0x19, 0x00, 0x02, 0xDA, 0x24,              // 25: 186916
    };
    // These bytes do not come from the encoder, so a mistake shared by encoder and parser would
    // show up here. The length is 8 for the header, 16 for the factors and ratios, 8 for the
    // counts and 6 for the entry, 38 or 0x26 in all. Factors are in thousandths (0x44C = 1100 for
    // 1.1) and electrons per count in ten-thousandths (0x2DA24 = 186916 for 18.6916).
    CCameraNVMergeSettings s;
    Init(s, r);
    double v = 0;
    EXPECT_TRUE(s.GetNVElectronsPerCount(25, true, v));
    EXPECT_DOUBLE_EQ(v, 18.6916);
    EXPECT_FALSE(s.GetNVElectronsPerCount(25, false, v));
    EXPECT_EQ(s.m_uiVersion, 2u);
    EXPECT_EQ(s.m_uiLength, 38u);
}
