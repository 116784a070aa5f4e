// Control interface of the emulated host adapters, for tests, benchmarks and demos.
//
// Each adapter is a device node "/dev/kropcie_cam<N>" of the adapter's kernel
// driver, served through the libc interposer (libostxemu_nodes, which a program
// links ahead of libc), with zero or one camera on its fibre. The camera is the
// same emulated camera as on USB: the camera functions of EmuControl.h take the
// adapter's id for it, and its faults are scoped by that id. Every call is
// thread-safe.
#pragma once

#include "emu/control/EmuControl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostxemu {

// Adapter ids start here, apart from the ids of USB cameras.
constexpr int EMU_ADAPTER_ID_BASE = 0x10000;

// Fibre FPGA versions (driver information word 2) of the two adapter generations.
constexpr uint32_t EMU_ADAPTER_OLD_VERSION = 0x01050003;
constexpr uint32_t EMU_ADAPTER_NEW_VERSION = 0x02010005;

struct EmuAdapterConfig {
    uint32_t uIndex = 0;                     // the node "/dev/kropcie_cam<uIndex>"
    bool bNewGeneration = true;              // hardware merge, second version word and second serial number
    std::optional<EmuCameraConfig> oCamera;  // the camera on the fibre; none: host-only streaming
    std::string astrSerial[2];               // flash serial numbers; empty: generated (the old card has no second)
    std::string astrFlashFile[2];            // flash images read from and written through to these files
    uint32_t uQsfpReadyMs = 20;              // interface ready again after a link reset
    uint32_t uLanesDownMs = 1;               // lanes gone after the data interface is taken down
    uint32_t uLanesUpMs = 10;                // lanes back after it is brought up
    uint32_t uReadWaitMs = 100;              // a DMA or stream read waits this long for a frame
    uint32_t uFrameFifoFrames = 8;
    uint32_t uFlashBusyMs = 0;         // program and erase times of the flash
    bool bStrictStreamBuffers = true;  // a stream read into memory not registered fails with EINVAL
};

struct EmuAdapterInfo {
    int iId = -1;
    uint32_t uIndex = 0;
    std::string strPath;
    uint32_t uFibreVersion = 0;
    bool bHasCamera = false;
    bool bLanesUp = false;
    uint32_t uOpenDescriptors = 0;
    uint32_t uStreamBuffers = 0;     // registered with the driver
    std::string strFramingMismatch;  // the last camera frame the framing registers did not describe
};

struct EmuAdapterCounters {
    uint64_t uOpens = 0;
    uint64_t uMessages = 0;
    uint64_t uMessagesDropped = 0;  // sent while the lanes were down
    uint64_t uResponses = 0;
    uint64_t uResponseWordsDropped = 0;  // beyond the capacity of a get-response request
    uint64_t uResponsesFlushed = 0;      // by a data channel reset
    uint64_t uFramesQueued = 0;
    uint64_t uFramesDelivered = 0;
    uint64_t uFramesFlushed = 0;      // by an image channel reset
    uint64_t uFramesDropped = 0;      // came from the camera while the frame FIFO was full
    uint64_t uFramingMismatches = 0;  // camera frames the framing registers did not describe
    uint64_t uUnregisteredStreamReads = 0;
    uint64_t uReferenceWords = 0;
    uint64_t uLinkResets = 0;
    uint64_t uSpiTransactions = 0;
};

// A register write the driver passed to the card, in order.
struct EmuRegisterWrite {
    uint32_t uSpace = 0, uOffset = 0, uValue = 0;
};

int AddAdapter(const EmuAdapterConfig& config);  // adapter id; -1: index taken or camera profile unknown
bool RemoveAdapter(int iId);                     // open descriptors then fail with ENODEV
void RemoveAllAdapters();
std::vector<EmuAdapterInfo> ListAdapters();
std::optional<EmuAdapterInfo> GetAdapterInfo(int iId);
std::optional<EmuAdapterCounters> GetAdapterCounters(int iId);
bool SetAdapterCameraPowered(int iId, bool bPowered);  // off: the fibre lanes are down

// Registers as stored (no side effects); uSpace 0 or 1.
std::optional<uint32_t> ReadAdapterRegister(int iId, uint32_t uSpace, uint32_t uOffset);
bool WriteAdapterRegister(int iId, uint32_t uSpace, uint32_t uOffset, uint32_t uValue);
std::vector<EmuRegisterWrite> GetAdapterRegisterWrites(int iId);
void ClearAdapterRegisterWrites(int iId);

std::vector<uint8_t> ReadAdapterFlash(int iId, uint32_t uDevice, uint32_t uAddress, uint32_t uLength);
bool WriteAdapterFlash(int iId, uint32_t uDevice, uint32_t uAddress, const std::vector<uint8_t>& vecData);
// Reference memory of the hardware merge, in words from a byte address.
std::vector<uint32_t> ReadAdapterReferenceMemory(int iId, uint32_t uAddress, uint32_t uWords);

// Adapters named in OSTXEMU_CAMERAS as "ADAPTER[:key=value,...]" entries, keys
// camera (a profile; none: host-only), mini, full, old, index, serial0, serial1,
// flash0, flash1. The adapters' first device node access calls it when no
// adapter has been added; returns the adapters added.
int ConfigureAdaptersFromEnvironment();

}  // namespace ostxemu
