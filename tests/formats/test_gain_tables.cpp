/*
 * Checks the gain tables that the factory builds for a device type: the gain values of both
 * channels, the register, shift and mask for each, and the electrons-per-count values with their
 * ratios. Tables() builds an instance and Table() copies out one channel; the tests then compare
 * the results with fixed numbers. Position in a table and device index are separate keys, and they
 * drift apart where the indices have gaps. The last test passes an encoded calibration record
 * through CCameraNVMergeSettings and shows that its values win over the built-in ones for that
 * instance.
 */
#include "algo/CCameraNVMergeSettings.h"
#include "algo/CDeviceGainTablesFactory.h"
#include "emu/frames/CNVMergeSettingsEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The factory hands back a raw pointer that the unique_ptr takes over, so the instance is deleted
// when the caller's variable goes out of scope. With pSettings left null the tables work without
// camera calibration.
std::unique_ptr<IDeviceGainTables> Tables(uint32_t uiType, bool bBSI = false,
                                          CCameraNVMergeSettings* pSettings = nullptr)
{
    gain_type_info_t info{uiType, bBSI};
    return std::unique_ptr<IDeviceGainTables>(CDeviceGainTablesFactory::IDeviceGainTables_Create(info, pSettings));
}

// Sizes the buffer from GetNumEntries and expects GetTable to report the same count. The channel
// must be valid: BAD yields -1, which the cast to size_t turns into an enormous length.
std::vector<gain_value_t> Table(IDeviceGainTables& t, OSTXGAINTABLE e, bool bSorted)
{
    std::vector<gain_value_t> v(static_cast<size_t>(t.GetNumEntries(e)));
    EXPECT_EQ(t.GetTable(e, v.data(), static_cast<unsigned int>(v.size()), bSorted), static_cast<int>(v.size()));
    return v;
}

constexpr auto LOW = OSTX_GAIN_TABLE_LOW_CHANNEL;
constexpr auto HIGH = OSTX_GAIN_TABLE_HIGH_CHANNEL;
// A value outside the two channels, used to reach the error results: -1 from the counts, copies
// and register query, but an unchanged index from GetTableIndexFromDeviceIndex.
constexpr auto BAD = static_cast<OSTXGAINTABLE>(2);

}  // namespace

