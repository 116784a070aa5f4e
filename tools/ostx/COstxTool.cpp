#include "tools/ostx/COstxTool.h"

#include <sys/stat.h>

#include <algorithm>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "algo/CAlgo.h"
#include "tools/ostx/COstxAccess.h"
#include "tools/ostx/COstxSettings.h"
#include "tools/ostx/COstxView.h"
#include "tools/ostx/CRawFileConverter.h"
#include "tools/ostx/OstxNumbers.h"
#include "tools/ostx/OstxText.h"

namespace {
const char s_szUsage[] =
    "Usage: ostx [--emulate LIST] COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  list                              the attached cameras: index, name, serial, connection, speed\n"
    "  info [--camera N]                 identity, versions and capabilities of camera N (default 0)\n"
    "  convert RAWFILE --format fits|tiff [--output DIR]\n"
    "                                    convert a raw frame file; prints the files written\n"
    "  report RAWFILE                    the metadata report of a raw frame file\n"
    "  capture [--camera N] [--frames K] [--exposure MS] [--interval MS]\n"
    "          [--format raw|fits|tiff] [--output DIR] [--prefix NAME]\n"
    "          [--trigger TYPE [--per-trigger]]\n"
    "                                    capture K frames (default: until Ctrl-C) with an exposure of\n"
    "                                    MS milliseconds (default 10), one every MS milliseconds of\n"
    "                                    --interval, each written to DIR (default .) as NAME_NNNNNNN.raw\n"
    "                                    (the camera's frame number; NAME default frame) or converted\n"
    "                                    as convert names the files; prints the files written.\n"
    "                                    --trigger 0..3: frames on external trigger events of that type,\n"
    "                                    --per-trigger one frame per event. Ctrl-C ends the capture and\n"
    "                                    keeps every file written.\n"
    "  stream [--camera N] --root DIR [--prefix NAME] [--frames K | --seconds S] [--exposure MS]\n"
    "                                    stream K frames (or for S seconds, default: until Ctrl-C) with\n"
    "                                    an exposure of MS milliseconds (default 10) to disk, into a new\n"
    "                                    run directory DIR/YYYYMMDD_hh.mm.ss.mmm as NAME_NNNNNNN.rcd\n"
    "                                    (NAME default frame); shows frames received, written and\n"
    "                                    dropped, rates, disk space and the writers' status, and prints\n"
    "                                    the run directory. Ctrl-C stops the stream; every frame\n"
    "                                    accepted is written whole.\n"
    "  get [--camera N] [NAME...]        the camera's settings, all or those named, one a line: name,\n"
    "                                    value, unit\n"
    "  set [--camera N] NAME=VALUE...    change settings in the order given and print them as the\n"
    "                                    camera now has them; every name and value is checked first,\n"
    "                                    so a wrong one changes nothing. --help lists the settings.\n"
    "\n"
    "Global options:\n"
    "  --emulate LIST   use emulated cameras instead of the system's USB library; LIST is a\n"
    "                   comma-separated list of profiles (gsense400, gsense2020, gsense2020bsi,\n"
    "                   gsense4040, gsense6060, imx183, ftm, mirex23042, ...); adapter or\n"
    "                   adapter:PROFILE adds a fibre host adapter, with that camera on its fibre\n"
    "  --help           this text\n";

// Both the room given to the library for the camera list and the cap on the count it hands back,
// so the two cannot drift apart.
constexpr uint32_t s_uiMaxCameras = 256;
// Counted in wide characters, not bytes: 65536 of them.
constexpr size_t s_uiReportChars = 1 << 16;

struct SDeviceTypeName {
    uint32_t uiType;
    const char* pszName;
};

const SDeviceTypeName s_deviceTypeNames[] = {
    {OSTXDEV_GSENSE400, "GSENSE400"},         {OSTXDEV_GSENSE2020, "GSENSE2020"},
    {OSTXDEV_GSENSE4040, "GSENSE4040"},       {OSTXDEV_GSENSE6060, "GSENSE6060"},
    {OSTXDEV_MIREX_4320, "Mirex 4320"},       {OSTXDEV_MIREX_23042, "Mirex CCD230-42"},
    {OSTXDEV_MIREX_23084, "Mirex CCD230-84"}, {OSTXDEV_IMX183, "IMX183"},
    {OSTXDEV_FTM_CAMERA, "FTM camera"},
};

const char* DeviceTypeName(uint32_t uiType)
{
    for (const SDeviceTypeName& entry : s_deviceTypeNames)
        if (entry.uiType == uiType)
            return entry.pszName;
    return "unknown";
}

const char* ConnectionName(int32_t eConnection)
{
    switch (eConnection) {
    case OSTX_CONNECTION_USB: return "USB";
    case OSTX_CONNECTION_FIBRE: return "Fibre";
    default: return "unknown";
    }
}

// A speed is shown for USB connections only; the field is not looked at for others, which print a
// dash.
const char* SpeedName(const device_info_t& info)
{
    if (info.eConnType != OSTX_CONNECTION_USB)
        return "-";
    switch (info.eUSBSpeed) {
    case OSTX_USB_FULLSPEED: return "full";
    case OSTX_USB_HIGHSPEED: return "high";
    case OSTX_USB_SUPERSPEED: return "super";
    default: return "unknown";
    }
}

// Text of a fixed wide-character field that may lack its terminator.
std::string Narrow(const wchar_t* pText, size_t uiChars)
{
    // wcsnlen stops at uiChars, so a field filled to its last character is not read past its end.
    std::wstring strWide(pText, wcsnlen(pText, uiChars));
    std::string strOut;
    std::mbstate_t state{};
    // MB_LEN_MAX is the most bytes one wide character can take in any locale, so wcrtomb cannot
    // overrun this buffer.
    char szChar[MB_LEN_MAX];
    for (wchar_t wc : strWide) {
        size_t uiLen = wcrtomb(szChar, wc, &state);
        // A character the locale cannot express becomes one '?', and the text goes on. The
        // conversion state is unspecified after such an error, so it is reset before the next
        // character.
        if (uiLen == static_cast<size_t>(-1)) {
            strOut += '?';
            state = std::mbstate_t{};
        } else
            strOut.append(szChar, uiLen);
    }
    return strOut;
}

// Takes the length from the array type, so a fixed field cannot be passed with a wrong size. Text
// in a vector has no such type and needs the two-argument form, as in Report.
template <size_t N>
std::string Narrow(const wchar_t (&text)[N])
{
    return Narrow(text, N);
}

// A file name prefix stays a name: no directory parts.
bool IsFilePrefix(const std::string& strPrefix)
{
    // "run1" passes; "", "..", and "a/b" do not. The directory is chosen by --output alone.
    return !strPrefix.empty() && strPrefix != "." && strPrefix != ".." && strPrefix.find('/') == std::string::npos;
}
}  // namespace

