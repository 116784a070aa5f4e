#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "algo/CPackedPixels.h"

namespace {

using EIsa = CPackedPixels::EIsa;

// Asks the processor at run time, since calling a path it lacks would end the test with an illegal
// instruction. Scalar is always in the list. On a machine without AVX2 the tests pass without
// having exercised that path.
std::vector<EIsa> SupportedIsas()
{
    std::vector<EIsa> isas = {EIsa::Scalar};
    if (__builtin_cpu_supports("sse4.1"))
        isas.push_back(EIsa::Sse41);
    if (__builtin_cpu_supports("avx2"))
        isas.push_back(EIsa::Avx2);
    return isas;
}

}  // namespace

TEST(PackedPixels, TwelveBitPairByHand)
{
    const std::vector<uint8_t> bytes = {0xAB, 0xCD, 0xEF};
    for (EIsa eIsa : SupportedIsas()) {
        // The third slot lies just past the run of two and must keep its value.
        uint16_t out[3] = {0, 0, 0x7777};
        CPackedPixels::Unpack12(eIsa, bytes.data(), out, 2);
        EXPECT_EQ(out[0], 0x0ABC);
        EXPECT_EQ(out[1], 0x0DEF);
        EXPECT_EQ(out[2], 0x7777);
    }
}

TEST(PackedPixels, OddTwelveBitRunStoresOnlyItsPixels)
{
    const std::vector<uint8_t> bytes = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56};
    // An odd run still occupies whole three-byte pairs, so 3 pixels take 6 bytes. The bytes also
    // hold a fourth pixel, 0x456, which must not be stored.
    ASSERT_EQ(CPackedPixels::Bytes12(3), bytes.size());
    for (EIsa eIsa : SupportedIsas()) {
        uint16_t out[4] = {0, 0, 0, 0x7777};
        CPackedPixels::Unpack12(eIsa, bytes.data(), out, 3);
        EXPECT_EQ(out[2], 0x0123);
        EXPECT_EQ(out[3], 0x7777);
    }
}

// The vector paths must give the scalar path's bits for every run length,
// reading only the run's own bytes (exact-size buffers under ASan).
TEST(PackedPixels, VectorPathsMatchScalar)
{
    std::mt19937 random(12);
    std::vector<uint64_t> lengths;
    for (uint64_t n = 0; n <= 130; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {4095, 4096, 4112, 6144});
    for (uint64_t n : lengths) {
        std::vector<uint8_t> bytes(CPackedPixels::Bytes12(n));
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        std::vector<uint16_t> expected(n);
        CPackedPixels::Unpack12(EIsa::Scalar, bytes.data(), expected.data(), n);
        // Extremes start from none, or from ones the run cannot move.
        const CPackedPixels::SExtremes starts[] = {{}, {0, 4095}};
        for (EIsa eIsa : SupportedIsas()) {
            std::vector<uint16_t> out(n);
            CPackedPixels::Unpack12(eIsa, bytes.data(), out.data(), n);
            ASSERT_EQ(out, expected) << "length " << n << " isa " << int(eIsa);
            for (const CPackedPixels::SExtremes& start : starts) {
                std::vector<uint16_t> counted(n);
                CPackedPixels::SExtremes extremes = start;
                CPackedPixels::Unpack12(eIsa, bytes.data(), counted.data(), n, extremes);
                ASSERT_EQ(counted, expected) << "length " << n << " isa " << int(eIsa);
                uint16_t usMin = start.usMin, usMax = start.usMax;
                for (uint16_t v : expected) {
                    usMin = std::min(usMin, v);
                    usMax = std::max(usMax, v);
                }
                EXPECT_EQ(extremes.usMin, usMin) << "length " << n << " isa " << int(eIsa);
                EXPECT_EQ(extremes.usMax, usMax) << "length " << n << " isa " << int(eIsa);
            }
        }

        std::vector<uint8_t> bytes13(CPackedPixels::Bytes13(n));
        for (uint8_t& b : bytes13)
            b = uint8_t(random());
        CPackedPixels::Unpack13(EIsa::Scalar, bytes13.data(), expected.data(), n);
        for (EIsa eIsa : SupportedIsas()) {
            std::vector<uint16_t> out(n);
            CPackedPixels::Unpack13(eIsa, bytes13.data(), out.data(), n);
            ASSERT_EQ(out, expected) << "13-bit length " << n << " isa " << int(eIsa);
        }
    }
}

