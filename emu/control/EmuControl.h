// Control interface of the emulated camera bus, for tests, benchmarks and demos.
//
// The emulator library (ostxemu) provides the libusb-1.0 functions the SDK uses; a
// process whose libusb symbols resolve to it sees the cameras added here. Every call
// is thread-safe. Cameras are named by the id AddCamera returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostxemu {

// USB link speed of an emulated camera (libusb's speed values).
enum class EEmuSpeed : int { Unknown = 0, Low = 1, Full = 2, High = 3, Super = 4, SuperPlus = 5 };

// Register banks reachable through ReadRegister / WriteRegister. Any other value
// below 0x80 is a generic device id with 256 plain 32-bit registers.
constexpr uint32_t EMU_BANK_FPGA = 0x31;
constexpr uint32_t EMU_BANK_8051 = 0x100;  // 8-bit registers, 16-bit numbers
constexpr uint32_t EMU_BANK_FTM = 0x101;   // 16-bit registers of the FTM controller
constexpr uint32_t EMU_BANK_IMX = 0x102;   // IMX183 sensor registers (8-bit)

// Profile names: "GSENSE400", "GSENSE2020", "GSENSE2020BSI", "GSENSE4040", "GSENSE6060",
// "IMX183", "FTM", "MIREX" (CCD230-84), "MIREX23042", "MIREX4320". Every value of the
// profile can be overridden below.
struct EmuCameraConfig {
    std::string strProfile = "GSENSE2020";
    bool bMini = true;            // small sensor (256x256 or so) for fast tests
    std::string strFriendlyName;  // empty: profile default
    std::string strSerialNumber;  // empty: generated, unique per camera
    EEmuSpeed eSpeed = EEmuSpeed::High;
    std::optional<uint16_t> oVendorId;      // default: the SDK's vendor ID
    std::optional<uint16_t> oProductId;     // default: 0x000E, or 0x000F for the Mirex family
    std::optional<uint32_t> oFpgaVersion;   // register 0
    std::optional<uint32_t> oFpgaVersion2;  // register 115
    std::optional<uint32_t> oMetadataSize;  // 156, 246 or 384 (record version 1, 2, 3)
    std::optional<uint32_t> oSensorWidth, oSensorHeight;
    std::optional<uint32_t> oDummyWord;  // capabilities word: pre << 16 | post
    // Capabilities record as sent: version, the length the 02 02 command reports, the
    // length written in the record's first word and the number of bytes 02 03 answers.
    std::optional<uint32_t> oCapsVersion;
    std::optional<uint32_t> oCapsLengthReply;
    std::optional<uint32_t> oCapsAnnouncedLength;
    std::optional<uint32_t> oCapsBytesSent;
    std::optional<std::vector<uint32_t>> oBinningTable;  // entries (H << 16) | V
    std::optional<uint32_t> oBinningTableBytesSent;      // answer of 02 14 shorter than announced
    std::optional<uint32_t> oStorageSize;                // NV bytes (default 65536)
    std::optional<std::vector<uint8_t>> oStorage;        // initial NV content, rest 0xFF (default: a
                                                         // merge settings record; empty: blank)
    bool bHas8051 = true;                                // the FTM profile forces false
    bool bZeroLengthPacket = true;                       // mark a frame that ends on a packet boundary with a ZLP
    bool bStrictOverflow = true;                         // packets larger than the buffer left give OVERFLOW
    uint32_t uCameraBufferFrames = 4;                    // frames the camera buffer holds; more are dropped
    bool bThermalModel = true;                           // the cooler follows its set point (else static readings)
    double dblCoolingRate = 1.0;                         // degrees per second of camera time
    uint32_t uTriggerPeriodUs = 0;  // a trigger event every so many us of camera time (0: only Trigger)
    uint32_t uI2CBusyAfterWriteMs = 5;
    uint32_t uResponseLatencyMs = 0;  // every response is queued this late
    uint32_t uReEnumerationMs = 50;   // a reset that enumerates again: back on the bus this much later
    std::string strStorageFile;       // demo hosts: storage read from and written through to this file

    // A frame whose padded size exceeds this is refused, as an image window outside
    // the sensor is: reference rows and dummy columns are not bounded by the sensor.
    uint32_t uMaxFrameBytes = 0x7FFFFFFF;

    // Mirex, binned: the record describes the delivered grid as an unbinned image
    // (false: it carries the binning, as a record the SDK cannot place in its planes).
    bool bMirexBinnedAsGrid = true;
};