int COstxTool::Run(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    if (!ParseArguments(argc, argv, m_options))
        return 2;
    if (m_options.bHelp) {
        std::fputs(s_szUsage, stdout);
        std::printf("\nSettings of get and set:\n%s", COstxSettings::Describe().c_str());
        return 0;
    }
    if (m_options.strCommand == "list")
        return List();
    if (m_options.strCommand == "info")
        return Info();
    if (m_options.strCommand == "capture")
        return Capture();
    if (m_options.strCommand == "stream")
        return Stream();
    if (m_options.strCommand == "convert")
        return Convert();
    if (m_options.strCommand == "report")
        return Report();
    if (m_options.strCommand == "get")
        return Get();
    if (m_options.strCommand == "set")
        return Set();
    if (m_options.strCommand == "view")
        return View();
    return Usage(m_options.strCommand.empty() ? "no command given" : "unknown command '" + m_options.strCommand + "'");
}

// Options whose value is kept as text, for the command to check.
std::string COstxTool::SOptions::*COstxTool::TextOption(const std::string& strArg)
{
    static const std::pair<const char*, std::string SOptions::*> s_aOptions[] = {
        {"--format", &SOptions::strFormat},     {"--output", &SOptions::strOutputDir},
        {"--frames", &SOptions::strFrames},     {"--exposure", &SOptions::strExposure},
        {"--interval", &SOptions::strInterval}, {"--trigger", &SOptions::strTrigger},
        {"--prefix", &SOptions::strPrefix},     {"--root", &SOptions::strRoot},
        {"--seconds", &SOptions::strSeconds},   {"--port", &SOptions::strPort},
    };
    for (const auto& [pszName, pField] : s_aOptions)
        if (strArg == pszName)
            return pField;
    return nullptr;
}

