// ostx-synth: writes one raw frame file (metadata record + packed pixels) of a
// camera profile from the deterministic synthetic scene, so that raw files exist
// without a camera. Frames no camera of the profile would send are refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/frames/CRawFrameSynth.h"
#include "ostrix.h"

namespace {
// Goes to stdout when help is asked for and to stderr, after the message, when the command line is
// wrong.
const char s_szUsage[] = "Usage: ostx-synth PROFILE OUTFILE [--hdr|--single|--cms] [--width W --height H] [--bits N]\n"
                         "                  [--binning N|HxV] [--ref-rows PRE,POST] [--ref-pixels PRE,POST]\n"
                         "                  [--quadrant ul|ur|ll|lr] [--record 1|2|3] [--gain LOW[,HIGH]]\n"
                         "\n"
                         "Writes one raw frame of the profile's sensor layout with known low and high planes.\n"
                         "Profiles: gsense400, gsense2020, gsense2020bsi, gsense4040, gsense6060, imx183,\n"
                         "mirex23084, mirex23042, mirex4320.\n"
                         "\n"
                         "  --hdr, --single     dual-gain or single-gain read-out (default: dual gain where the\n"
                         "                      sensor has it)\n"
                         "  --cms               the GSENSE2020's correlated multiple sampling read-out, 13 bits\n"
                         "  --width, --height   the image window in sensor pixels (default 256 x 256)\n"
                         "  --bits N            bits per pixel, 12 or 16 (default: 12 for GSENSE sensors, 16 for\n"
                         "                      the others and for a single GSENSE6060 read-out)\n"
                         "  --binning N|HxV     binning factors (default 1)\n"
                         "  --ref-rows PRE,POST reference rows above and below the image (default 0,0)\n"
                         "  --ref-pixels PRE,POST\n"
                         "                      reference pixels before and after each row, in sensor pixels\n"
                         "                      (default 0,0; 32,24 in a GSENSE6060 version 1 or 2 record)\n"
                         "  --quadrant Q        a CCD read out through one quadrant (default: all four)\n"
                         "  --record N          metadata record version (default 3)\n"
                         "  --gain LOW[,HIGH]   device gain indices of the two channels (default 0,0)\n"
                         "\n"
                         "A combination no camera of the profile sends is refused.\n";

// One accepted PROFILE name and the device it stands for. The name alone is the key: gsense2020
// and gsense2020bsi share a device type and differ only in bBackSideIlluminated.
struct SProfile {
    const char* pszName;
    uint32_t uiDeviceType;
    bool bBackSideIlluminated;
    bool bDualGain;  // has a dual-gain read-out, the default
};

const SProfile s_profiles[] = {
    {"gsense400", OSTXDEV_GSENSE400, false, true},     {"gsense2020", OSTXDEV_GSENSE2020, false, true},
    {"gsense2020bsi", OSTXDEV_GSENSE2020, true, true}, {"gsense4040", OSTXDEV_GSENSE4040, false, true},
    {"gsense6060", OSTXDEV_GSENSE6060, false, true},   {"imx183", OSTXDEV_IMX183, false, false},
    {"mirex23084", OSTXDEV_MIREX_23084, false, false}, {"mirex23042", OSTXDEV_MIREX_23042, false, false},
    {"mirex4320", OSTXDEV_MIREX_4320, false, false},
};

// Returns 2, so that a caller can write "return Usage(...)" and a wrong command line stays
// distinct from a failed output file, which ends main with 1.
int Usage(const std::string& strMessage)
{
    std::fprintf(stderr, "ostx-synth: %s\n\n%s", strMessage.c_str(), s_szUsage);
    return 2;
}

// Accepts plain decimal digits only. strtoul by itself would skip leading blanks and take a sign,
// hence the test of the first character; "12x" fails because pEnd stops at the x. On failure
// uiValue is left as it was.
bool ParseNumber(const std::string& strText, uint32_t uiMin, uint32_t uiMax, uint32_t& uiValue)
{
    char* pEnd = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an older error would
    // make a good number fail.
    errno = 0;
    const unsigned long ulValue = std::strtoul(strText.c_str(), &pEnd, 10);
    if (strText.empty() || strText[0] < '0' || strText[0] > '9' || *pEnd != '\0' || errno != 0 || ulValue < uiMin ||
        ulValue > uiMax)
        return false;
    // The range was checked on the unsigned long, so the narrowing here cannot wrap a large input
    // into a small valid one.
    uiValue = static_cast<uint32_t>(ulValue);
    return true;
}

// "A" or "A<separator>B"; a single value stands for both when bBothFromOne.
bool ParsePair(const std::string& strText, char cSeparator, uint32_t uiMin, uint32_t uiMax, bool bBothFromOne,
               uint32_t& uiFirst, uint32_t& uiSecond)
{
    // The split is at the first separator. A second one ends up in the right half, where
    // ParseNumber refuses it: "1x2x3" becomes "1" and "2x3".
    const size_t uiAt = strText.find(cSeparator);
    if (uiAt == std::string::npos) {
        // With bBothFromOne a "2" for --binning means 2x2, while a lone "4" for --ref-rows is
        // refused.
        if (!bBothFromOne || !ParseNumber(strText, uiMin, uiMax, uiFirst))
            return false;
        uiSecond = uiFirst;
        return true;
    }
    // uiFirst may already be written when the second half fails, so the caller must not go on
    // after false.
    return ParseNumber(strText.substr(0, uiAt), uiMin, uiMax, uiFirst) &&
           ParseNumber(strText.substr(uiAt + 1), uiMin, uiMax, uiSecond);
}
}  // namespace

