#include "algo/CFitsInterface.h"
#include "tests/support/CScratchDir.h"
#include "tests/support/WriterTestSupport.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sys/stat.h>

using namespace writertest;
using ostxtest::CScratchDir;

namespace {

// Cards have no separators, so the index alone gives the position. The file must reach to the end
// of that card, as nothing is checked here.
std::string Card(const std::vector<uint8_t>& file, size_t uiIndex)
{
    return std::string(reinterpret_cast<const char*>(file.data()) + uiIndex * 80, 80);
}

// Searches the 72 cards of the header (5760 / 80) and returns the first match, or SIZE_MAX. The
// key is padded with blanks to eight characters, so DATE does not match DATE-OBS.
size_t FindCard(const std::vector<uint8_t>& file, const std::string& sKey)
{
    for (size_t i = 0; i < 72; ++i) {
        if (Card(file, i).compare(0, 8, (sKey + "        ").substr(0, 8)) == 0)
            return i;
    }
    return SIZE_MAX;
}

}  // namespace

TEST(FitsWriter, FileLayoutAndCards)
{
    CScratchDir dir;
    const std::string sPath = dir.File("frame.fits");
    CFrameMetaData meta = TestMeta(3, 2048, 2048);
    const std::vector<uint16_t> image = TestImage(2048, 2048);
    CFitsInterface fits;
    ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0);
    const std::vector<uint8_t> file = ReadFile(sPath);
    // 5760 header bytes, 2048 * 2048 * 2 = 8388608 pixel bytes and 832 bytes of padding, which
    // makes 2915 blocks of 2880.
    ASSERT_EQ(file.size(), 8395200u);
    struct stat st {};
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    // The file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(Card(file, 0), std::string("SIMPLE  =                    T / file does conform to FITS standard") +
                                 std::string(13, ' '));
    // Numbers are right-aligned so that they end in column 30, as the fixed FITS format wants.
    EXPECT_EQ(Card(file, 3).substr(0, 30), "NAXIS1  =                 2048");
    EXPECT_EQ(Card(file, 6).substr(0, 20), "COMMENT   FITS (Flex");
    EXPECT_EQ(Card(file, 8).substr(0, 31), "BSCALE  = 1.000000             ");
    // FITS has no unsigned 16-bit type. Pixels are stored as signed values less 32768, and this
    // card tells readers to add it back.
    EXPECT_EQ(Card(file, 9).substr(0, 22), "BZERO   = 32768.000000");
    // A quote inside a string value is written twice.
    EXPECT_EQ(Card(file, 10).substr(0, 48), "INSTRUME= 'VORTAN VT4040 ''lab''' / Camera Model");
    EXPECT_EQ(Card(file, FindCard(file, "APIVER")).substr(0, 40), "APIVER  = 'Created By libostrix 1.12.59'");
    EXPECT_EQ(Card(file, 61).substr(0, 8), "END     ");
    EXPECT_EQ(FindCard(file, "TRKSTPRW"), 60u);
    // The image starts with 0, 32767, 32768 and 65535, the values on either side of the sign
    // change. Less 32768 they are stored as 0x8000, 0xFFFF, 0x0000 and 0x7FFF, high byte first.
    EXPECT_EQ(file[5760 + 0], 0x80);  // 0
    EXPECT_EQ(file[5760 + 1], 0x00);
    EXPECT_EQ(file[5760 + 2], 0xFF);  // 32767
    EXPECT_EQ(file[5760 + 3], 0xFF);
    EXPECT_EQ(file[5760 + 4], 0x00);  // 32768
    EXPECT_EQ(file[5760 + 5], 0x00);
    EXPECT_EQ(file[5760 + 6], 0x7F);  // 65535
    EXPECT_EQ(file[5760 + 7], 0xFF);
    // The data block is filled up with zero bytes, whereas the header is filled with blanks.
    EXPECT_EQ(file.back(), 0);

    // Version 1 metadata has no GPS cards; END follows TRKSTPRW.
    CFrameMetaData v1 = TestMeta(1, 16, 8);
    const std::vector<uint16_t> small = TestImage(16, 8);
    // Writes over the much larger file from above, so the size check also shows that the old
    // contents are cut off.
    ASSERT_EQ(fits.CreateImageFile(sPath, small.data(), v1), 0);
    const std::vector<uint8_t> file1 = ReadFile(sPath);
    // The 16 * 8 pixels take 256 bytes, which still fill one whole block.
    EXPECT_EQ(file1.size(), 5760u + 2880u);
    EXPECT_EQ(FindCard(file1, "GPS_LOCK"), SIZE_MAX);
    EXPECT_EQ(FindCard(file1, "GEO_LAT"), SIZE_MAX);
    EXPECT_EQ(FindCard(file1, "END"), FindCard(file1, "TRKSTPRW") + 1);
}