bool COstxTool::ParseArguments(int argc, char** argv, SOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        auto value = [&](std::string& strOut) {
            if (i + 1 >= argc) {
                Usage("option " + strArg + " needs a value");
                return false;
            }
            strOut = argv[++i];
            return true;
        };
        if (strArg == "--help" || strArg == "-h")
            options.bHelp = true;
        else if (strArg == "--emulate") {
            if (!value(options.strEmulate))
                return false;
            if (options.strEmulate.empty())
                return Usage("--emulate needs at least one profile name"), false;
        } else if (strArg == "--camera") {
            std::string strValue;
            if (!value(strValue))
                return false;
            if (!ParseUnsigned(strValue, options.uiCamera))
                return Usage("--camera needs a camera index, not '" + strValue + "'"), false;
        } else if (const auto pField = TextOption(strArg)) {
            if (!value(options.*pField))
                return false;
        } else if (strArg == "--per-trigger")
            options.bPerTrigger = true;
        else if (strArg.size() > 1 && strArg[0] == '-')
            return Usage("unknown option '" + strArg + "'"), false;
        else if (options.strCommand.empty())
            options.strCommand = strArg;
        else
            options.operands.push_back(strArg);
    }
    return true;
}

// Returns the failure exit code, so a command can end with "return Fail(...)". Helpers with
// another return type call it for the message only and return their own failure value.
int COstxTool::Fail(const std::string& strMessage) const
{
    std::fprintf(stderr, "ostx: %s\n", strMessage.c_str());
    return 1;
}

// For a wrong command line: exit code 2 instead of 1, with the usage text after the message.
int COstxTool::Usage(const std::string& strMessage) const
{
    std::fprintf(stderr, "ostx: %s\n\n%s", strMessage.c_str(), s_szUsage);
    return 2;
}

int COstxTool::BadInput(const std::string& strMessage) const
{
    std::fprintf(stderr, "ostx: %s\n", strMessage.c_str());
    return 2;
}

// Must succeed before any pOSTX entry point of m_library is called. The commands reach it only
// after their own argument checks, so a mistyped command line is reported without loading
// anything.
bool COstxTool::LoadLibrary()
{
    std::string strError;
    if (m_library.Load(m_options.strEmulate, strError))
        return true;
    Fail(strError);
    return false;
}

// Fills cameras with one entry per camera found, in the library's order; positions in this list
// are the indexes that --camera takes.
bool COstxTool::GetCameras(std::vector<device_info_t>& cameras)
{
    cameras.assign(s_uiMaxCameras, device_info_t{});
    // Goes in as the room in the list and is read back as the number of cameras.
    uint32_t uiCount = s_uiMaxCameras;
    int32_t iResult = m_library.pOSTXCam_GetCameraList(cameras.data(), &uiCount);
    if (iResult < 0) {
        Fail("listing the cameras failed (error " + std::to_string(iResult) + ")");
        return false;
    }
    // Without the cap, a reported count of 300 would make resize append 44 zeroed entries that
    // look like cameras.
    cameras.resize(std::min(uiCount, s_uiMaxCameras));
    return true;
}

int COstxTool::List()
{
    if (!m_options.operands.empty())
        return Usage("list takes no operands");
    std::vector<device_info_t> cameras;
    // The order matters, as GetCameras calls into the library that LoadLibrary loads. Whichever
    // fails has printed its message.
    if (!LoadLibrary() || !GetCameras(cameras))
        return 1;
    // Finding no camera is a valid answer for list and exits with 0; for OpenCamera it is a
    // failure.
    if (cameras.empty()) {
        std::puts("No cameras found.");
        return 0;
    }
    // The column widths must stay the same as in the row format below, or the headings no longer
    // line up.
    std::printf("%-5s  %-24s  %-20s  %-10s  %s\n", "Index", "Name", "Serial", "Connection", "Speed");
    for (size_t i = 0; i < cameras.size(); ++i) {
        const device_info_t& info = cameras[i];
        // The strings made by Narrow live until the end of this statement, so their c_str()
        // pointers stay valid while printf runs.
        std::printf("%-5zu  %-24s  %-20s  %-10s  %s\n", i, Narrow(info.szFriendlyName).c_str(),
                    Narrow(info.szSerialNumber).c_str(), ConnectionName(info.eConnType), SpeedName(info));
    }
    return 0;
}