// A connected camera as the bus sees it.
struct EmuCameraInfo {
    int iId = -1;
    std::string strProfile;
    uint32_t uDeviceType = 0;
    uint16_t uVendorId = 0, uProductId = 0;
    std::string strFriendlyName, strSerialNumber;
    bool bPlugged = false;
    bool bClaimed = false;
    uint32_t uSensorWidth = 0, uSensorHeight = 0;
    uint32_t uMetadataSize = 0;
    uint32_t uTransferBlock = 16;  // frames are padded to a multiple of it
};

// Foreign device on the bus: filtered out by the SDK.
struct EmuForeignDevice {
    uint16_t uVendorId = 0x1234, uProductId = 0x0001;
};

// One entry of the traffic log.
enum class EEmuTraffic {
    Command,
    Response,
    Control,
    BulkOut,
    BulkIn,
    Open,
    Close,
    Claim,
    Release,
    Reset,
    ClearHalt,
    Fault
};
struct EmuTrafficEntry {
    uint64_t uTimeNs = 0;  // monotonic clock
    int iCamera = -1;
    EEmuTraffic eKind = EEmuTraffic::Command;
    uint8_t uEndpoint = 0;            // bulk: endpoint; control: bmRequestType
    uint8_t uRequest = 0;             // control: bRequest
    uint16_t uValue = 0, uIndex = 0;  // control
    uint32_t uLength = 0;             // bytes asked for
    int32_t iResult = 0;              // libusb result of the call
    uint32_t uTransferred = 0;
    std::vector<uint8_t> vecData;  // command and response bytes; first 64 bytes of other transfers
};

// Injected faults. A rule fires on the matching events after uSkip of them have passed,
// then on every uEvery-th one, at most iCount times (-1: persistent).
enum class EEmuFault {
    Timeout,                // bulk transfer on uEndpoint times out after uSize bytes (0: none; whole
                            // packets of the frame on the image endpoint)
    Stall,                  // uEndpoint halts: transfers give PIPE until the halt is cleared
    TransferError,          // bulk transfer on uEndpoint fails with iError (e.g. IO, PIPE, OVERFLOW)
    NoMemAbove,             // bulk transfers longer than uSize bytes fail NO_MEM with errno ENOMEM
    DropResponse,           // the response to a command starting with vecCommand never comes
    ShortResponse,          // that response is cut to uSize bytes
    DelayResponse,          // that response comes uDelayMs late
    I2CBusy,                // the I2C bus reports busy (for uDelayMs after the rule is added; 0: while active)
    ControlError,           // control request uRequest (0: any) fails with iError; iError 0: answers uSize bytes
    OpenError,              // libusb_open fails with iError (e.g. ACCESS)
    ClaimBusy,              // claiming interface 0 fails with BUSY
    ResetNotFound,          // libusb_reset_device gives NOT_FOUND: the camera enumerates again as a new
                            // device of the next list; the old device and its handles give NO_DEVICE
    ResetError,             // the reset request fails with iError (libusb_reset_device reports OTHER, as libusb)
    ClearHaltError,         // CLEAR_FEATURE(ENDPOINT_HALT) on uEndpoint fails with iError
    StringError,            // string descriptor uIndexValue fails with iError, or answers uSize bytes
    ListError,              // libusb_get_device_list fails with iError (a rule for every camera: iCamera -1)
    DescriptorError,        // libusb_get_device_descriptor fails with iError
    ShortFrame,             // the next frame goes out uSize bytes short, ended by a short packet
    CorruptFrame,           // the next frame carries vecCommand at byte offset uSize (e.g. a broken record)
    LongFrame,              // the next frame goes out uSize zero bytes longer
    DropFrame,              // the next frame read out is lost before the camera buffer (its number is skipped)
    UnplugMidFrame,         // the camera (an adapter: the card) unplugs after uSize bytes of the next frame
    SlowHost,               // each transfer on uEndpoint takes uDelayMs of camera time (the buffer overflows)
    TriggerLost,            // a trigger event never reaches the camera
    TemperatureSensorFail,  // temperature readings fail: the controller reads -128 degrees, register 127 0xFFFF
    // Host adapters (iCamera: the adapter's id; iError: an errno value, EIO when not above 0).
    NodeMissing,         // the adapter's device node does not exist: stat and open give ENOENT
    NodeOpenError,       // opening the node fails with iError
    DriverInfoError,     // the driver information request fails with iError
    LanesStuckUp,        // taking the data interface down leaves the fibre lanes up
    LanesStuckDown,      // bringing the data interface up leaves the fibre lanes down
    QsfpNeverReady,      // after a link reset the interface never reports ready
    RegisterError,       // a register request at address uSize (bit 16: second space) fails with
                         // iError; uRequest 1: reads only, 2: writes only, 0: both
    TransferBusy,        // register 0x40 reports a transfer in progress
    SendError,           // a send-message request fails with iError
    ResponseError,       // a get-response request fails with iError
    DmaShort,            // a DMA read delivers at most uSize bytes (0: none, as when no frame waits)
    DmaError,            // a DMA read fails with iError
    StreamShort,         // a stream read delivers at most uSize bytes (0: none)
    StreamError,         // a stream read fails with iError
    ReferenceFifoStuck,  // reference FIFO words stay queued instead of draining
    SpiNeverCompletes,   // an SPI transaction of the flash interface never completes
    FlashNeverReady,     // the flash's program/erase controller reports busy
    LinkLostMidFrame     // the fibre lanes drop after uSize bytes of the next frame, as when the camera
                         // loses power: the rest of the frame never comes
};
struct EmuFault {
    EEmuFault eKind = EEmuFault::Timeout;
    int iCamera = -1;  // -1: every camera
    uint8_t uEndpoint = 0;
    uint8_t uRequest = 0;
    uint16_t uIndexValue = 0;
    std::vector<uint8_t> vecCommand;
    uint32_t uSize = 0;
    uint32_t uDelayMs = 0;
    int32_t iError = -1;
    uint32_t uSkip = 0;
    uint32_t uEvery = 1;
    int32_t iCount = 1;  // 1: one-shot
};