TEST(PackedPixels, ThirteenBitGroupsByHand)
{
    std::vector<uint16_t> out(8);
    const std::vector<uint8_t> ones(13, 0xFF);
    // Called without a path, so this covers the overload that takes none.
    CPackedPixels::Unpack13(ones.data(), out.data(), 8);
    EXPECT_EQ(out, std::vector<uint16_t>(8, 0x1FFF));

    std::vector<uint8_t> first(13, 0);
    // Bit 12 of the stream, the last and lowest bit of the first pixel.
    first[1] = 0x08;
    CPackedPixels::Unpack13(first.data(), out.data(), 8);
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// Every single bit of the stream lands in its pixel at its weight, for whole
// and short last groups, on every path.
TEST(PackedPixels, ThirteenBitStreamBitPositions)
{
    for (EIsa eIsa : SupportedIsas())
        for (uint64_t n : {40u, 16u, 11u, 9u, 1u}) {
            for (uint64_t b = 0; b < 13 * n; ++b) {
                std::vector<uint8_t> bytes(CPackedPixels::Bytes13(n), 0);
                // Bits count from the top of each byte. For b = 14 this sets 0x02 in byte 1, and
                // the loop below expects pixel 1 to hold 1 << 11 = 2048 and the others 0.
                bytes[b / 8] = uint8_t(0x80 >> (b % 8));
                std::vector<uint16_t> out(n, 0x7777);
                CPackedPixels::Unpack13(eIsa, bytes.data(), out.data(), n);
                for (uint64_t k = 0; k < n; ++k)
                    ASSERT_EQ(out[k], k == b / 13 ? 1u << (12 - b % 13) : 0u)
                        << "pixels " << n << " bit " << b << " pixel " << k << " isa " << int(eIsa);
            }
        }
}

TEST(PackedPixels, BigEndianWordsForwardAndReversed)
{
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01};
    std::vector<uint16_t> out(5, 0x7777);
    CPackedPixels::SExtremes extremes;
    CPackedPixels::CopyBigEndian16(bytes.data(), out.data() + 1, 3, extremes);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x7777, 0x1234, 0xABCD, 0x0001, 0x7777}));
    EXPECT_EQ(extremes.usMin, 0x0001);
    EXPECT_EQ(extremes.usMax, 0xABCD);
    out.assign(5, 0x7777);
    extremes = {0x2000, 0x3000};
    CPackedPixels::CopyBigEndian16Reversed(bytes.data(), out.data() + 3, 3, extremes);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x7777, 0x0001, 0xABCD, 0x1234, 0x7777}));
    EXPECT_EQ(extremes.usMin, 0x0001);
    EXPECT_EQ(extremes.usMax, 0xABCD);
}

// Long runs take the vector paths: the same words and extremes as a plain
// walk, whatever the run's length.
TEST(PackedPixels, BigEndianWordsOfLongRunsBringTheirExtremes)
{
    std::mt19937 random(7);
    for (uint64_t n : {1u, 15u, 16u, 17u, 100u, 4096u, 4101u}) {
        std::vector<uint8_t> bytes(2 * n);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        std::vector<uint16_t> expected(n);
        CPackedPixels::SExtremes plain;
        for (uint64_t i = 0; i < n; ++i) {
            expected[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            plain.usMin = std::min(plain.usMin, expected[i]);
            plain.usMax = std::max(plain.usMax, expected[i]);
        }
        std::vector<uint16_t> out(n);
        CPackedPixels::SExtremes extremes;
        CPackedPixels::CopyBigEndian16(bytes.data(), out.data(), n, extremes);
        EXPECT_EQ(out, expected) << n;
        EXPECT_EQ(extremes.usMin, plain.usMin) << n;
        EXPECT_EQ(extremes.usMax, plain.usMax) << n;
        CPackedPixels::SExtremes reversed;
        CPackedPixels::CopyBigEndian16Reversed(bytes.data(), out.data() + n - 1, n, reversed);
        EXPECT_EQ(std::vector<uint16_t>(out.rbegin(), out.rend()), expected) << n;
        EXPECT_EQ(reversed.usMin, plain.usMin) << n;
        EXPECT_EQ(reversed.usMax, plain.usMax) << n;
    }
}