TEST(FitsWriter, PassesFitsverifyAndReadsBackThroughCfitsio)
{
    CScratchDir dir;
    for (uint32_t uiVersion : {1u, 2u, 3u}) {
        SCOPED_TRACE(uiVersion);
        // more than one write chunk, data not a multiple of the block size
        const uint32_t w = 1000, h = 201;
        const std::string sPath = dir.File("v" + std::to_string(uiVersion) + ".fits");
        CFrameMetaData meta = TestMeta(uiVersion, w, h);
        // These are 402000 bytes: 139 blocks and 1680 bytes over, so 1200 bytes of padding are
        // needed.
        const std::vector<uint16_t> image = TestImage(w, h);
        CFitsInterface fits;
        ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0);

        const SCommandResult verify = RunCommand("fitsverify -e '" + sPath + "'");
        EXPECT_EQ(verify.iExit, 0) << verify.sOutput;
        EXPECT_NE(verify.sOutput.find("0 error"), std::string::npos) << verify.sOutput;

        fitsfile* pFits = nullptr;
        int iStatus = 0;
        ASSERT_EQ(fits_open_file(&pFits, sPath.c_str(), READONLY, &iStatus), 0);
        int iBitpix = 0;
        // The equivalent type takes the scaling cards into account. The plain type would be signed
        // 16-bit.
        fits_get_img_equivtype(pFits, &iBitpix, &iStatus);
        EXPECT_EQ(iBitpix, USHORT_IMG);
        long alAxes[2] = {0, 0};
        int iAxes = 0;
        fits_get_img_dim(pFits, &iAxes, &iStatus);
        fits_get_img_size(pFits, 2, alAxes, &iStatus);
        EXPECT_EQ(iAxes, 2);
        EXPECT_EQ(alAxes[0], long(w));
        EXPECT_EQ(alAxes[1], long(h));
        std::vector<uint16_t> back(image.size());
        int iAnyNull = 0;
        // cfitsio adds the offset while reading, so the values compare directly with the source.
        // Its calls do nothing once the status is an error, so the one check below covers the
        // calls before it as well.
        fits_read_img(pFits, TUSHORT, 1, static_cast<LONGLONG>(back.size()), nullptr, back.data(), &iAnyNull, &iStatus);
        EXPECT_EQ(iStatus, 0);
        EXPECT_EQ(back, image);
        char szValue[FLEN_VALUE] = {};
        fits_read_key(pFits, TSTRING, "INSTRUME", szValue, nullptr, &iStatus);
        // The doubled quotes of the card come back as single ones.
        EXPECT_STREQ(szValue, "VORTAN VT4040 'lab'");
        long lValue = 0;
        fits_read_key(pFits, TLONG, "METAVER", &lValue, nullptr, &iStatus);
        EXPECT_EQ(lValue, long(uiVersion));
        fits_read_key(pFits, TLONG, "FRAMENUM", &lValue, nullptr, &iStatus);
        EXPECT_EQ(lValue, 4242);
        double dblLat = 0;
        fits_read_key(pFits, TDOUBLE, "GEO_LAT", &dblLat, nullptr, &iStatus);
        // Version 1 records have no position, so its card must be missing rather than zero.
        EXPECT_EQ(iStatus, uiVersion == 1 ? KEY_NO_EXIST : 0);
        if (uiVersion != 1) {
            EXPECT_DOUBLE_EQ(dblLat, 48.25);
        }
        // Version 1 leaves KEY_NO_EXIST here as expected, so the status is cleared before the
        // close.
        iStatus = 0;
        fits_close_file(pFits, &iStatus);
    }
}