// What the camera sent in one frame, for comparison with what the SDK unpacked.
struct EmuFrameTruth {
    uint32_t uFrameNumber = 0;
    uint32_t uBytes = 0;        // frame size before padding
    uint32_t uPaddedBytes = 0;  // bytes sent on the image endpoint
    uint32_t uPlaneWidth = 0, uPlaneHeight = 0;
    bool bDualGain = false;
    std::vector<uint16_t> vecLow, vecHigh;  // expected planes (high empty unless dual-gain)
    std::vector<uint8_t> vecMetadata;       // the metadata record as sent
    std::string strWarning;                 // geometry inconsistency, if any
};

// Counters of a camera.
struct EmuCounters {
    uint64_t uCommands = 0;
    uint64_t uFramesProduced = 0;
    uint64_t uFramesSent = 0;
    uint64_t uFramesFlushed = 0;
    uint64_t uStorageWritesIgnored = 0;  // while write protected
    uint64_t uStorageWrites = 0;
    uint64_t uWarnings = 0;
    uint64_t uFramesDropped = 0;  // read out while the camera buffer was full, or lost (DropFrame)
    uint64_t uFramesNotSent = 0;  // exposed while image data was disabled
    uint64_t uFramesResent = 0;
    uint64_t uTriggers = 0;
    uint64_t uTriggersIgnored = 0;  // while no capture waited for one
    uint64_t uThumbnails = 0;       // taken
};

// What the camera's outputs and sensors do now.
struct EmuLiveState {
    uint64_t uTimeNs = 0;  // camera time
    bool bCapturing = false, bExposing = false;
    double dblCoolerC = 0, dblBaseC = 0, dblAmbientC = 0, dblSetPointC = 0;
    double dblCoolerDutyPercent = 0;
    bool bFan = false;
    uint32_t uHeaterPower = 0;  // controller register 0x44, 0..255
    bool bShutterOverride = false;
    bool bShutterOpen = false;  // the override's level, otherwise open while exposing
    bool bIlluminationOn = false;
    uint32_t uIlluminationOnDelay = 0, uIlluminationOffDelay = 0;
    bool bLedOn = false;
    uint32_t uLedDuration = 0;  // register 60 as written
    uint32_t uGpsWord = 0;
    uint32_t uAuxDirections = 0;  // pins 1, 2, 4, 8 as bits 0..3: set for an output
    uint32_t uAuxOutputs = 0;     // levels the output pins drive
    uint32_t uAuxInputs = 0;      // levels seen on the pins (SetAuxInputs)
    uint32_t uExposureSignalType = 0;
    bool bExposureActiveHigh = false;
    bool bExposureSignal = false;  // level of the exposure-active output
    bool bTriggerEnabled = false;
    uint32_t uTriggerType = 0;  // 0 rising edge, 1 falling edge, 2 high level, 3 low level
    bool bOneFramePerTrigger = false;
    bool bBurst = false, bBufferBypass = false, bFrameAcknowledge = false;
};

// ---- cameras on the bus ----
int AddCamera(const EmuCameraConfig& config);  // camera id, or -1 for an unknown profile
bool RemoveCamera(int iId);
void RemoveAllCameras();  // also foreign devices, faults, the traffic log and the time settings
void AddForeignDevice(const EmuForeignDevice& device);
std::vector<EmuCameraInfo> ListCameras();
std::optional<EmuCameraInfo> GetCameraInfo(int iId);
// An adapter's id unplugs the adapter: its node is gone and every descriptor
// open on it dead, also after the replug.
bool Unplug(int iId);
bool Replug(int iId);  // a power cycle: registers return to power-on values, storage stays
bool SetSpeed(int iId, EEmuSpeed eSpeed);