TEST(GainTables, ClassTablesAndRegisters)
{
    // The register triples are number, shift and mask, with the mask already shifted: 0xFC000 >>
    // 14 = 63, so that field holds indices 0 to 63. The 0x1004040 row has 58 entries but ends at
    // device index 63, so its indices have gaps. It also ends on 6600 although larger values come
    // earlier.
    struct {
        uint32_t uiType;
        bool bBSI;
        int iEntries;
        gain_value_t first, last;
        unsigned int auiLowRegs[3], auiHighRegs[3];
    } aCases[] = {
        {0x1000400, false, 8, {660, 0}, {7250, 7}, {7, 18, 0x1C0000}, {7, 15, 0x38000}},
        {0x1002020, true, 26, {1000, 0}, {13500, 25}, {3, 14, 0xFC000}, {163, 19, 0x1F80000}},
        {0x1002020, false, 64, {316, 0}, {22180, 63}, {3, 14, 0xFC000}, {163, 19, 0x1F80000}},
        {0x1004040, false, 58, {1000, 0}, {6600, 63}, {3, 14, 0xFC000}, {163, 19, 0x1F80000}},
        {0x1006060, false, 58, {400, 0}, {16500, 57}, {3, 14, 0xFC000}, {163, 19, 0x1F80000}},
        {0x4000183, false, 4, {0, 0}, {18000, 3}, {17, 24, 0x3000000}, {17, 24, 0x3000000}},
        {0x3023084, false, 1, {1000, 0}, {1000, 0}, {7, 18, 0x1C0000}, {7, 15, 0x38000}},
        {0x3004320, false, 1, {1000, 0}, {1000, 0}, {7, 18, 0x1C0000}, {7, 15, 0x38000}},
        {0x12345678, false, 1, {1000, 0}, {1000, 0}, {7, 18, 0x1C0000}, {7, 15, 0x38000}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.uiType << " bsi " << c.bBSI);
        auto t = Tables(c.uiType, c.bBSI);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->GetNumEntries(LOW), c.iEntries);
        EXPECT_EQ(t->GetNumEntries(HIGH), c.iEntries);
        EXPECT_EQ(t->GetNumEntries(BAD), -1);
        const auto v = Table(*t, LOW, false);
        EXPECT_EQ(v.front().uiValue, c.first.uiValue);
        EXPECT_EQ(v.front().uiDeviceIndex, c.first.uiDeviceIndex);
        EXPECT_EQ(v.back().uiValue, c.last.uiValue);
        EXPECT_EQ(v.back().uiDeviceIndex, c.last.uiDeviceIndex);
        unsigned int r = 0, s = 0, m = 0;
        EXPECT_EQ(t->GetGainRegs(LOW, &r, &s, &m), 0);
        EXPECT_EQ((std::vector<unsigned int>{r, s, m}), std::vector<unsigned int>(c.auiLowRegs, c.auiLowRegs + 3));
        EXPECT_EQ(t->GetGainRegs(HIGH, &r, &s, &m), 0);
        EXPECT_EQ((std::vector<unsigned int>{r, s, m}), std::vector<unsigned int>(c.auiHighRegs, c.auiHighRegs + 3));
        // Null outputs are accepted for a valid channel, and the call still reports 0.
        EXPECT_EQ(t->GetGainRegs(HIGH, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(t->GetGainRegs(BAD, &r, &s, &m), -1);
        // Sorted copies ascend.
        const auto sorted = Table(*t, HIGH, true);
        // Neighbours may be equal, because a table can repeat a value. Starting at 1 lets
        // one-entry tables pass without a comparison.
        for (size_t i = 1; i < sorted.size(); ++i)
            EXPECT_LE(sorted[i - 1].uiValue, sorted[i].uiValue);
    }
}

TEST(GainTables, TableCopiesAndIndexLookups)
{
    auto bsi = Tables(0x1002020, true);
    std::vector<gain_value_t> out(64);
    // The size argument decides, not the 64 slots behind it: 25 is one short of the 26 entries and
    // is refused, while 26 fits exactly.
    EXPECT_EQ(bsi->GetTable(LOW, out.data(), 25, false), -1);
    EXPECT_EQ(bsi->GetTable(LOW, out.data(), 26, false), 26);
    EXPECT_EQ(bsi->GetTable(BAD, out.data(), 64, false), -1);
    for (unsigned int i = 0; i < 26; ++i) {
        // Steps of 500 over 26 entries end at 1000 + 500 * 25 = 13500.
        EXPECT_EQ(out[i].uiValue, 1000 + 500 * i);
        EXPECT_EQ(out[i].uiDeviceIndex, i);
    }

    auto fsi = Tables(0x1002020, false);
    const auto sorted = Table(*fsi, LOW, true);
    // Sorting moves whole entries: value 127 comes to the front and brings its device index 9,
    // while the unsorted table begins with 316 at index 0.
    EXPECT_EQ(sorted.front().uiValue, 127u);
    EXPECT_EQ(sorted.front().uiDeviceIndex, 9u);
    EXPECT_EQ(sorted.back().uiValue, 22180u);
    // Equal values keep their order.
    EXPECT_EQ(sorted[40].uiValue, 7564u);
    EXPECT_EQ(sorted[40].uiDeviceIndex, 40u);
    EXPECT_EQ(sorted[41].uiValue, 7564u);
    EXPECT_EQ(sorted[41].uiDeviceIndex, 41u);
    const auto high = Table(*fsi, HIGH, false);
    // The channels are not copies of each other: index 41 is 7565 here and 7564 in the low table.
    EXPECT_EQ(high[41].uiValue, 7565u);
    EXPECT_EQ(high[40].uiValue, 7564u);

    auto g4040 = Tables(0x1004040);
    const auto t4040 = Table(*g4040, LOW, false);
    EXPECT_EQ(t4040[1].uiValue, 400u);
    EXPECT_EQ(t4040[3].uiValue, 600u);
    EXPECT_EQ(t4040[7].uiDeviceIndex, 8u);
    EXPECT_EQ(t4040[56].uiValue, 16500u);
    // Device index 8 sits at position 7 because the indices skip a number before it. The unlisted
    // index 100 falls back to the last position, 57, and a bad channel returns the argument
    // untouched.
    EXPECT_EQ(g4040->GetTableIndexFromDeviceIndex(LOW, 8), 7u);
    EXPECT_EQ(g4040->GetTableIndexFromDeviceIndex(LOW, 100), 57u);
    EXPECT_EQ(g4040->GetTableIndexFromDeviceIndex(BAD, 100), 100u);

    auto g6060 = Tables(0x1006060);
    const auto t6060 = Table(*g6060, LOW, false);
    const std::vector<uint32_t> auiStart = {400, 600, 800, 1000, 1200, 1400, 1500};
    for (size_t i = 0; i < auiStart.size(); ++i)
        EXPECT_EQ(t6060[i].uiValue, auiStart[i]);
    EXPECT_EQ(t6060[56].uiValue, 16000u);
}

TEST(GainTables, ElectronsPerCountAndRatios)
{
    auto g400 = Tables(0x1000400);
    // The low index comes first and the high index second; the low value is divided by the high
    // one, here about 6.30.
    EXPECT_DOUBLE_EQ(g400->GetDNETableGainRatio(0, 0), 47.8469 / 7.5988);
    EXPECT_EQ(g400->GetDNETableNumEntries(LOW), 8);
    EXPECT_EQ(g400->GetDNETableNumEntries(BAD), -1);
    EXPECT_DOUBLE_EQ(g400->GetDNETableValue(HIGH, 3), 1.0896);
    // An index without a value gives 1.0, but a ratio with such an index gives 40.0 and not 1.0 /
    // 7.5988.
    EXPECT_DOUBLE_EQ(g400->GetDNETableValue(HIGH, 99), 1.0);
    EXPECT_DOUBLE_EQ(g400->GetDNETableGainRatio(99, 0), 40.0);
    EXPECT_EQ(g400->GetDNETableDeviceIndex(LOW, 4), 4u);
    EXPECT_EQ(g400->GetDNETableDeviceIndex(LOW, 50), 50u);

    // Without settings: curve hits and class defaults.
    auto g6060 = Tables(0x1006060);
    EXPECT_EQ(g6060->GetDNETableNumEntries(HIGH), 58);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(LOW, 37), 35.714);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(HIGH, 37), 2.494);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(LOW, 5), 12.5);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(HIGH, 5), 2.494);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(LOW, 21), 3.226);

    auto g4040 = Tables(0x1004040);
    EXPECT_NEAR(g4040->GetDNETableGainRatio(0, 0), 18.6916 / 0.8194, 1e-12);
    EXPECT_NEAR(g4040->GetDNETableGainRatio(49, 62), 10.0 / 0.8194, 1e-12);
    EXPECT_EQ(g4040->GetDNETableDeviceIndex(HIGH, 7), 8u);

    // These types have no electrons-per-count entries and give 1.0 for the ratio as well, unlike
    // the 40.0 that 0x1000400 gives for an unlisted index.
    for (uint32_t uiType : {0x4000183u, 0x3023042u}) {
        auto t = Tables(uiType);
        EXPECT_EQ(t->GetDNETableNumEntries(LOW), 0);
        EXPECT_DOUBLE_EQ(t->GetDNETableValue(LOW, 0), 1.0);
        EXPECT_DOUBLE_EQ(t->GetDNETableGainRatio(0, 0), 1.0);
    }
}

