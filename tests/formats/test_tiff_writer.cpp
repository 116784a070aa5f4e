#include "algo/CTiffMaker.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/WriterTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

using namespace writertest;
using ostxtest::CScratchDir;

namespace {

// The libtiff handler type used here has no argument for user data, so messages are collected in
// these globals. They are cleared before each file is opened.
int s_iTiffMessages = 0;
std::string s_sTiffMessages;

void CountTiffMessage(const char* pszModule, const char* pszFormat, va_list args)
{
    char sz[512];
    vsnprintf(sz, sizeof(sz), pszFormat, args);
    ++s_iTiffMessages;
    s_sTiffMessages += std::string(pszModule ? pszModule : "") + ": " + sz + "\n";
}

// Reads at offset o without a bounds check, so callers must establish the size of the data first.
uint32_t Get16(const std::vector<uint8_t>& f, size_t o, bool bBig)
{
    return bBig ? (f[o] << 8 | f[o + 1]) : (f[o + 1] << 8 | f[o]);
}

uint32_t Get32(const std::vector<uint8_t>& f, size_t o, bool bBig)
{
    // Get16 returns an unsigned 32-bit value, so shifting the upper half by 16 cannot run into a
    // sign bit. In little-endian order that half is the second pair, at o + 2.
    return bBig ? (Get16(f, o, true) << 16 | Get16(f, o + 2, true))
                : (Get16(f, o + 2, false) << 16 | Get16(f, o, false));
}

// Works on a copy, so the caller keeps the native-order image for later comparison.
std::vector<uint16_t> Swapped(std::vector<uint16_t> v)
{
    for (uint16_t& u : v)
        u = __builtin_bswap16(u);
    return v;
}

}  // namespace

TEST(TiffWriter, FileLayoutInBothByteOrders)
{
    CScratchDir dir;
    const std::vector<uint16_t> image = TestImage(2048, 2048);
    for (bool bBig : {false, true}) {
        SCOPED_TRACE(bBig);
        CFrameMetaData meta = TestMeta(3, 2048, 2048);
        // True stands for little-endian pixels and leads to the II mark in the file, false to MM.
        meta.SetPixelEndianFormat(!bBig);
        const std::vector<uint16_t> pixels = bBig ? Swapped(image) : image;
        const std::string sPath = dir.File("frame.tif");
        CTiffMaker tiff;
        // The result is the header size, which is also where the pixels start, and not the size of
        // the file: 1040 + 2048 * 2048 * 2 = 8389648.
        ASSERT_EQ(tiff.CreateImageFile(sPath, pixels.data(), meta), 1040);
        const std::vector<uint8_t> f = ReadFile(sPath);
        ASSERT_EQ(f.size(), 8389648u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 2), bBig ? "MM" : "II");
        EXPECT_EQ(Get16(f, 2, bBig), 42u);
        // The directory at offset 14 has a 2-byte count and then 12-byte entries from 16 on, so
        // its 14 entries end at 16 + 168 = 184, where the offset of the next directory sits. Entry
        // n has its tag at 16 + 12 * n and its value 8 bytes further.
        EXPECT_EQ(Get32(f, 4, bBig), 14u);
        EXPECT_EQ(Get16(f, 14, bBig), 14u);
        EXPECT_EQ(Get32(f, 16 + 12 * 14, bBig), 0u);  // no next directory
        // Entries ascend by tag; StripOffsets and StripByteCounts.
        for (int i = 1; i < 14; ++i)
            EXPECT_LT(Get16(f, 16 + 12 * (i - 1), bBig), Get16(f, 16 + 12 * i, bBig));
        EXPECT_EQ(Get16(f, 16 + 12 * 6, bBig), 273u);
        EXPECT_EQ(Get32(f, 16 + 12 * 6 + 8, bBig), 1040u);
        EXPECT_EQ(Get16(f, 16 + 12 * 9, bBig), 279u);
        EXPECT_EQ(Get32(f, 16 + 12 * 9 + 8, bBig), 8388608u);
        EXPECT_EQ(Get32(f, 400, bBig), 100000u);
        EXPECT_EQ(Get32(f, 404, bBig), 55u);
        EXPECT_EQ(Get32(f, 416, bBig), 100000u);
        EXPECT_EQ(Get32(f, 420, bBig), 65u);
        // The record stays big-endian in both rounds, which is why these checks take no byte
        // order: the low byte of the version is at 656 + 7 either way. From 656 there are 384
        // bytes up to the pixels at 1040.
        EXPECT_EQ(f[656], 0x4D);  // the metadata record, version 3
        EXPECT_EQ(f[663], 3);
        // Compared with what was passed in, swapped or not, so the writer must copy pixels
        // unchanged.
        EXPECT_EQ(0, memcmp(f.data() + 1040, pixels.data(), 16));
    }
}

