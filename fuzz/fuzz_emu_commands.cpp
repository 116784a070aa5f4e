// Arbitrary command strings into the emulated camera core: raw commands pass caller
// bytes through the SDK unchanged, so the camera must take any of them. Each input is a
// list of commands, a length byte before each; the frames they start are read out.
#include "emu/control/CEmuFaultInjector.h"
#include "emu/core/CEmuCamera.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1) {
        return 0;
    }
    static const char* const s_aszProfiles[] = {"GSENSE400", "GSENSE2020", "GSENSE4040", "GSENSE6060",
                                                "IMX183",    "FTM",        "MIREX"};
    ostxemu::EmuCameraConfig config;
    config.strProfile = s_aszProfiles[pData[0] % (sizeof s_aszProfiles / sizeof *s_aszProfiles)];
    config.oSensorWidth = 32;  // keep frames small
    config.oSensorHeight = 32;
    config.uMaxFrameBytes = 256 * 1024;  // with all the reference rows and dummy columns registers can ask for
    config.oStorageSize = 1024;
    ostxemu::CEmuFaultInjector faults;  // none: the commands alone drive the camera
    ostxemu::CEmuCamera camera(ostxemu::CEmuTraits::Resolve(config, 0), faults, 0);
    for (size_t uPos = 1; uPos < uSize;) {
        const size_t uLen = std::min<size_t>(pData[uPos], uSize - uPos - 1);
        camera.Command(pData + uPos + 1, uLen);
        uPos += 1 + uLen;
        // read at most one frame per command, as a host would
        if (ostxemu::CEmuFrame* pFrame = camera.FrontFrame()) {
            // exactly the frame's size, not cleared first: an over-read shows
            const size_t uBytes = pFrame->BytesLeft();
            const auto pBytes = std::make_unique_for_overwrite<uint8_t[]>(uBytes);
            pFrame->Read(pBytes.get(), uBytes);
            camera.FrameSent();
        }
    }
    return 0;
}