TEST(GainTables, CameraCalibrationOverridesCurvesPerInstance)
{
    // The record lists one high index and two low ones, so the checks can hit an index, miss it,
    // or find it in one list but not the other. The settings object is declared before the tables
    // that get its address; locals are destroyed in reverse order, so it outlives them.
    CNVMergeSettingsEncoder enc;
    enc.m_uiVersion = 2;
    enc.m_aHigh = {{62, 0.5}};
    enc.m_aLow = {{25, 20.0}, {3, 7.5}};
    const std::vector<uint8_t> bytes = enc.Encode();
    CCameraNVMergeSettings settings;
    settings.Initialize(bytes.data(), static_cast<unsigned int>(bytes.size()));

    auto calibrated = Tables(0x1004040, false, &settings);
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableValue(LOW, 25), 20.0);
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableValue(HIGH, 62), 0.5);
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableValue(LOW, 49), 10.0);      // from the curve
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableValue(HIGH, 25), 18.6916);  // high list lacks 25
    // Both values come from the record: 20.0 / 0.5 = 40.0.
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableGainRatio(25, 62), 40.0);

    // Tables created later without settings leave the calibrated instance alone.
    auto plain = Tables(0x1004040);
    EXPECT_DOUBLE_EQ(plain->GetDNETableValue(LOW, 25), 18.6916);
    EXPECT_DOUBLE_EQ(calibrated->GetDNETableValue(LOW, 25), 20.0);

    // The same record also serves another device type, since its lists are keyed by device index.
    auto g6060 = Tables(0x1006060, false, &settings);
    EXPECT_DOUBLE_EQ(g6060->GetDNETableValue(LOW, 3), 7.5);
}
