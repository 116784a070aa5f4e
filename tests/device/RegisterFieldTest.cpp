// Register field descriptors: masks at the edges of the word, and puts that
// refuse what does not fit instead of cutting it.
#include <gtest/gtest.h>

#include "device/KROCamRegisters.h"

// Each case gives register, shift and width, then the expected mask and maximum. A field of 12
// bits at shift 12 has the maximum 0xFFF and the mask 0xFFF << 12 = 0x00FFF000. Width 32 needs its
// own case because shifting a 32-bit value by 32 is undefined in C++.
TEST(RegisterField, MaskGetAndPlaceAtTheEdgesOfTheWord)
{
    struct SCase {
        SRegField field;
        uint32_t uiMask;
        uint32_t uiMax;
    };
    for (const SCase& c : {SCase{{0, 0, 32}, 0xFFFFFFFF, 0xFFFFFFFF}, SCase{{0, 31, 1}, 0x80000000, 1},
                           SCase{{0, 12, 12}, 0x00FFF000, 0xFFF}, SCase{{0, 0, 1}, 0x1, 1}}) {
        SCOPED_TRACE(testing::Message() << "shift " << c.field.uiShift << ", width " << c.field.uiWidth);
        EXPECT_EQ(c.field.Mask(), c.uiMask);
        EXPECT_EQ(c.field.Max(), c.uiMax);
        EXPECT_EQ(c.field.Get(0xFFFFFFFF), c.uiMax);
        // Bits above the width are dropped by Place, so they cannot spill into neighbouring
        // fields.
        EXPECT_EQ(c.field.Place(0xFFFFFFFF), c.uiMask);
        EXPECT_EQ(c.field.Get(c.field.Place(c.uiMax)), c.uiMax);
    }
}

TEST(RegisterField, PutKeepsTheOtherBitsAndRefusesValuesThatDoNotFit)
{
    constexpr SRegField kPost = FpgaReg::kRefRowsPost;
    uint32_t uiWord = 0xA5000ABC;
    EXPECT_TRUE(kPost.Put(0x123, uiWord));
    // 0x123 lands in bits 12 to 23, between the untouched 0xA5 and 0xABC.
    EXPECT_EQ(uiWord, 0xA5123ABCu);
    // Cut to 12 bits, 4100 would pass as 4, and 1 << 32 would become 0 if narrowed to 32 bits
    // first.
    for (const uint64_t uiValue : {uint64_t{0x1000}, uint64_t{4100}, uint64_t{1} << 32}) {
        EXPECT_FALSE(kPost.Put(uiValue, uiWord)) << uiValue;
        EXPECT_EQ(uiWord, 0xA5123ABCu);
    }
    EXPECT_TRUE(SRegField({0, 0, 32}).Put(0xFFFFFFFF, uiWord));
    EXPECT_FALSE(SRegField({0, 0, 32}).Fits(uint64_t{1} << 32));
}

TEST(RegisterField, SensorPortWriteTakesTheLowByteOfTheData)
{
    // The data goes to the top byte: 0x123 leaves 0x23 there.
    EXPECT_EQ(FpgaReg::SensorWrite(ImxSensorReg::kAnalogGainLow, 0x123), 0x23090081u);
    EXPECT_EQ(FpgaReg::SensorWrite(ImxSensorReg::kTestPatternEnable, ImxSensorReg::kTestPatternOn), 0x113B0081u);
}