int32_t COstxTool::OpenCamera()
{
    std::vector<device_info_t> cameras;
    if (!LoadLibrary() || !GetCameras(cameras))
        return -1;
    if (m_options.uiCamera >= cameras.size()) {
        Fail(cameras.empty() ? std::string("no camera found")
                             : "no camera with index " + std::to_string(m_options.uiCamera) + " (" +
                                   std::to_string(cameras.size()) + " found)");
        return -1;
    }
    device_info_t listed = cameras[m_options.uiCamera];
    int32_t iHandle = -1;
    const int32_t iResult = m_library.pOSTXCam_Open(&listed, &iHandle);
    if (iResult < 0) {
        char szPid[16];
        std::snprintf(szPid, sizeof szPid, "%04x", listed.uiPID);
        Fail("cannot open camera " + std::to_string(m_options.uiCamera) + " (" + Narrow(listed.szFriendlyName) +
             ", PID 0x" + szPid + "): error " + std::to_string(iResult));
        if (const std::string strAdvice = COstxAccess().Advice(listed); !strAdvice.empty())
            Fail(strAdvice);
        return -1;
    }
    return iHandle;
}

// Makes all its queries first, closes the camera and only then looks at the results, so none of
// the returns below has to close the handle. A failed identity ends the command at once, failed
// capabilities end it after the identity and versions are printed, failed versions are noted and
// change the exit code, and failed host serials just leave out their line.
int COstxTool::Info()
{
    if (!m_options.operands.empty())
        return Usage("info takes no operands");
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;

    device_info_t info{};
    device_version_t version{};
    camera_capabilities_t caps{};
    // Passed by address with the size of caps, so it has to be set before the call.
    uint32_t uiCapsLength = sizeof caps;
    wchar_t szHostSerial1[64] = {};
    wchar_t szHostSerial2[64] = {};
    const int32_t iInfo = m_library.pOSTXCam_GetDeviceInfo(iHandle, &info);
    const int32_t iVersion = m_library.pOSTXCam_GetDeviceVersion(iHandle, &version);
    const int32_t iCaps = m_library.pOSTXSensor_GetCapabilities(iHandle, &caps, &uiCapsLength);
    const int32_t iSerials = m_library.pOSTXCam_GetHostSerialNumbers(iHandle, szHostSerial1, szHostSerial2, 64);
    m_library.pOSTXCam_Close(iHandle);
    if (iInfo < 0)
        return Fail("reading the identity of camera " + std::to_string(m_options.uiCamera) + " failed (error " +
                    std::to_string(iInfo) + ")");

    std::printf("Camera %u\n", m_options.uiCamera);
    std::printf("  Name:               %s\n", Narrow(info.szFriendlyName).c_str());
    std::printf("  Serial number:      %s\n", Narrow(info.szSerialNumber).c_str());
    std::printf("  Connection:         %s, speed %s, VID 0x%04x, PID 0x%04x\n", ConnectionName(info.eConnType),
                SpeedName(info), info.uiVID, info.uiPID);
    // The version lines are still printed after an error. The record started zeroed, so a field
    // the call did not fill shows as empty text.
    if (iVersion < 0)
        std::printf("  Versions:           incomplete (error %d)\n", iVersion);
    std::printf("  Firmware version:   %s\n", Narrow(version.szFirmwareVersion).c_str());
    std::printf("  Hardware version:   %s\n", Narrow(version.szHardwareVersion).c_str());
    std::printf("  Controller version: %s\n", Narrow(version.szControllerVersion).c_str());
    std::printf("  Host hardware:      %s\n", Narrow(version.szHostHardwareVersion).c_str());
    if (iSerials >= 0)
        std::printf("  Host serials:       %s, %s\n", Narrow(szHostSerial1).c_str(), Narrow(szHostSerial2).c_str());
    if (iCaps < 0)
        return Fail("reading the capabilities failed (error " + std::to_string(iCaps) + ")");
    std::printf("  Capabilities:       version %u, %u bytes\n", caps.uiRecordVersion, caps.uiRecordLength);
    std::printf("  Device type:        0x%08x (%s)\n", caps.uiDeviceType, DeviceTypeName(caps.uiDeviceType));
    std::printf("  Sensor size:        %u x %u\n", caps.uiMaxWidth, caps.uiMaxHeight);
    std::printf("  Binning table:      %u entries\n", caps.uiBinningTableSize / 4);
    std::printf("  Gain table entries: low %u, high %u\n", caps.uiLowGainTableEntries, caps.uiHighGainTableEntries);
    std::printf("  Row scan time:      %u ns\n", caps.uiRowScanTimeNs);
    // Two counts packed in one number: the upper 16 bits before the row, the lower 16 after it.
    // 0x00140008 prints as 20 before and 8 after.
    std::printf("  Dummy pixels:       %u before, %u after each row\n", caps.uiDummyPixels >> 16,
                caps.uiDummyPixels & 0xFFFF);
    std::printf("  Metadata size:      %u bytes\n", caps.uiMetaDataSize);
    // A version error was noted above without stopping the output, so it reaches the exit code
    // here.
    return iVersion < 0 ? 1 : 0;
}