TEST(FitsWriter, InvalidCaptureDateLeavesItsCardBlank)
{
    // A blank capture time gives zero date fields, which FITS readers refuse as a date.
    CScratchDir dir;
    const std::string sPath = dir.File("nodate.fits");
    CFrameMetaData meta = TestMeta(2, 8, 8);
    meta.m_bCaptureTimeValid = false;
    meta.m_uiCaptureMonth = 0;
    const std::vector<uint16_t> image = TestImage(8, 8);
    CFitsInterface fits;
    ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0);
    const std::vector<uint8_t> file = ReadFile(sPath);
    EXPECT_EQ(FindCard(file, "DATE-OBS"), SIZE_MAX);
    // The card keeps its place just before DATE but holds only blanks, so the cards after it do
    // not move.
    EXPECT_EQ(Card(file, FindCard(file, "DATE") - 1), std::string(80, ' '));
    const SCommandResult verify = RunCommand("fitsverify -e '" + sPath + "'");
    EXPECT_EQ(verify.iExit, 0) << verify.sOutput;
    EXPECT_NE(verify.sOutput.find("0 error"), std::string::npos) << verify.sOutput;
}

TEST(FitsWriter, ReadsBackThroughAstropy)
{
    CScratchDir dir;
    const uint32_t w = 64, h = 48;
    const std::string sPath = dir.File("astropy.fits");
    CFrameMetaData meta = TestMeta(3, w, h);
    const std::vector<uint16_t> image = TestImage(w, h);
    CFitsInterface fits;
    ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0);
    // The raw pixels give the script something to compare with that never went through the FITS
    // writer. They are written in host order and read as '<u2', so the host has to be
    // little-endian.
    const std::string sRaw = dir.File("expected.u16");
    FILE* f = fopen(sRaw.c_str(), "wb");
    fwrite(image.data(), 2, image.size(), f);
    fclose(f);
    const std::string sScript = "import sys, numpy\n"
                                "from astropy.io import fits\n"
                                "h = fits.open(sys.argv[1])\n"
                                "d = h[0].data\n"
                                "e = numpy.fromfile(sys.argv[2], dtype='<u2').reshape(d.shape)\n"
                                "assert d.dtype == numpy.uint16, d.dtype\n"
                                "assert (d == e).all()\n"
                                "assert h[0].header['APIVER'] == 'Created By libostrix 1.12.59'\n"
                                "assert h[0].header['NAXIS1'] == 64 and h[0].header['SERIAL'] == 'SN000001'\n"
                                "print('astropy ok')\n";
    const std::string sScriptPath = dir.File("check.py");
    f = fopen(sScriptPath.c_str(), "w");
    fputs(sScript.c_str(), f);
    fclose(f);
    const SCommandResult r = RunCommand(std::string(s_pszPython) + " " + sScriptPath + " " + sPath + " " + sRaw);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    // The marker is printed after the last assertion, so it proves that the script ran to its end.
    EXPECT_NE(r.sOutput.find("astropy ok"), std::string::npos) << r.sOutput;
}