// Fills frameDesc from the options, then from the profile, lets CRawFrameSynth judge the
// combination, and only then builds the bytes and touches the output file. Returns 0 on success, 1
// for a file error and 2 for a usage error.
int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    std::string strReadOut;  // "--hdr", "--single", "--cms" or empty for the profile's default
    // 0 means that --bits was not given; the option itself accepts only 12 and 16.
    uint32_t uiBits = 0;
    bool bRefPixelsGiven = false;
    uint32_t uiLowGain = 0, uiHighGain = 0;
    std::string strQuadrant;
    SSynthFrameDesc frameDesc;
    frameDesc.uiImageWidth = frameDesc.uiImageHeight = 256;
    constexpr uint32_t uiMaxSide = 16384;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        const bool bHasValue = i + 1 < argc;
        const std::string strValue = bHasValue ? argv[i + 1] : "";
        // The parse has already run when this is called, as its result is an argument. The lambda
        // decides whether the option is complete: it consumes the value and returns 0, or prints
        // the usage and returns the exit status.
        auto value = [&](bool bParsed, const std::string& strNeeds) {
            if (!bHasValue || !bParsed)
                return Usage(strArg + " needs " + strNeeds);
            // Steps over the value, which the loop would otherwise take for an operand or another
            // option.
            ++i;
            return 0;
        };
        int iError = 0;
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(s_szUsage, stdout);
            return 0;
        }
        if (strArg == "--hdr" || strArg == "--single" || strArg == "--cms") {
            // Giving the same read-out twice is accepted; two different ones are refused.
            if (!strReadOut.empty() && strReadOut != strArg)
                return Usage(strReadOut + " and " + strArg + " exclude each other");
            strReadOut = strArg;
        } else if (strArg == "--width") {
            iError = value(ParseNumber(strValue, 1, uiMaxSide, frameDesc.uiImageWidth),
                           "a number from 1 to " + std::to_string(uiMaxSide));
        } else if (strArg == "--height") {
            iError = value(ParseNumber(strValue, 1, uiMaxSide, frameDesc.uiImageHeight),
                           "a number from 1 to " + std::to_string(uiMaxSide));
        } else if (strArg == "--bits") {
            // 13 lies inside the range parsed below, so it is caught first to point to the right
            // option.
            if (strValue == "13")
                return Usage("13-bit frames come from the CMS read-out: --cms");
            // The range lets 14 through ParseNumber; the second test then refuses it.
            iError = value(ParseNumber(strValue, 12, 16, uiBits) && (uiBits == 12 || uiBits == 16), "12 or 16");
        } else if (strArg == "--binning") {
            iError = value(
                ParsePair(strValue, 'x', 1, 255, true, frameDesc.uiHorizontalBinning, frameDesc.uiVerticalBinning),
                "N or HxV, factors from 1 to 255");
        } else if (strArg == "--ref-rows") {
            iError = value(ParsePair(strValue, ',', 0, 4095, false, frameDesc.uiPreRefRows, frameDesc.uiPostRefRows),
                           "PRE,POST, each from 0 to 4095");
        } else if (strArg == "--ref-pixels") {
            iError = value(ParsePair(strValue, ',', 0, 255, false, frameDesc.uiPreRefPixels, frameDesc.uiPostRefPixels),
                           "PRE,POST, each from 0 to 255");
            // Keeps an explicit 0,0 apart from an option not given, which matters for the
            // GSENSE6060 defaults below.
            bRefPixelsGiven = true;
        } else if (strArg == "--quadrant") {
            strQuadrant = strValue;
            iError =
                value(strValue == "ul" || strValue == "ur" || strValue == "ll" || strValue == "lr", "ul, ur, ll or lr");
        } else if (strArg == "--record") {
            iError = value(ParseNumber(strValue, 1, 3, frameDesc.uiMetadataVersion), "1, 2 or 3");
        } else if (strArg == "--gain") {
            iError = value(ParsePair(strValue, ',', 0, 255, true, uiLowGain, uiHighGain),
                           "LOW or LOW,HIGH, gain indices from 0 to 255");
        } else if (strArg.size() > 1 && strArg[0] == '-') {
            // A lone "-" does not get here, because of the size test; it counts as an operand.
            return Usage("unknown option '" + strArg + "'");
        } else {
            operands.push_back(strArg);
        }
        if (iError != 0)
            return iError;
    }
    if (operands.size() != 2)
        return Usage("PROFILE and OUTFILE are needed");

    const SProfile* pProfile = nullptr;
    for (const SProfile& profile : s_profiles)
        if (operands[0] == profile.pszName)
            pProfile = &profile;
    if (pProfile == nullptr)
        return Usage("unknown profile '" + operands[0] + "'");

    frameDesc.uiDeviceType = pProfile->uiDeviceType;
    frameDesc.bBackSideIlluminated = pProfile->bBackSideIlluminated;
    // Without a read-out option the profile decides. --single and --cms both turn bHDR off.
    frameDesc.bHDR = strReadOut.empty() ? pProfile->bDualGain : strReadOut == "--hdr";
    frameDesc.bCorrelatedMultipleSample = strReadOut == "--cms";
    // GSENSE sensors read out 12 bits, except a single GSENSE6060 read-out.
    const bool bGSense = (frameDesc.uiDeviceType >> 24) == 0x01;
    // An explicit --bits wins, then CMS with 13, then the sensor's default. So gsense6060 gets 12
    // bits by default but 16 with --single, gsense400 gets 12 either way, and imx183 gets 16.
    frameDesc.uiBitDepth = 16;
    if (uiBits != 0)
        frameDesc.uiBitDepth = uiBits;
    else if (frameDesc.bCorrelatedMultipleSample)
        frameDesc.uiBitDepth = 13;
    else if (bGSense && (frameDesc.uiDeviceType != OSTXDEV_GSENSE6060 || frameDesc.bHDR))
        frameDesc.uiBitDepth = 12;
    // Version 1 and 2 records leave no choice of the GSENSE6060's reference pixels.
    if (frameDesc.uiDeviceType == OSTXDEV_GSENSE6060 && frameDesc.uiMetadataVersion != 3 && !bRefPixelsGiven) {
        // Values given with --ref-pixels are not overwritten, not even zeros.
        frameDesc.uiPreRefPixels = 32;
        frameDesc.uiPostRefPixels = 24;
    }
    // The top byte of the device type selects the CCDs. No --quadrant sets all four flags; "ul"
    // sets only the first.
    if ((frameDesc.uiDeviceType >> 24) == 0x03) {
        frameDesc.bQuadrantUL = strQuadrant.empty() || strQuadrant == "ul";
        frameDesc.bQuadrantUR = strQuadrant.empty() || strQuadrant == "ur";
        frameDesc.bQuadrantLL = strQuadrant.empty() || strQuadrant == "ll";
        frameDesc.bQuadrantLR = strQuadrant.empty() || strQuadrant == "lr";
    } else if (!strQuadrant.empty()) {
        return Usage(std::string(pProfile->pszName) + " is no CCD: --quadrant does not apply");
    }

    // Every option and default must be in frameDesc by now, since the check, the scene and the
    // record all come from this object.
    CRawFrameSynth synth(frameDesc);
    // Checked before the file is opened, so a refused combination leaves an existing OUTFILE as it
    // is.
    const std::string strConflict = synth.CameraConflict();
    if (!strConflict.empty())
        return Usage(std::string(pProfile->pszName) + ": " + strConflict);
    std::vector<uint16_t> low, high;
    synth.FillScene(low, high);
    CMetaRecordEncoder record = synth.MetaRecord();
    // The gains have to be set before Encode, which turns the record into the bytes that are
    // written.
    record.m_uiLDRGain = uiLowGain;
    record.m_uiHDRGain = uiHighGain;
    std::vector<uint8_t> bytes = record.Encode();
    const std::vector<uint8_t> pixels = synth.PackPixels(low.data(), high.data());
    // The pixels follow the record directly, with no gap or padding added here.
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());

    const std::string& strOut = operands[1];
    // Opening truncates an existing file, so it waits until the whole frame is in memory.
    FILE* pFile = std::fopen(strOut.c_str(), "wb");
    if (pFile == nullptr) {
        std::fprintf(stderr, "ostx-synth: cannot create %s: %s\n", strOut.c_str(), std::strerror(errno));
        return 1;
    }
    const size_t uiWritten = std::fwrite(bytes.data(), 1, bytes.size(), pFile);
    // Buffered data may reach the disk only in fclose, so a full disk can show up here even after
    // fwrite reported every byte.
    const bool bClosed = std::fclose(pFile) == 0;
    if (uiWritten != bytes.size() || !bClosed) {
        std::fprintf(stderr, "ostx-synth: writing %s failed\n", strOut.c_str());
        // A partial file is removed so that no later reader takes it for a whole frame.
        std::remove(strOut.c_str());
        return 1;
    }
    // The size printed is that of the synthesised plane, not the --width and --height values as
    // given.
    std::printf("%s: %s, %u x %u, %s, %u bits, record version %u, %zu bytes\n", strOut.c_str(), pProfile->pszName,
                synth.PlaneWidth(), synth.PlaneHeight(),
                frameDesc.bCorrelatedMultipleSample ? "CMS"
                : synth.IsDualGain()                ? "dual gain"
                                                    : "single gain",
                frameDesc.uiBitDepth, frameDesc.uiMetadataVersion, bytes.size());
    return 0;
}