TEST(TiffWriter, LibtiffReadsTagsAndPixelsWithoutWarnings)
{
    CScratchDir dir;
    const uint32_t w = 301, h = 19;
    const std::vector<uint16_t> image = TestImage(w, h);
    // These handlers apply to the whole process, so the previous ones are kept and put back at the
    // end.
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(CountTiffMessage);
    TIFFErrorHandler oldError = TIFFSetErrorHandler(CountTiffMessage);
    for (bool bBig : {false, true}) {
        SCOPED_TRACE(bBig);
        CFrameMetaData meta = TestMeta(3, w, h);
        meta.SetPixelEndianFormat(!bBig);
        // The page number read back below is therefore 70000 - 65536 = 4464.
        meta.m_uiFrameNumber = 70000;  // PageNumber keeps the low 16 bits
        const std::string sPath = dir.File(bBig ? "big.tif" : "little.tif");
        CTiffMaker tiff;
        const std::vector<uint16_t> pixels = bBig ? Swapped(image) : image;
        ASSERT_GT(tiff.CreateImageFile(sPath, pixels.data(), meta), 0);

        s_iTiffMessages = 0;
        s_sTiffMessages.clear();
        TIFF* t = TIFFOpen(sPath.c_str(), "rc");  // no strip chopping: see the file as written
        ASSERT_NE(t, nullptr);
        uint32_t uiWidth = 0, uiLength = 0, uiRows = 0;
        // uiPages starts at 9 so that the 0 expected later must come from the file.
        uint16_t uiBits = 0, uiSamples = 0, uiPhoto = 0, uiCompression = 0, uiUnit = 0, uiPage = 0, uiPages = 9;
        float fX = 0, fY = 0;
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &uiWidth));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_IMAGELENGTH, &uiLength));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &uiBits));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &uiSamples));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &uiPhoto));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_COMPRESSION, &uiCompression));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &uiRows));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &uiUnit));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &fX));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_YRESOLUTION, &fY));
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_PAGENUMBER, &uiPage, &uiPages));
        EXPECT_EQ(uiWidth, w);
        EXPECT_EQ(uiLength, h);
        EXPECT_EQ(uiBits, 16);
        EXPECT_EQ(uiSamples, 1);
        EXPECT_EQ(uiPhoto, PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(uiCompression, COMPRESSION_NONE);
        EXPECT_EQ(uiRows, h);
        EXPECT_EQ(uiUnit, RESUNIT_CENTIMETER);
        // Pixels per centimetre: a centimetre is 100000 tenths of a micrometre, so a pixel size of
        // 55 (5.5 micrometres) gives about 1818.18.
        EXPECT_FLOAT_EQ(fX, 100000.0f / 55);
        EXPECT_FLOAT_EQ(fY, 100000.0f / 65);
        EXPECT_EQ(uiPage, 4464);
        EXPECT_EQ(uiPages, 0);
        std::vector<uint16_t> back(image.size());
        // All rows are in one strip, so strip 0 is the whole image of 301 * 19 * 2 = 11438 bytes,
        // and a short read returns a different count.
        ASSERT_EQ(TIFFReadEncodedStrip(t, 0, back.data(), static_cast<tmsize_t>(back.size() * 2)),
                  static_cast<tmsize_t>(back.size() * 2));
        EXPECT_EQ(back, image);  // libtiff hands pixels out in host order
        TIFFClose(t);
        // Checked after the close, so messages from opening, reading and closing all count.
        EXPECT_EQ(s_iTiffMessages, 0) << s_sTiffMessages;

        // Both tools have to be installed. Their output is searched as well, since a printed
        // warning need not change the exit code.
        for (const char* pszTool : {"tiffinfo", "tiffdump"}) {
            const SCommandResult r = RunCommand(std::string(pszTool) + " '" + sPath + "'");
            EXPECT_EQ(r.iExit, 0) << r.sOutput;
            for (const char* pszBad : {"Warning", "warning", "Error", "error", "Unknown"})
                EXPECT_EQ(r.sOutput.find(pszBad), std::string::npos) << pszTool << ": " << r.sOutput;
        }
    }
    TIFFSetWarningHandler(oldWarning);
    TIFFSetErrorHandler(oldError);
}