// The capture time and the float cards as the independent readers see them:
// fitsverify checks the header, astropy parses DATE-OBS as a time and reads the
// float cards back as the single-precision values the header stands for.
TEST(FitsWriter, CaptureTimeAndFloatCardsReadBack)
{
    CScratchDir dir;
    struct {
        uint32_t uiVersion;
        const char* pszTime;
        const char* pszDateObs;
    } aCases[] = {
        {3, "2026-12-18 10:30:00.012345678", "2026-12-18T10:30:00.012"},
        {2, "2026-12-18 10:30:07.456 NOGPS", "2026-12-18T10:30:07.456"},
        {1, "", "2026-12-18T00:00:00.000"},  // version 1 records carry the date only
    };
    std::string sFiles;
    for (const auto& c : aCases) {
        // The metadata goes through the encoder and Parse() rather than being set by hand, so the
        // test covers the way from record text to card.
        CMetaRecordEncoder e;
        e.m_uiVersion = c.uiVersion;
        e.m_sCameraModel = "VORTAN VT2020";
        e.m_uiLDRGain = 25;  // 18.6916 electrons per count
        e.m_sCaptureTimeText = c.pszTime;
        // Comes to about 30.95 degrees.
        e.m_iSensorTemp = 680;  // (680 - 617.45) / 2.0209 degrees
        // Stop positions are inclusive, so 15 and 7 describe the 16 x 8 image written below.
        e.m_uiImageStopColumn = 15;
        e.m_uiImageStopRow = 7;
        const std::vector<uint8_t> bytes = e.Encode();
        CFrameMetaData meta;
        ASSERT_EQ(meta.Parse(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
        const std::string sPath = dir.File("time" + std::to_string(c.uiVersion) + ".fits");
        CFitsInterface fits;
        const std::vector<uint16_t> image = TestImage(16, 8);
        ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0);
        const std::vector<uint8_t> file = ReadFile(sPath);
        // The card keeps milliseconds only: the nanosecond text of version 3 ends in .012. The 35
        // characters are the 11 up to the opening quote, 23 of time and the closing quote.
        EXPECT_EQ(Card(file, FindCard(file, "DATE-OBS")).substr(0, 35),
                  std::string("DATE-OBS= '") + c.pszDateObs + "'");
        // 18.6916 has no exact single-precision form; the nearest value prints as 18.691601 with
        // six decimals.
        EXPECT_EQ(Card(file, FindCard(file, "GAIN")).substr(0, 32), "GAIN    = 18.691601 / Gain Value");
        // Path and date go in pairs, which the script takes apart with steps of two.
        sFiles += " " + sPath + " " + c.pszDateObs;
    }
    const SCommandResult verify = RunCommand("fitsverify -e " + dir.File("time1.fits") + " " + dir.File("time2.fits") +
                                             " " + dir.File("time3.fits"));
    EXPECT_EQ(verify.iExit, 0) << verify.sOutput;
    EXPECT_EQ(verify.sOutput.find("FAILED"), std::string::npos) << verify.sOutput;

    // The float cards are compared with the single-precision value, not the decimal one. The
    // tolerance of 5e-7 is half a unit of the sixth decimal, the most that rounding can take away.
    const std::string sScript = "import sys, numpy\n"
                                "from astropy.io import fits\n"
                                "from astropy.time import Time\n"
                                "a = sys.argv[1:]\n"
                                "for path, date in zip(a[0::2], a[1::2]):\n"
                                "    h = fits.getheader(path)\n"
                                "    t = Time(h['DATE-OBS'], format='isot', scale='utc')\n"
                                "    assert t == Time(date, format='isot', scale='utc'), (path, h['DATE-OBS'])\n"
                                "    for key, value in (('GAIN', 18.6916), ('SENSTEMP', (680 - 617.45) / 2.0209)):\n"
                                "        single = float(numpy.float32(value))\n"
                                "        assert abs(h[key] - single) < 5e-7, (key, h[key], single)\n"
                                "print('astropy ok')\n";
    const std::string sScriptPath = dir.File("check.py");
    FILE* f = fopen(sScriptPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(sScript.c_str(), f);
    fclose(f);
    const SCommandResult r = RunCommand(std::string(s_pszPython) + " " + sScriptPath + sFiles);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("astropy ok"), std::string::npos) << r.sOutput;
}

TEST(FitsWriter, HeaderBufferForms)
{
    CFrameMetaData meta = TestMeta(2, 4, 2);
    const uint16_t aucPixels[8] = {0, 1, 0x8000, 0xFFFF, 0x1234, 0, 0, 0};
    // The header takes 2880 words and the 8 pixels follow it directly. The caller provides both
    // parts, and the pixels are converted where they are.
    std::vector<uint16_t> buf(5760 / 2 + 8);
    memcpy(buf.data() + 2880, aucPixels, sizeof(aucPixels));
    CFitsInterface fits;
    // One byte less than the header needs is refused.
    EXPECT_EQ(fits.CreateImageBuffer(buf.data(), 5759, 8, meta, false), -1);
    EXPECT_EQ(fits.CreateImageBuffer(nullptr, 5760, 8, meta, false), -1);
    ASSERT_EQ(fits.CreateImageBuffer(buf.data(), 5760, 8, meta, false), 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(buf.data()) + 5760;
    // The first five pixels, each with its top bit inverted and its high byte first: 0x0000
    // becomes 80 00 and 0x1234 becomes 92 34.
    const uint8_t aucHost[] = {0x80, 0x00, 0x80, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x92, 0x34};
    EXPECT_EQ(0, memcmp(p, aucHost, sizeof(aucHost)));

    // Big-endian pixels only get their top bit inverted.
    const uint8_t aucBig[] = {0x12, 0x34, 0xFF, 0xFF};
    // The call before converted the pixels in place, so fresh input has to be put in.
    memcpy(buf.data() + 2880, aucBig, sizeof(aucBig));
    ASSERT_EQ(fits.CreateImageBuffer(buf.data(), 5760, 2, meta, true), 0);
    const uint8_t aucBigStored[] = {0x92, 0x34, 0x7F, 0xFF};
    EXPECT_EQ(0, memcmp(p, aucBigStored, sizeof(aucBigStored)));

    // An odd header size leaves the pixels unaligned; the result is the same.
    std::vector<uint8_t> odd(5761 + 4);
    // With the header one byte longer the pixels start at an odd address, where they cannot be
    // accessed as ordinary 16-bit words.
    const uint8_t aucOddIn[] = {0x34, 0x12, 0x00, 0x80};  // host words 0x1234, 0x8000
    memcpy(odd.data() + 5761, aucOddIn, 4);
    ASSERT_EQ(fits.CreateImageBuffer(reinterpret_cast<uint16_t*>(odd.data()), 5761, 2, meta, false), 0);
    const uint8_t aucOddOut[] = {0x92, 0x34, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(odd.data() + 5761, aucOddOut, 4));

    // A header that does not even hold the first card fails; a reversed window too.
    std::vector<uint8_t> tiny(79);
    EXPECT_EQ(fits.DoWriteHeader(tiny.data(), 79, meta), -1);
    // The start row now lies behind the stop row of the two-row image. This is the last use of
    // meta, so it is not restored.
    meta.m_uiImageStartRow = 5;
    EXPECT_EQ(fits.CreateImageBuffer(buf.data(), 5760, 8, meta, false), -1);

    struct {
        uint64_t ullPixels;
        uint32_t uiBits;
        uint32_t uiPadding;
    } aCases[] = {
        {2880, 8, 0}, {1, 16, 2878}, {2048ull * 2048, 16, 832}, {0, 16, 0}, {3, 12, 2875},
    };
    // Bits are rounded up to bytes and then to blocks: 3 pixels of 12 bits are 36 bits, so 5 bytes
    // and 2875 of padding. Data that ends on a block, or no data at all, gets none rather than a
    // whole block.
    for (const auto& c : aCases) {
        uint32_t uiHeader = 0, uiPadding = 0;
        CFitsInterface::ExtraBytes(c.ullPixels, c.uiBits, uiHeader, uiPadding);
        EXPECT_EQ(uiHeader, 5760u);
        EXPECT_EQ(uiPadding, c.uiPadding) << c.ullPixels;
    }
    // Pixel counts whose bit count overflows 64 bits.
    const uint64_t ullHuge = UINT64_MAX / 3;
    // The expected size is worked out in 128 bits because the pixel count times 16 does not fit
    // into 64.
    const unsigned __int128 ullBytes = (static_cast<unsigned __int128>(ullHuge) * 16 + 7) / 8;
    uint32_t uiHeader = 0, uiPadding = 0;
    CFitsInterface::ExtraBytes(ullHuge, 16, uiHeader, uiPadding);
    // The outer remainder turns 2880 into 0 when the data already ends on a block.
    EXPECT_EQ(uiPadding, (2880 - static_cast<uint32_t>(ullBytes % 2880)) % 2880);
}

TEST(FitsWriter, StringValuesAreCutAndQuoted)
{
    CFitsInterface fits;
    std::vector<uint8_t> buf(5760);
    const std::string s70(70, 'M');
    ASSERT_EQ(fits.RecWriteKeyString(buf.data(), 80, "INSTRUME", s70.c_str(), "Camera Model"), 0);
    const std::string sCard(reinterpret_cast<char*>(buf.data()), 80);
    // 80 characters less 10 for the keyword and 2 for the quotes leave 68 of the 70. The comment
    // finds no room and is dropped.
    EXPECT_EQ(sCard.substr(0, 80), "INSTRUME= '" + std::string(68, 'M') + "'");
    // The object keeps its write position between calls, so the first card has used up the 80
    // bytes.
    EXPECT_EQ(fits.RecWriteKeyString(buf.data(), 80, "INSTRUME", "x", "y"), -1);  // no room left
}

TEST(FitsWriter, FailedWritesReportAndLeaveNoFile)
{
    CScratchDir dir;
    CFrameMetaData meta = TestMeta(3, 256, 256);
    const std::vector<uint16_t> image = TestImage(256, 256);
    CFitsInterface fits;
    EXPECT_EQ(fits.CreateImageFile(dir.File("missing/dir/x.fits"), image.data(), meta), -1);
    EXPECT_EQ(fits.CreateImageFile(dir.File("x.fits"), nullptr, meta), -1);

    // A file size limit makes the write come out short.
    const std::string sPath = dir.File("short.fits");
    // The complete file would take 138240 bytes. A limit of 10000 lets the header through and
    // stops the write among the pixels.
    EXPECT_EQ(WithFileSizeLimit(10000, [&] { return fits.CreateImageFile(sPath, image.data(), meta); }), -1);
    struct stat st {};
    // stat() has to fail: the partly written file must be gone.
    EXPECT_NE(stat(sPath.c_str(), &st), 0);
}

TEST(FitsWriter, RandomlyDamagedRecordsStillGiveValidFiles)
{
    // Records with random bytes in their bodies (dates, texts, flags, geometry);
    // every one that decodes must give a file fitsverify accepts.
    CScratchDir dir;
    std::mt19937 rng(20261218);
    std::string sFiles;
    int iWritten = 0;
    for (int k = 0; k < 400; ++k) {
        CMetaRecordEncoder e;
        e.m_uiVersion = 1 + k % 3;
        e.m_uiImageStopColumn = 63;
        e.m_uiImageStopRow = 31;
        std::vector<uint8_t> bytes = e.Encode();
        for (int i = 0; i < 30; ++i) {
            const size_t uiAt = 8 + rng() % (bytes.size() - 8);
            if (uiAt < 114 || uiAt >= 130)  // keep the image window small
                bytes[uiAt] = static_cast<uint8_t>(rng());
        }
        if (e.m_uiVersion != 1 && k % 4 == 0)
            bytes[152 + rng() % 30] = static_cast<uint8_t>('0' + rng() % 10);  // odd dates
        CFrameMetaData meta;
        unsigned int w = 0, h = 0;
        if (meta.Parse(bytes.data(), static_cast<unsigned int>(bytes.size())) != 0 ||
            meta.GetFrameDimensionsBinned(w, h) != 0 || uint64_t(w) * h > 2'000'000)
            continue;
        const std::vector<uint16_t> image = TestImage(w, h);
        const std::string sPath = dir.File(std::to_string(k) + ".fits");
        CFitsInterface fits;
        ASSERT_EQ(fits.CreateImageFile(sPath, image.data(), meta), 0) << k;
        sFiles += " '" + sPath + "'";
        ++iWritten;
    }
    EXPECT_GT(iWritten, 20);
    const SCommandResult verify = RunCommand("fitsverify -q" + sFiles);
    EXPECT_EQ(verify.iExit, 0) << verify.sOutput;
    EXPECT_EQ(verify.sOutput.find("FAILED"), std::string::npos) << verify.sOutput;
}

// A plane handed over piece by piece gives the same data blocks as the plane
// in memory; a piece that cannot be produced fails the file and removes it.
TEST(FitsWriter, PiecesMakeTheSameData)
{
    CScratchDir dir;
    const uint32_t w = 301, h = 257;
    CFrameMetaData meta = TestMeta(3, w, h);
    const std::vector<uint16_t> image = TestImage(w, h);
    CFitsInterface fits;
    ASSERT_EQ(fits.CreateImageFile(dir.File("whole.fit"), image.data(), meta), 0);
    std::vector<uint16_t> piece;
    const PlanePieces pieces = [&](uint64_t ullFirst, uint64_t ullCount) {
        EXPECT_LE(ullCount, CFitsInterface::s_ullChunkPixels);
        piece.assign(image.begin() + ptrdiff_t(ullFirst), image.begin() + ptrdiff_t(ullFirst + ullCount));
        return piece.data();
    };
    ASSERT_EQ(fits.CreateImageFile(dir.File("pieces.fit"), pieces, meta), 0);
    const std::vector<uint8_t> a = ReadFile(dir.File("whole.fit")), b = ReadFile(dir.File("pieces.fit"));
    ASSERT_EQ(a.size(), b.size());
    // The header differs only in the time of writing.
    const size_t uiData = (2 * image.size() + 2879) / 2880 * 2880;
    ASSERT_GT(a.size(), uiData);
    EXPECT_TRUE(std::equal(a.end() - ptrdiff_t(uiData), a.end(), b.end() - ptrdiff_t(uiData)));
    const PlanePieces failing = [&](uint64_t ullFirst, uint64_t) { return ullFirst == 0 ? image.data() : nullptr; };
    EXPECT_EQ(fits.CreateImageFile(dir.File("failed.fit"), failing, meta), -1);
    struct stat st {};
    EXPECT_NE(stat(dir.File("failed.fit").c_str(), &st), 0);
}
