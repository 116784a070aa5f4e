// The capabilities parser on records built byte by byte: every length in
// them is the camera's word, so each cut and each odd size must end cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/CCamCapabilities.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the high byte first whatever the host's byte order: the shift runs 24, 16, 8, 0. The
// caller must leave four bytes from the offset on.
void PutWord(Bytes& raw, size_t uiOffset, uint32_t uiValue)
{
    for (int i = 0; i < 4; ++i)
        raw[uiOffset + i] = static_cast<uint8_t>(uiValue >> (24 - 8 * i));
}

// A 74-byte record as a camera sends it, big-endian.
Bytes Record(uint32_t uiVersion, uint32_t uiAnnounced, uint32_t uiTableBytes = 0)
{
    Bytes raw(74, 0);
    PutWord(raw, 0, uiAnnounced);
    PutWord(raw, 4, uiVersion);
    PutWord(raw, 8, OSTXDEV_GSENSE2020);
    PutWord(raw, 12, 2048);
    PutWord(raw, 16, 1024);
    PutWord(raw, 24, uiTableBytes);
    PutWord(raw, 48, 12500);
    PutWord(raw, 52, (3u << 16) | 16);
    // A set flag other than 1, so that a test can see it being normalised to 1.
    raw[56] = 0x80;
    raw[57] = 0;
    PutWord(raw, 58, 0x11111111);
    // The last word, bytes 70 to 73; a version 1 parse must not read it.
    PutWord(raw, 70, 384);
    return raw;
}

// Loads a record into the parser's own buffer and parses it. The received count is passed
// separately from the real size, so a test can claim a shorter answer while all the bytes are
// present. The buffer must be sized before its pointer is fetched, since sizing may replace it.
int32_t Parse(CCamCapabilities& caps, const Bytes& raw, uint32_t uiReceived)
{
    const uint32_t uiCapacity = caps.SetCapBufferSize(static_cast<uint32_t>(raw.size()));
    EXPECT_GE(uiCapacity, raw.size());
    std::memcpy(caps.GetRawBuffer(), raw.data(), raw.size());
    return caps.ParseBuffer(nullptr, uiReceived);
}

}  // namespace