// Turns the option texts into settings and stops at the first wrong one. An empty text means the
// option was not given and keeps the default of SCaptureSettings. The exposure has to be parsed
// before the interval, which is measured against it.
bool COstxTool::CaptureSettings(SCaptureSettings& settings) const
{
    const SOptions& o = m_options;
    if (!o.operands.empty())
        return Usage("capture takes no operands"), false;
    if (!o.strFrames.empty() && !ParseUnsigned(o.strFrames, settings.uiFrames))
        return Usage("--frames needs a number of frames, not '" + o.strFrames + "'"), false;
    if (!o.strExposure.empty() && !ParseMilliseconds(o.strExposure, settings.uiExposureNs))
        return Usage("--exposure needs milliseconds, not '" + o.strExposure + "'"), false;
    if (!o.strInterval.empty()) {
        uint64_t uiIntervalNs = 0;
        if (!ParseMilliseconds(o.strInterval, uiIntervalNs))
            return Usage("--interval needs milliseconds, not '" + o.strInterval + "'"), false;
        // Keeps the unsigned subtraction below from wrapping to a huge delay. An interval equal to
        // the exposure is allowed and gives a delay of 0.
        if (uiIntervalNs < settings.uiExposureNs)
            return Usage("the interval (" + o.strInterval + " ms) is shorter than the exposure"), false;
        // The interval runs from one frame's start to the next, while the setting holds just the
        // pause after the exposure. With --interval 40 and --exposure 10 it is 40,000,000 -
        // 10,000,000 = 30,000,000 ns.
        settings.uiFrameDelayNs = uiIntervalNs - settings.uiExposureNs;
    }
    settings.strFormat = o.strFormat.empty() ? "raw" : o.strFormat;
    // "raw" means no conversion, so the converter does not know it and it is let through first.
    // The temporary converter serves only to test the name, which keeps the list of formats in one
    // place.
    if (settings.strFormat != "raw" && !CRawFileConverter().SetFormat(settings.strFormat))
        return Usage("unknown format '" + settings.strFormat + "' (raw, fits or tiff)"), false;
    if (!IsFilePrefix(o.strPrefix))
        return Usage("--prefix needs a file name prefix, not '" + o.strPrefix + "'"), false;
    settings.strPrefix = o.strPrefix;
    if (!o.strTrigger.empty()) {
        uint32_t uiType = 0;
        // The upper bound is checked before the cast below, so only the four trigger types become
        // an OSTXTRIGGERTYPE. A sign is already refused by ParseUnsigned.
        if (!ParseUnsigned(o.strTrigger, uiType) || uiType > OSTX_TRIGGER_TYPE_3)
            return Usage("--trigger needs a trigger type 0 to 3, not '" + o.strTrigger + "'"), false;
        settings.bTrigger = true;
        settings.trigger.eTriggerType = static_cast<OSTXTRIGGERTYPE>(uiType);
        settings.trigger.bEnable = true;
        settings.trigger.bSingleFramePerTrigger = o.bPerTrigger;
    } else if (o.bPerTrigger)
        return Usage("--per-trigger needs --trigger"), false;
    settings.strOutputDir = o.strOutputDir.empty() ? "." : o.strOutputDir;
    return true;
}

