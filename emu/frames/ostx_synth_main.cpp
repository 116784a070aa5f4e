// ostx-synth: writes one raw frame file (metadata record + packed pixels) of a
// camera profile from the deterministic synthetic scene, so that raw files exist
// without a camera.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/frames/CRawFrameSynth.h"
#include "ostrix.h"

namespace {
const char s_szUsage[] = "Usage: ostx-synth PROFILE OUTFILE [--hdr|--single] [--width W --height H] [--bits N]\n"
                         "\n"
                         "Writes one raw frame of the profile's sensor layout with known low and high planes.\n"
                         "Profiles: gsense400, gsense2020, gsense2020bsi, gsense4040, gsense6060, imx183, mirex23084.\n"
                         "Defaults: a 256 x 256 image, dual gain (--hdr) where the sensor has it, the sensor's\n"
                         "usual bit depth (12 for GSENSE sensors, 16 otherwise).\n";

struct SProfile {
    const char* pszName;
    uint32_t uiDeviceType;
    bool bBackSideIlluminated;
    bool bDualGain;  // has a dual-gain read-out, the default
    uint32_t uiBits;
    const char* pszModel;
};

const SProfile s_profiles[] = {
    {"gsense400", OSTXDEV_GSENSE400, false, true, 12, "GSENSE400 Camera"},
    {"gsense2020", OSTXDEV_GSENSE2020, false, true, 12, "GSENSE2020 Camera"},
    {"gsense2020bsi", OSTXDEV_GSENSE2020, true, true, 12, "GSENSE2020 BSI Camera"},
    {"gsense4040", OSTXDEV_GSENSE4040, false, true, 12, "GSENSE4040 Camera"},
    {"gsense6060", OSTXDEV_GSENSE6060, false, true, 12, "GSENSE6060 Camera"},
    {"imx183", OSTXDEV_IMX183, false, false, 16, "IMX183 Camera"},
    {"mirex23084", OSTXDEV_MIREX_23084, false, false, 16, "MIREX CCD230-84 Camera"},
};

int Usage(const std::string& strMessage)
{
    std::fprintf(stderr, "ostx-synth: %s\n\n%s", strMessage.c_str(), s_szUsage);
    return 2;
}

bool ParseCount(const char* pszText, uint32_t uiMax, uint32_t& uiValue)
{
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long ulValue = std::strtoul(pszText, &pEnd, 10);
    if (*pszText < '0' || *pszText > '9' || *pEnd != '\0' || errno != 0 || ulValue == 0 || ulValue > uiMax)
        return false;
    uiValue = static_cast<uint32_t>(ulValue);
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    int iHdr = -1;  // -1: the profile's default
    uint32_t uiWidth = 256, uiHeight = 256, uiBits = 0;
    constexpr uint32_t uiMaxSide = 16384;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        auto count = [&](uint32_t uiMax, uint32_t& uiOut) {
            return i + 1 < argc && ParseCount(argv[++i], uiMax, uiOut);
        };
        if (strArg == "--help" || strArg == "-h") {
            std::fputs(s_szUsage, stdout);
            return 0;
        }
        if (strArg == "--hdr" || strArg == "--single") {
            const int iWanted = strArg == "--hdr";
            if (iHdr >= 0 && iHdr != iWanted)
                return Usage("--hdr and --single exclude each other");
            iHdr = iWanted;
        } else if (strArg == "--width") {
            if (!count(uiMaxSide, uiWidth))
                return Usage("--width needs a number from 1 to " + std::to_string(uiMaxSide));
        } else if (strArg == "--height") {
            if (!count(uiMaxSide, uiHeight))
                return Usage("--height needs a number from 1 to " + std::to_string(uiMaxSide));
        } else if (strArg == "--bits") {
            if (!count(16, uiBits) || (uiBits != 12 && uiBits != 13 && uiBits != 16))
                return Usage("--bits needs 12, 13 or 16");
        } else if (strArg.size() > 1 && strArg[0] == '-')
            return Usage("unknown option '" + strArg + "'");
        else
            operands.push_back(strArg);
    }
    if (operands.size() != 2)
        return Usage("PROFILE and OUTFILE are needed");

    const SProfile* pProfile = nullptr;
    for (const SProfile& profile : s_profiles)
        if (operands[0] == profile.pszName)
            pProfile = &profile;
    if (pProfile == nullptr)
        return Usage("unknown profile '" + operands[0] + "'");
    if (iHdr == 1 && !pProfile->bDualGain)
        return Usage(std::string(pProfile->pszName) + " has no dual-gain read-out");

    SSynthFrameDesc frameDesc;
    frameDesc.uiDeviceType = pProfile->uiDeviceType;
    frameDesc.uiImageWidth = uiWidth;
    frameDesc.uiImageHeight = uiHeight;
    frameDesc.bHDR = iHdr < 0 ? pProfile->bDualGain : iHdr == 1;
    frameDesc.uiBitDepth = uiBits ? uiBits : pProfile->uiBits;
    // The GSENSE6060 reads out both gains exactly at 12 bits, a single gain at 16.
    if (frameDesc.uiDeviceType == OSTXDEV_GSENSE6060 && uiBits == 0)
        frameDesc.uiBitDepth = frameDesc.bHDR ? 12 : 16;
    if (frameDesc.uiDeviceType == OSTXDEV_GSENSE6060 && frameDesc.bHDR != (frameDesc.uiBitDepth == 12))
        return Usage("gsense6060 is dual gain at 12 bits and single gain at 16 bits");
    const bool bMirex = (frameDesc.uiDeviceType >> 24) == 0x03;
    if (bMirex)
        frameDesc.bQuadrantUL = frameDesc.bQuadrantUR = frameDesc.bQuadrantLL = frameDesc.bQuadrantLR = true;

    CRawFrameSynth synth(frameDesc);
    std::vector<uint16_t> low, high;
    synth.FillScene(low, high);
    CMetaRecordEncoder record = synth.MetaRecord();
    record.m_sCameraModel = pProfile->pszModel;
    if (pProfile->bBackSideIlluminated)
        record.m_ucControlBlock2 |= CMetaRecordEncoder::s_ucBackSideIlluminated;
    std::vector<uint8_t> bytes = record.Encode();
    const std::vector<uint8_t> pixels = synth.PackPixels(low.data(), high.data());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());

    const std::string& strOut = operands[1];
    FILE* pFile = std::fopen(strOut.c_str(), "wb");
    if (pFile == nullptr) {
        std::fprintf(stderr, "ostx-synth: cannot create %s: %s\n", strOut.c_str(), std::strerror(errno));
        return 1;
    }
    const size_t uiWritten = std::fwrite(bytes.data(), 1, bytes.size(), pFile);
    const bool bClosed = std::fclose(pFile) == 0;
    if (uiWritten != bytes.size() || !bClosed) {
        std::fprintf(stderr, "ostx-synth: writing %s failed\n", strOut.c_str());
        std::remove(strOut.c_str());
        return 1;
    }
    std::printf("%s: %s, %u x %u, %s, %u bits, %zu bytes\n", strOut.c_str(), pProfile->pszName, synth.PlaneWidth(),
                synth.PlaneHeight(), synth.IsDualGain() ? "dual gain" : "single gain", frameDesc.uiBitDepth,
                bytes.size());
    return 0;
}
