// INDI's driver library brings the system's libusb into the process at start,
// ahead of anything loaded later, so the camera emulator that the SDK's USB
// calls must reach can no longer be loaded the way the ostx tool loads it.
// With OSTX_INDI_EMULATE set the driver therefore starts itself once more,
// before main, with the emulator preloaded; the loader then finds it in place.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {
const char s_szRestarted[] = "OSTX_INDI_EMULATOR_PRELOADED";

// The driver where it was built preloads the build's emulator; an installed
// driver only the one installed beside it, never a build folder's.
std::string EmulatorPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    if (self == std::filesystem::path(OSTX_TOOL_SELF_PATH))
        return OSTX_TOOL_EMU_PATH;
    return (self.parent_path() / OSTX_INDI_EMU_FROM_BIN).lexically_normal().string();
}

__attribute__((constructor)) void PreloadEmulator(int, char** argv, char**)
{
    const char* pszEmulate = std::getenv("OSTX_INDI_EMULATE");
    if (pszEmulate == nullptr || *pszEmulate == '\0' || std::getenv(s_szRestarted) != nullptr ||
        OSTX_TOOL_EMU_PATH[0] == '\0')
        return;
    std::string strPreload = EmulatorPath();
    if (strPreload.empty() || access(strPreload.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "indi_ostrix_ccd: no camera emulator at %s\n", strPreload.c_str());
        return;
    }
    const char* pszPreload = std::getenv("LD_PRELOAD");
    if (pszPreload != nullptr && *pszPreload != '\0')
        strPreload += std::string(":") + pszPreload;
    setenv("LD_PRELOAD", strPreload.c_str(), 1);
    setenv(s_szRestarted, "1", 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "indi_ostrix_ccd: cannot start again with the emulator: %s\n", std::strerror(errno));
}
}  // namespace