TEST(TiffWriter, ReadsBackThroughTifffile)
{
    CScratchDir dir;
    const uint32_t w = 64, h = 40;
    const std::vector<uint16_t> image = TestImage(w, h);
    CFrameMetaData meta = TestMeta(2, w, h);
    const std::string sPath = dir.File("tifffile.tif");
    CTiffMaker tiff;
    ASSERT_GT(tiff.CreateImageFile(sPath, image.data(), meta), 0);
    const std::string sRaw = dir.File("expected.u16");
    // The raw pixels are written in host order and the script reads them as '<u2', so this
    // comparison expects a little-endian host. Each fclose must come before the script runs, or
    // buffered data could still be missing from the file.
    FILE* f = fopen(sRaw.c_str(), "wb");
    fwrite(image.data(), 2, image.size(), f);
    fclose(f);
    const std::string sScript = dir.File("check.py");
    f = fopen(sScript.c_str(), "w");
    // Warnings become exceptions and failed asserts end the script with an error, so the exit code
    // covers both. The shape (40, 64) is rows by columns and repeats h and w from above; change
    // them together.
    fputs("import sys, numpy, tifffile, warnings\n"
          "warnings.simplefilter('error')\n"
          "d = tifffile.imread(sys.argv[1])\n"
          "e = numpy.fromfile(sys.argv[2], dtype='<u2').reshape(d.shape)\n"
          "assert d.dtype == numpy.uint16 and d.shape == (40, 64), (d.dtype, d.shape)\n"
          "assert (d == e).all()\n"
          "print('tifffile ok')\n",
          f);
    fclose(f);
    const SCommandResult r = RunCommand(std::string(s_pszPython) + " " + sScript + " " + sPath + " " + sRaw);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("tifffile ok"), std::string::npos) << r.sOutput;
}

TEST(TiffWriter, TagList)
{
    CTiffMaker tiff;
    EXPECT_EQ(tiff.GetTagCount(), 6u);
    // SetTag takes a single number, and neither text nor a fraction is one, so both types are
    // refused.
    EXPECT_EQ(tiff.SetTag(300, TAGTYPE_ASCII, 1), -1);
    EXPECT_EQ(tiff.SetTag(300, TAGTYPE_RATIONAL, 1), -1);
    EXPECT_EQ(tiff.SetTag(300, TAGTYPE_SHORT, 1), 0);
    EXPECT_EQ(tiff.SetTag(300, TAGTYPE_LONG, 7), 0);  // update in place
    EXPECT_EQ(tiff.FindTag(300)->uiValue, 7u);
    EXPECT_EQ(tiff.FindTag(300)->eType, TAGTYPE_LONG);
    EXPECT_EQ(tiff.FindTag(301), nullptr);
    // The list has 7 tags here, the 6 initial ones and tag 300. Tags 400 to 423 add 24 more and
    // reach the limit of 31, after which a new tag is refused.
    for (uint16_t uiTag = 400; tiff.GetTagCount() < 31; ++uiTag)
        ASSERT_EQ(tiff.SetTag(uiTag, TAGTYPE_SHORT, uiTag), 0);
    EXPECT_EQ(tiff.SetTag(999, TAGTYPE_SHORT, 1), -1);
    EXPECT_EQ(tiff.ClearTags(), 0);
    EXPECT_EQ(tiff.GetTagCount(), 0u);

    // Out-of-range dimensions are refused rather than cut to 16 bits.
    tiff.InitTags(384);
    EXPECT_EQ(tiff.SetImageDimensions(65536, 10), -1);
    // Each side fits 16 bits, but 65535 * 65535 * 2 is about 8.6 billion bytes, more than a 32-bit
    // strip size can hold.
    EXPECT_EQ(tiff.SetImageDimensions(65535, 65535), -1);  // strip above 4 GiB
    EXPECT_EQ(tiff.SetImageDimensions(65535, 100), 0);

    // A pixel size of 0 gives no zero denominator; 8 bytes of rational advance 16.
    EXPECT_EQ(tiff.SetPixelSize(0, 55), 0);
    std::vector<uint8_t> out(656);
    // 656 bytes is the exact need: one byte less is refused, and so is a null buffer.
    EXPECT_EQ(tiff.Binarize(out.data(), 655, false), -1);
    EXPECT_EQ(tiff.Binarize(nullptr, 656, false), -1);
    ASSERT_EQ(tiff.Binarize(out.data(), 656, false), 656);
    EXPECT_EQ(Get32(out, 400, false), 100000u);
    // The denominators follow their numerators by 4 bytes: 404 gets 1 in place of the 0, and 420
    // keeps 55.
    EXPECT_EQ(Get32(out, 404, false), 1u);
    EXPECT_EQ(Get32(out, 420, false), 55u);
    EXPECT_EQ(tiff.SetPixelSize(50, 60), 0);  // updates the data in place
    ASSERT_EQ(tiff.Binarize(out.data(), 656, true), 656);
    EXPECT_EQ(Get32(out, 404, true), 50u);
    EXPECT_EQ(Get32(out, 420, true), 60u);

    uint8_t auc[4] = {9, 9, 9, 9};
    CTiffMaker::tiffUtilUint32ToBuf(0x1234, auc, 2, true);
    EXPECT_EQ(auc[0], 0x12);
    EXPECT_EQ(auc[1], 0x34);
    // The untouched 9 shows that a width of 2 does not write a third byte.
    EXPECT_EQ(auc[2], 9);
    CTiffMaker::tiffUtilUint32ToBuf(0x1234, auc, 5, true);  // too wide: nothing
    EXPECT_EQ(auc[0], 0x12);
}