int COstxTool::Capture()
{
    SCaptureSettings settings;
    if (!CaptureSettings(settings))
        return 2;
    // Checked before the camera is opened, so a mistyped directory is reported at once and not
    // after the first exposure. The directory is not created.
    struct stat st;
    if (stat(settings.strOutputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail("output directory " + settings.strOutputDir + " does not exist");
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;
    // The COstxCapture object is a temporary and is destroyed at the end of this statement, before
    // the handle it was given is closed.
    const int iExit = COstxCapture(m_library, iHandle, settings).Run();
    m_library.pOSTXCam_Close(iHandle);
    return iExit;
}

bool COstxTool::StreamSettings(SStreamSettings& settings) const
{
    const SOptions& o = m_options;
    if (!o.operands.empty())
        return Usage("stream takes no operands"), false;
    if (o.strRoot.empty())
        return Usage("stream needs --root DIR"), false;
    if (!o.strFrames.empty() && !o.strSeconds.empty())
        return Usage("--frames and --seconds exclude each other"), false;
    if (!o.strFrames.empty() && !ParseUnsigned(o.strFrames, settings.uiFrames))
        return Usage("--frames needs a number of frames, not '" + o.strFrames + "'"), false;
    if (!o.strSeconds.empty() && (!ParseUnsigned(o.strSeconds, settings.uiSeconds) || settings.uiSeconds == 0))
        return Usage("--seconds needs a number of seconds, not '" + o.strSeconds + "'"), false;
    if (!o.strExposure.empty() && !ParseMilliseconds(o.strExposure, settings.uiExposureNs))
        return Usage("--exposure needs milliseconds, not '" + o.strExposure + "'"), false;
    if (!IsFilePrefix(o.strPrefix))
        return Usage("--prefix needs a file name prefix, not '" + o.strPrefix + "'"), false;
    settings.strPrefix = o.strPrefix;
    settings.strRoot = o.strRoot;
    return true;
}

int COstxTool::Stream()
{
    SStreamSettings settings;
    if (!StreamSettings(settings))
        return 2;
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;
    const int iExit = COstxStream(m_library, iHandle, settings).Run();
    m_library.pOSTXCam_Close(iHandle);
    return iExit;
}

int COstxTool::Convert()
{
    if (m_options.operands.size() != 1)
        return Usage("convert needs exactly one RAWFILE");
    CRawFileConverter converter;
    // An empty format is refused like an unknown one, because convert has no default; the message
    // tells the two apart.
    if (!converter.SetFormat(m_options.strFormat))
        return Usage(m_options.strFormat.empty() ? "convert needs --format fits|tiff"
                                                 : "unknown format '" + m_options.strFormat + "' (fits or tiff)");

    const std::string& strSource = m_options.operands[0];
    struct stat st;
    if (stat(strSource.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("cannot read raw file " + strSource + ": " + std::strerror(errno ? errno : EINVAL));
    const size_t uiSlash = strSource.rfind('/');
    const std::string strFileName = uiSlash == std::string::npos ? strSource : strSource.substr(uiSlash + 1);
    std::string strDir = m_options.strOutputDir;
    // Without --output the files go beside the source. The slash is kept, so "/a.raw" gives "/"
    // and not an empty name; strDir is therefore not empty when back() is called below.
    if (strDir.empty())
        strDir = uiSlash == std::string::npos ? "." : strSource.substr(0, uiSlash + 1);
    if (stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail("output directory " + strDir + " does not exist");
    // Still ends in the source's extension, which the converter replaces: "data/a.raw" with
    // --output out gives "out/a.raw" here and files such as "out/a.fit".
    const std::string strDestination = strDir + (strDir.back() == '/' ? "" : "/") + strFileName;

    std::vector<std::string> vecWritten;
    std::string strError;
    if (!converter.Convert(strSource, strDestination, vecWritten, strError))
        return Fail(strError);
    for (const std::string& strName : vecWritten)
        std::puts(strName.c_str());
    return 0;
}

int COstxTool::Report()
{
    if (m_options.operands.size() != 1)
        return Usage("report needs exactly one RAWFILE");
    const std::string& strSource = m_options.operands[0];
    struct stat st;
    if (stat(strSource.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("cannot read raw file " + strSource + ": " + std::strerror(errno ? errno : EINVAL));
    std::wstring strWideSource;
    if (!Widen(strSource, strWideSource))
        return Fail("file names must be valid text in the current locale");
    // Starts zeroed, so the text is terminated wherever the library stops writing.
    std::vector<wchar_t> text(s_uiReportChars, L'\0');
    int32_t iResult = -1;
    {
        // The block ends the CAlgo object's life before the result is looked at.
        auto pAlgo = std::make_unique<CAlgo>();
        iResult = pAlgo->GetMetaData(strWideSource.data(), text.data(), static_cast<unsigned>(text.size()));
    }
    if (iResult < 0)
        return Fail("cannot read the metadata of " + strSource + " (error " + std::to_string(iResult) + ")");
    // Bounded by the buffer size, so a report that fills it completely is still read correctly.
    // fputs adds no line end of its own.
    std::fputs(Narrow(text.data(), text.size()).c_str(), stdout);
    return 0;
}

int COstxTool::Get()
{
    std::vector<const COstxSettings::SSetting*> vecSettings;
    std::string strError;
    // Checks the names before a camera is opened. Without operands it selects the whole table.
    if (!COstxSettings::Select(m_options.operands, vecSettings, strError))
        return BadInput(strError);
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;
    const bool bAllRead = COstxSettings(m_library, iHandle).Print(vecSettings);
    m_library.pOSTXCam_Close(iHandle);
    // The whole list names settings of other cameras too; one asked for by name must be there.
    return bAllRead || m_options.operands.empty() ? 0 : 1;
}

int COstxTool::Set()
{
    if (m_options.operands.empty())
        return Usage("set needs at least one NAME=VALUE");
    std::vector<COstxSettings::SAssignment> vecAssignments;
    std::string strError;
    if (!COstxSettings::Parse(m_options.operands, vecAssignments, strError))
        return BadInput(strError);
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;
    COstxSettings settings(m_library, iHandle);
    if (!settings.Check(vecAssignments, strError)) {
        m_library.pOSTXCam_Close(iHandle);
        return BadInput(strError);
    }
    const size_t uiApplied = settings.Apply(vecAssignments, strError);
    // What was set, as the camera now has it; also when a later one was refused.
    std::vector<const COstxSettings::SSetting*> vecSet;
    for (size_t i = 0; i < uiApplied; ++i)
        if (std::find(vecSet.begin(), vecSet.end(), vecAssignments[i].pSetting) == vecSet.end())
            vecSet.push_back(vecAssignments[i].pSetting);
    settings.Print(vecSet);
    m_library.pOSTXCam_Close(iHandle);
    return uiApplied == vecAssignments.size() ? 0 : Fail(strError);
}

int COstxTool::View()
{
    if (!m_options.operands.empty())
        return Usage("view takes no operands");
    SViewSettings settings;
    uint32_t uiPort = settings.uiPort;
    if (!m_options.strPort.empty() && (!ParseUnsigned(m_options.strPort, uiPort) || uiPort > 65535))
        return Usage("--port needs a port number 0 to 65535, not '" + m_options.strPort + "'");
    settings.uiPort = static_cast<uint16_t>(uiPort);
    settings.strOutputDir = m_options.strOutputDir.empty() ? "." : m_options.strOutputDir;
    struct stat st;
    if (stat(settings.strOutputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail("output directory " + settings.strOutputDir + " does not exist");
    const int32_t iHandle = OpenCamera();
    if (iHandle < 0)
        return 1;
    device_info_t info{};
    m_library.pOSTXCam_GetDeviceInfo(iHandle, &info);
    settings.strCameraName = Narrow(info.szFriendlyName);
    settings.strSerial = Narrow(info.szSerialNumber);
    const int iExit = COstxView(m_library, iHandle, settings).Run();
    m_library.pOSTXCam_Close(iHandle);
    return iExit;
}