// ---- registers and storage ----
std::optional<uint32_t> ReadRegister(int iId, uint32_t uBank, uint32_t uReg);
bool WriteRegister(int iId, uint32_t uBank, uint32_t uReg, uint32_t uValue);  // no write hooks
std::vector<uint8_t> ReadStorage(int iId, uint32_t uOffset, uint32_t uLength);
bool WriteStorage(int iId, uint32_t uOffset, const std::vector<uint8_t>& vecData);  // ignores protection
std::optional<std::vector<uint8_t>> GetCapabilitiesRecord(int iId);
std::optional<EmuCounters> GetCounters(int iId);

// ---- scene and frames ----
// Planes in the unpacked geometry of the current frame layout (reference rows and
// columns included); empty planes return to the built-in scene.
bool SetScenePlanes(int iId, const std::vector<uint16_t>& vecLow, const std::vector<uint16_t>& vecHigh);
bool SetSceneDefault(int iId);
// The last uLast frames, newest last; each carries copies of its planes.
std::vector<EmuFrameTruth> GetFrames(int iId, size_t uLast = 1);
void SetTruthPlanesKept(bool bKeep);                 // false: keep metadata only (benchmarks)
std::optional<uint32_t> ComputeFrameBytes(int iId);  // device-side frame size, unpadded

// The 512 x 512 samples (12 bits) of the thumbnail taken last; empty when none was.
std::vector<uint16_t> GetThumbnail(int iId);

// ---- time ----
// Every camera's time runs at this scale of real time: 1 real time, 0.01 a hundred times
// faster. At 0 (the default; demo hosts configured from the environment get 1) each
// frame is ready as soon as the host asks for it and none is ever dropped. In manual
// mode camera time moves only through AdvanceTime and ProduceFrame.
void SetTimeScale(double dblScale);
double GetTimeScale();
void SetManualTime(bool bManual);
bool AdvanceTime(int iId, uint64_t uNs);
// Camera time to the end of the next frame's read-out; false when no frame is coming
// (no capture, or one waiting for a trigger).
bool ProduceFrame(int iId);
std::optional<uint64_t> GetCameraTime(int iId);  // ns since the camera was added

// ---- live state ----
// One trigger event (false: no capture waits for one). Level triggers (types 2, 3)
// expose the frames of the event for uPulseNs, edges for the exposure register's time.
bool Trigger(int iId, uint64_t uPulseNs = 0);
bool SetAuxInputs(int iId, uint8_t uLevels);  // pins 1, 2, 4, 8 as bits 0..3
bool SetAmbientTemperature(int iId, double dblCelsius);
std::optional<EmuLiveState> GetLiveState(int iId);
bool SetGps(int iId, bool bLocked, bool bError, bool bAntenna);
bool SetGpsPosition(int iId, double dblLatitude, double dblLongitude);  // degrees, north and east positive
bool SetSensorTemperatureRaw(int iId, uint16_t uRegister127Low);

// ---- traffic and faults ----
std::vector<EmuTrafficEntry> GetTraffic(int iId = -1);  // -1: every camera
std::vector<EmuTrafficEntry> GetCommands(int iId);      // commands only
void ClearTraffic();
int AddFault(const EmuFault& fault);  // rule id
bool RemoveFault(int iRule);
void ClearFaults();
uint32_t FaultHits(int iRule);

// Demo configuration from the emulator's own environment variables:
//   OSTXEMU_CAMERAS="GSENSE2020:mini,buffer=8;IMX183:full,serial=X183-7;MIREX:name=Demo,speed=super,
//                    storage=nv.bin;TIME:scale=0.5"
//   OSTXEMU_FAULTS="Timeout:ep=0x82,size=4096;DropResponse:cmd=630F,count=-1;I2CBusy:delay=500"
// Camera keys: mini, full, serial, name, storage, speed, buffer (camera buffer frames),
// thermal=off, coolrate (degrees per second), ambient (degrees), trigger (a trigger event
// every so many microseconds of camera time). The entry TIME sets the time scale
// (scale=, default 1 once cameras come from here) and manual mode (manual). Fault names
// as in EEmuFault; keys camera, ep, request, index, size, delay, error, skip, every,
// count, cmd. The first libusb_init calls it when no camera has been added; returns the
// cameras added. "ADAPTER" entries are host adapters (EmuAdapterControl.h).
int ConfigureFromEnvironment();

}  // namespace ostxemu