TEST(TiffWriter, HeaderBufferAndFailures)
{
    CFrameMetaData meta = TestMeta(3, 100, 10);
    CTiffMaker tiff;
    std::vector<uint8_t> buf(1040);
    // The header needs its full 1040 bytes; a buffer one byte shorter is refused.
    EXPECT_EQ(tiff.WriteHeader(buf.data(), 1039, meta, false), -1);
    EXPECT_EQ(tiff.WriteHeader(buf.data(), 1040, meta, false), 1040);
    meta.m_uiImageStartColumn = 200;  // reversed window
    EXPECT_EQ(tiff.WriteHeader(buf.data(), 1040, meta, false), -1);

    CScratchDir dir;
    CFrameMetaData good = TestMeta(3, 256, 256);
    const std::vector<uint16_t> image = TestImage(256, 256);
    EXPECT_EQ(tiff.CreateImageFile(dir.File("no/such/dir.tif"), image.data(), good), -1);
    const std::string sPath = dir.File("short.tif");
    // The complete file would take 1040 + 256 * 256 * 2 = 132112 bytes, so under a limit of 5000
    // the header fits and the pixels do not. The stat call below must then fail, because no
    // partial file may stay behind.
    EXPECT_EQ(WithFileSizeLimit(5000, [&] { return tiff.CreateImageFile(sPath, image.data(), good); }), -1);
    struct stat st {};
    EXPECT_NE(stat(sPath.c_str(), &st), 0);
}

// A plane handed over piece by piece makes the same file as the plane in
// memory; a piece that cannot be produced fails the file and removes it.
TEST(TiffWriter, PiecesMakeTheSameFile)
{
    CScratchDir dir;
    const uint32_t w = 301, h = 257;
    CFrameMetaData meta = TestMeta(3, w, h);
    const std::vector<uint16_t> image = TestImage(w, h);
    CTiffMaker tiff;
    ASSERT_GT(tiff.CreateImageFile(dir.File("whole.tif"), image.data(), meta), 0);
    const std::vector<uint8_t> whole = ReadFile(dir.File("whole.tif"));
    for (uint64_t ullPiece : {uint64_t(1), uint64_t(4099), uint64_t(32768), uint64_t(w) * h}) {
        SCOPED_TRACE(ullPiece);
        std::vector<uint16_t> piece;
        const PlanePieces pieces = [&](uint64_t ullFirst, uint64_t ullCount) {
            EXPECT_LE(ullCount, ullPiece);
            piece.assign(image.begin() + ptrdiff_t(ullFirst), image.begin() + ptrdiff_t(ullFirst + ullCount));
            return piece.data();
        };
        ASSERT_GT(tiff.CreateImageFile(dir.File("pieces.tif"), pieces, ullPiece, meta), 0);
        EXPECT_EQ(ReadFile(dir.File("pieces.tif")), whole);
    }
    int iCalls = 0;
    const PlanePieces failing = [&](uint64_t ullFirst, uint64_t) {
        return ++iCalls < 3 ? image.data() + ullFirst : nullptr;
    };
    EXPECT_EQ(tiff.CreateImageFile(dir.File("failed.tif"), failing, 1000, meta), -1);
    struct stat st {};
    EXPECT_NE(stat(dir.File("failed.tif").c_str(), &st), 0);
}