TEST(CapabilitiesParser, CutsAtEveryBoundaryEndCleanly)
{
    // The shorter of the announced and received lengths sets the limit, and a field counts only if
    // it lies wholly inside. With 10 bytes the device type at 8 to 11 is cut and stays 0; with 40
    // it is read, but the word at 52 is not. A cut gives -1 yet keeps the fields already read.
    // Version 1 stops after byte 57 and reports 156 for the metadata size, although the record
    // holds 384.
    struct {
        const char* pszName;
        uint32_t uiVersion, uiAnnounced, uiReceived;
        int32_t iResult;
        uint32_t uiDeviceType, uiDummy, uiMetaData;
    } const cases[] = {
        {"whole version 2 record", 2, 74, 74, 74, OSTXDEV_GSENSE2020, (3u << 16) | 16, 384},
        {"version 1 ends after the flags", 1, 58, 58, 58, OSTXDEV_GSENSE2020, (3u << 16) | 16, 156},
        {"announced shorter than received", 2, 70, 74, -1, OSTXDEV_GSENSE2020, (3u << 16) | 16, 0},
        {"received shorter than announced", 2, 74, 40, -1, OSTXDEV_GSENSE2020, 0, 0},
        {"cut before the device type", 2, 74, 10, -1, 0, 0, 0},
        {"cut between the flags", 1, 74, 57, -1, OSTXDEV_GSENSE2020, (3u << 16) | 16, 0},
        {"announced length below one word", 2, 3, 74, -1, 0, 0, 0},
        {"nothing to read", 2, 74, 3, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CCamCapabilities caps;
        EXPECT_EQ(Parse(caps, Record(c.uiVersion, c.uiAnnounced), c.uiReceived), c.iResult);
        const camera_capabilities_t record = caps.GetRecord();
        EXPECT_EQ(uint32_t{record.uiDeviceType}, c.uiDeviceType);
        EXPECT_EQ(uint32_t{record.uiDummyPixels}, c.uiDummy);
        EXPECT_EQ(uint32_t{record.uiMetaDataSize}, c.uiMetaData);
    }
    CCamCapabilities caps;
    ASSERT_EQ(Parse(caps, Record(2, 74), 74), 74);
    EXPECT_EQ(caps.GetRecord().ucFlag56, 1) << "flags are stored as 0 or 1";
    camera_capabilities_t out{};
    // The raw bytes are still in the buffer, so they can be parsed again, this time into the
    // caller's record too.
    EXPECT_EQ(caps.ParseBuffer(&out, 74), 74);
    EXPECT_EQ(uint32_t{out.uiExtension58}, 0x11111111u);
}

TEST(CapabilitiesParser, RecordLengthsAreCapped)
{
    CCamCapabilities caps;
    EXPECT_EQ(caps.SetCapBufferSize(100), 256u) << "the buffer starts at 256 bytes";
    EXPECT_EQ(caps.SetCapBufferSize(CCamCapabilities::kMaxRecordBytes), CCamCapabilities::kMaxRecordBytes);
    // A refused size shows only in the return value, which is then smaller than the request;
    // callers have to compare the two.
    EXPECT_LT(caps.SetCapBufferSize(CCamCapabilities::kMaxRecordBytes + 1), CCamCapabilities::kMaxRecordBytes + 1);
    EXPECT_LT(caps.SetCapBufferSize(0xFFFFFFFF), 0xFFFFFFFFu);
    // Received counts beyond the buffer are not believed either.
    caps.SetCapBufferSize(74);
    EXPECT_EQ(caps.ParseBuffer(nullptr, 0xFFFFFFFF), -1);
}

TEST(CapabilitiesParser, BinningTableSizesAreWholeEntriesWithinTheCap)
{
    // An entry takes four bytes, so 3 allocates nothing, while 6 is kept whole but holds one
    // usable entry. The limit is 4096: 4097 is refused, and so is 0xFFFFFFFC, although it is a
    // multiple of four.
    struct {
        uint32_t uiBytes, uiAllocated;
    } const cases[] = {{0, 0}, {3, 0}, {4, 4}, {6, 6}, {4096, 4096}, {4097, 0}, {0xFFFFFFFC, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiBytes);
        CCamCapabilities caps;
        ASSERT_EQ(Parse(caps, Record(2, 74, c.uiBytes), 74), 74);
        EXPECT_EQ(caps.SetBinningTableBufferSize(), c.uiAllocated);
        EXPECT_EQ(caps.GetBinningTable() != nullptr, c.uiAllocated != 0);
        if (c.uiAllocated == 0) {
            // Without a table, 1 by 1 is still accepted and 2 by 2 is not.
            EXPECT_TRUE(caps.CapValidateBinning(1, 1));
            EXPECT_FALSE(caps.CapValidateBinning(2, 2));
            continue;
        }
        // Table entries are host-order words as the camera sent them; a
        // partial last entry never counts.
        const uint32_t uiEntry = (2u << 16) | 2;
        // The smallest table allocated here has four bytes, so this one entry fits in each case
        // that gets this far.
        std::memcpy(caps.GetBinningTable(), &uiEntry, sizeof(uiEntry));
        EXPECT_TRUE(caps.CapValidateBinning(2, 2));
        EXPECT_FALSE(caps.CapValidateBinning(0, 2));
    }
}

TEST(CapabilitiesParser, CopyToHandsOutAtMostTheAnnouncedRecord)
{
    CCamCapabilities caps;
    ASSERT_EQ(Parse(caps, Record(1, 58), 58), 58);
    caps.SetCapBufferSize(58);  // the length the camera answered
    camera_capabilities_t out;
    // The filler reveals a copy that runs too far: index 57 is the last byte handed out, and index
    // 58 must keep 0xEE.
    std::memset(&out, 0xEE, sizeof(out));
    // Goes in as 100, more than the record needs, and comes back as the 58 bytes actually copied.
    uint32_t uiLength = 100;
    EXPECT_EQ(caps.CopyTo(&out, &uiLength), 0);
    EXPECT_EQ(uiLength, 58u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&out)[58], 0xEE) << "nothing beyond the announced length";
    EXPECT_EQ(caps.CopyTo(nullptr, &uiLength), -1);
    EXPECT_EQ(caps.CopyTo(&out, nullptr), -1);
}
