/*
 * Pins down the results and edge cases of the utility functions for time, byte order, files,
 * string conversion and error output. Most tests call a function directly and compare with literal
 * values, often after filling the target with a marker so that a stray or missing write shows. The
 * file tests work in a scratch directory of their own, and the error test captures stderr. The
 * tests share no state of their own, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "common/alutil_string.h"
#include "common/util.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

TEST(UtilTime, DiffWrapsLessOne)
{
    // Once now is below start, the expected value is UINT64_MAX - start + now, one less than plain
    // modular subtraction. From 10 to 4 that is UINT64_MAX - 6, and from UINT64_MAX to 0 it is 0,
    // not 1.
    struct {
        uint64_t start, now, diff;
    } cases[] = {{5, 5, 0}, {4, 10, 6}, {10, 4, UINT64_MAX - 6}, {UINT64_MAX, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(utilTimeDiff(c.start, c.now), c.diff) << c.start << " -> " << c.now;
}

TEST(UtilTime, MonotonicClockAndSleep)
{
    uint64_t stored = 0;
    const uint64_t start = utilTimeGetMS(&stored);
    EXPECT_EQ(stored, start);
    utilSleep(30);
    EXPECT_GE(utilTimeGetMS() - start, 30u);
}

TEST(UtilTime, LocalTimeStringFormatAndLimit)
{
    char full[32];
    // The filler makes a missing terminator visible, because the pattern must match the whole
    // string.
    memset(full, 'x', sizeof full);
    utilOSGetLocalTimeString(full, sizeof full);
    EXPECT_TRUE(std::regex_match(full, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})"))) << full;

    char small[12];
    memset(small, 'x', sizeof small);
    // The size counts the terminator: 10 gives nine characters, with the null at index 9 and index
    // 10 untouched.
    utilOSGetLocalTimeString(small, 10);
    EXPECT_EQ(strlen(small), 9u);
    // Nine characters reach only to the tens digit of the day, so the milliseconds that pass
    // between the two calls do not matter.
    EXPECT_EQ(std::string(small), std::string(full).substr(0, 9));
    EXPECT_EQ(small[10], 'x');  // nothing past the given size
}

TEST(UtilTime, LocalTimeSkipsNullFields)
{
    // The starting 5000 is out of range for milliseconds, so the check below 1000 proves that the
    // field after the null pointers was still written.
    uint32_t year = 0, month = 0, ms = 5000;
    utilOSGetLocalTime(&year, &month, nullptr, nullptr, nullptr, nullptr, &ms);
    EXPECT_GE(year, 2024u);
    EXPECT_GE(month, 1u);
    EXPECT_LE(month, 12u);
    EXPECT_LT(ms, 1000u);
}

TEST(UtilByteOrder, BufferToIntegers)
{
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(utilBufToUint32(bytes, false), 0x12345678u);
    EXPECT_EQ(utilBufToUint32(bytes, true), 0x78563412u);
    EXPECT_EQ(utilBufToUint16(bytes, false), 0x1234u);
    EXPECT_EQ(utilBufToUint16(bytes, true), 0x3412u);
    // Both results need sign extension from 16 bits: 0xFFFE is -2 in big-endian order, and 0xFEFF
    // is -257 when the flag selects little-endian.
    const uint8_t negative[] = {0xFF, 0xFE};
    EXPECT_EQ(utilBufToInt16(negative, false), -2);
    EXPECT_EQ(utilBufToInt16(negative, true), -257);
}

TEST(UtilByteOrder, IntegerToBufferWritesOnlyItsBytes)
{
    // The count picks the low-order bytes and writes them high byte first, so 2 gives 56 78. A
    // count of 5 is held to the four bytes of the value, and 0 writes nothing.
    struct {
        uint32_t count;
        std::array<uint8_t, 6> expect;
    } cases[] = {
        {4, {0x12, 0x34, 0x56, 0x78, 0xAA, 0xAA}}, {2, {0x56, 0x78, 0xAA, 0xAA, 0xAA, 0xAA}},
        {1, {0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}, {0, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {5, {0x12, 0x34, 0x56, 0x78, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 6> buf;
        buf.fill(0xAA);
        utilUint32ToBuf(0x12345678, buf.data(), c.count);
        EXPECT_EQ(buf, c.expect) << "count " << c.count;
    }
}

TEST(UtilByteOrder, PackedBcd)
{
    const uint8_t bcd[] = {0x12, 0x34};
    EXPECT_EQ(utilBufBCDToUint32(bcd, 0), 1234u);

    // Each byte holds two decimal digits and the number is right-aligned: 1234 in three bytes
    // becomes 00 12 34. The 0xAA bytes show where writing must stop.
    struct {
        uint32_t value, count;
        std::array<uint8_t, 4> expect;
    } cases[] = {
        {1234, 2, {0x12, 0x34, 0xAA, 0xAA}},
        {1234, 3, {0x00, 0x12, 0x34, 0xAA}},
        {99, 1, {0x99, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> buf;
        buf.fill(0xAA);
        utilUint32ToBufBCD(c.value, buf.data(), c.count);
        EXPECT_EQ(buf, c.expect) << c.value << " in " << c.count;
    }
    utilUint32ToBufBCD(1234, nullptr, 2);  // a null buffer is ignored
}

TEST(UtilFiles, MakeDirectoryCreatesEveryLevel)
{
    const ostxtest::CScratchDir scratch;
    const fs::path& dir = scratch.Path();
    const std::wstring deep = (dir / "a" / "b" / "c").wstring();
    EXPECT_EQ(utilOSMakeDirectory(deep.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    // Creating a directory that already exists counts as success, so callers need not check first.
    EXPECT_EQ(utilOSMakeDirectory(deep.c_str()), 0);
    EXPECT_TRUE(utilOSDirectoryExists(deep));

    // Repeated and trailing slashes must not count as empty path components.
    const std::wstring slashes = dir.wstring() + L"//d///e/";
    EXPECT_EQ(utilOSMakeDirectory(slashes.c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "d" / "e"));
}

TEST(UtilFiles, MakeDirectoryRefusesFileComponentAndOverlongPath)
{
    const ostxtest::CScratchDir scratch;
    const fs::path& dir = scratch.Path();
    std::ofstream(dir / "plain") << "x";
    const std::wstring below = (dir / "plain" / "sub").wstring();
    // Cleared so that the ENOTDIR below can only come from this call.
    errno = 0;
    EXPECT_EQ(utilOSMakeDirectory(below.c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // An existing plain file must not pass for an existing directory.
    EXPECT_EQ(utilOSMakeDirectory((dir / "plain").wstring().c_str()), -1);
    EXPECT_FALSE(utilOSDirectoryExists((dir / "plain").wstring()));

    // A path longer than the conversion buffer is refused whole, never cut
    // to some shorter directory.
    const std::wstring longName = dir.wstring() + L"/" + std::wstring(5000, L'n');
    EXPECT_EQ(utilOSMakeDirectory(longName.c_str()), -1);
    EXPECT_EQ(utilOSMakeDirectory(nullptr), -1);
    // The single entry is "plain", which proves that none of the refused calls left a directory
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(UtilFiles, OpenAndCopyAcrossBlocks)
{
    const ostxtest::CScratchDir scratch;
    const fs::path& dir = scratch.Path();
    // The size is no multiple of a usual block size; with 4096-byte blocks, 1808 bytes would
    // remain for the last one. The pattern runs through all 256 byte values, zero included, so a
    // copy that treated the data as text would show.
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::ofstream(dir / "src.bin", std::ios::binary) << data;

    const std::wstring src = (dir / "src.bin").wstring(), dst = (dir / "dst.bin").wstring();
    EXPECT_EQ(utilOSWideCopyFile(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(ostxtest::ReadFile(dir / "dst.bin"), data);

    EXPECT_EQ(utilOSWideCopyFile(nullptr, dst.c_str()), -1);
    EXPECT_EQ(utilOSWideCopyFile(src.c_str(), nullptr), -1);
    EXPECT_EQ(utilOSWideCopyFile((dir / "missing").wstring().c_str(), dst.c_str()), -1);
    EXPECT_EQ(utilOSWideCopyFile(src.c_str(), (dir / "no" / "dir").wstring().c_str()), -1);

    FILE* f = utilOSWideFileOpen(src.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(utilOSWideFileOpen(nullptr, L"rb"), nullptr);
    EXPECT_EQ(utilOSWideFileOpen(src.c_str(), nullptr), nullptr);
    EXPECT_EQ(utilOSWideFileOpen(src.c_str(), std::wstring(40, L'r').c_str()), nullptr);
}

TEST(UtilFiles, WorkingDirectoryWithSlashOrEmpty)
{
    wchar_t buf[PATH_MAX];
    utilOSPathGet(buf, PATH_MAX);
    EXPECT_EQ(std::wstring(buf), fs::current_path().wstring() + L"/");

    // This relies on the working directory and its added slash needing more than three characters.
    // The filler proves that the first and last elements were really cleared.
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    utilOSPathGet(small, 4);  // too small: empty, never a cut path
    EXPECT_EQ(small[0], L'\0');
    EXPECT_EQ(small[3], L'\0');
}

TEST(UtilFiles, DiskSpace)
{
    uint64_t available = 0, total = 0;
    EXPECT_EQ(utilOSGetDiskAvailableSpace(fs::current_path().wstring(), available, total), 0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);

    // The markers must survive, since a failed query leaves both outputs as they were.
    uint64_t keepA = 11, keepT = 22;
    EXPECT_NE(utilOSGetDiskAvailableSpace(L"/no/such/dir/here", keepA, keepT), 0);
    EXPECT_EQ(keepA, 11u);
    EXPECT_EQ(keepT, 22u);
}

TEST(UtilStrings, ConversionsAndLimits)
{
    EXPECT_STREQ(utilCharToWideStrStatic("abc"), L"abc");
    EXPECT_STREQ(utilCharToWideStrStatic(nullptr), L"");
    // Longer text is cut to 1023 characters without an error, unlike the bounded conversion, which
    // can refuse it.
    EXPECT_EQ(wcslen(utilCharToWideStrStatic(std::string(3000, 'q').c_str())), 1023u);
    EXPECT_STREQ(utilWideToMbsStatic(L"xyz"), "xyz");
    EXPECT_EQ(strlen(utilWideToMbsStatic(std::wstring(3000, L'q').c_str())), 1023u);

    // The old content shows that empty input clears the target instead of leaving it alone.
    std::string out = "old";
    utilW2S(L"", out);
    EXPECT_EQ(out, "");
    utilW2S(L"text", out);
    EXPECT_EQ(out, "text");
    EXPECT_EQ(ALUTIL::wideToMb(L"wide"), "wide");
    EXPECT_EQ(ALUTIL::getVersionStrW(0x01000101), L"1.0.1.1");
    // The top byte makes the int negative, yet it has to print as 255, so each byte must be taken
    // as unsigned.
    EXPECT_EQ(ALUTIL::getVersionStrW(static_cast<int>(0xFF0A0B0Cu)), L"255.10.11.12");
}

TEST(UtilStrings, BoundedConversionRefusesOrCuts)
{
    // Eight bytes hold seven characters and the terminator. With the last argument false, longer
    // text gives -1 and an empty string; with true it is cut, and the return value is the length
    // written.
    char buf[8];
    EXPECT_EQ(utilWideToMbsBounded(L"1234567", buf, sizeof buf, false), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(utilWideToMbsBounded(L"12345678", buf, sizeof buf, false), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(utilWideToMbsBounded(L"12345678", buf, sizeof buf, true), 7);
    EXPECT_STREQ(buf, "1234567");
    // The C locale cannot encode this: a path is refused, a log text marked.
    EXPECT_EQ(utilWideToMbsBounded(L"a\u00e9", buf, sizeof buf, false), -1);
    EXPECT_EQ(utilWideToMbsBounded(L"a\u00e9", buf, sizeof buf, true), 2);
    EXPECT_STREQ(buf, "a?");
}

TEST(UtilErrors, ShowErrorPrintsMessageAsData)
{
    ::testing::internal::CaptureStderr();
    errno = ENOENT;
    // The conversion specifiers must come out literally; used as a format string, they would read
    // or write through arguments that do not exist.
    utilOSShowError(L"path /tmp/%s%n%x here");
    // Set again because the first call's own output may have changed errno.
    errno = ENOENT;
    utilOSShowError(nullptr);
    const std::string text = ::testing::internal::GetCapturedStderr();
    // With text the line reads "text: error 2: ..." where ENOENT is 2; with null the text and
    // colon drop out, but the space before "error" stays.
    const std::string expect = std::string("path /tmp/%s%n%x here: error ") + std::to_string(ENOENT) + ": " +
                               strerror(ENOENT) + "\n error " + std::to_string(ENOENT) + ": " + strerror(ENOENT) + "\n";
    EXPECT_EQ(text, expect);
}
