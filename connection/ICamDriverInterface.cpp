/*
 * Answers the optional operations for connections that do not override them. Cancelling an image
 * transfer succeeds with nothing done, the host adapter features are refused, and starting or
 * stopping the streamer only switches the flag that IsStreamerStopped reports. A derived class
 * overrides just the features its link really has, so the device code can call any operation
 * without knowing the connection kind.
 */
#include "connection/ICamDriverInterface.h"

// Defaults of the host-side operations: a connection without a host adapter
// has nothing to cancel, and refuses the adapter features with -1.
namespace {
// Refusing defaults return this without touching their output arguments, so a caller must check
// the result before reading them.
constexpr int32_t kNotSupported = -1;
}

// Defined out of line, which gives the class's virtual table a single home in this unit.
ICamDriverInterface::~ICamDriverInterface() = default;

// A line per default.
// clang-format off
int32_t ICamDriverInterface::CancelPendingImageTransfer()
{
    // Success and not a refusal: with nothing pending, the state the caller asks for already
    // holds.
    return 0;
}
int32_t ICamDriverInterface::GetHostDriverInfo(DRV_INFO*)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::GetHostDriverVersion(uint32_t*)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::GetHardwareMergeEnables(hw_merge_enables_t*)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::SetHardwareMergeEnables(hw_merge_enables_t&, bool)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::SetHardwareMergeFrameOffsets(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::GetHardwareMergeThresholds(uint16_t*, uint16_t*)
{
    return kNotSupported;
}
int32_t ICamDriverInterface::SetHardwareMergeThresholds(uint16_t, uint16_t)
{
    return kNotSupported;
}
// clang-format on

int32_t ICamDriverInterface::StreamerStart()
{
    // An override that does not call this version must clear the flag itself, or IsStreamerStopped
    // keeps reporting a stopped streamer.
    m_bStreamerStopped = false;
    return 0;
}

int32_t ICamDriverInterface::StreamerStop()
{
    // Only the flag changes; no transfer is ended and no waiting thread is woken here.
    m_bStreamerStopped = true;
    return 0;
}

// clang-format off
int32_t ICamDriverInterface::PCIEEnablePatternGeneratorPcie(bool, uint32_t, uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEEnablePixelGeneratorFibre(bool, uint32_t, bool) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEGetFpgaEEPROMDeviceId(uint8_t*, uint32_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEGetFpgaEEPROMStatus(uint8_t*, uint32_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaEEPROMClearFlagStatus() { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaEEPROMgetFlagStatus(uint8_t*, uint32_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIESetFpgaEEPROMWriteEnable(bool) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEISPSPIReset() { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaEEPROMEraseSector(uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaEEPROMProgramBytes(uint32_t, uint8_t*, uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaEEPROMReadBytes(uint32_t, uint8_t*, uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaReadISPControl(uint32_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEFpgaWriteISPControl(uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIESetISPDevice(uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEReadRegister(uint32_t, uint32_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIEWriteRegister(uint32_t, uint32_t) { return kNotSupported; }
int32_t ICamDriverInterface::PCIESetHardwareReferenceFrames(ref_frames_t*) { return kNotSupported; }
int32_t ICamDriverInterface::PCIESetFPGASerialNumbers(wchar_t**, uint32_t) { return kNotSupported; }
// clang-format on
