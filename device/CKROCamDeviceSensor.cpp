// Sensor configuration: gain indices through the gain tables, the IMX183
// analog gain, black level, HDR and high-gain-only modes, sensor modes, test
// images and electrically black pixels. The settings live in the camera.
#include <iterator>
#include <memory>
#include <mutex>

#include "algo/CDeviceGainTablesFactory.h"
#include "algo/IDeviceGainTables.h"
#include "common/CLog.h"
#include "common/util.h"
#include "device/CFPGADevice.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;
using SVersionRule = CKROCamDevice::SVersionRule;

// Older GSENSE400 FPGAs count the exposure register twice in HDR mode, so a
// mode change that switches HDR rescales it.
constexpr SVersionRule kDoubleCountedHdrExposure[] = {{OSTXDEV_GSENSE400, 0, 15}};

// The one-word black level encodings, per sensor.
struct SBlackLevelEncoding {
    // Matched against GetDeviceType() in DoSetBlackLevel; a sensor without a row here, and without
    // a branch of its own there, gets -1.
    uint32_t uiDeviceType;
    // Turns a caller's black level into the bare field value; DoRMWField then puts it into the
    // register of the chosen gain channel.
    uint32_t (*pEncode)(uint32_t);
};
constexpr SBlackLevelEncoding kBlackLevelEncodings[] = {
    {OSTXDEV_GSENSE2020, CFPGADevice::BlackLevelValueToRegister2020},
    {OSTXDEV_GSENSE4040, CFPGADevice::BlackLevelValueToRegister4040},
    {OSTXDEV_GSENSE6060, CFPGADevice::BlackLevelValueToRegister6060},
};

// IMX183 test patterns of the types 2 to 7, as written to sensor register 0x3C.
constexpr OSTXTESTIMAGETYPE kFirstSensorPattern = OSTX_TEST_IMAGE_SENSOR_1;
// Indexed by the image type minus kFirstSensorPattern, so the order of the entries is part of the
// interface: the second sensor type gives index 1 and writes 0x0B.
constexpr uint32_t kSensorPatterns[] = {0x0A, 0x0B, 0x00, 0x01, 0x02, 0x03};
// Goes to the pattern enable register, while the entry from kSensorPatterns goes to the pattern
// register; a pattern needs both writes.
constexpr uint32_t kSensorPatternOn = 0x11;

bool IsImx183(uint32_t uiType)
{
    return uiType == OSTXDEV_IMX183;
}

}  // namespace

// ---- Gains -------------------------------------------------------------------

int32_t CKROCamDevice::GetGainSettingsNum(OSTXGAINTABLE eTable)
{
    // Without gain tables the count is 0, so a caller that sizes a buffer from it asks for
    // nothing; GetGainTable reports the same state as -1.
    CLock lock(m_mtxCommand);
    return m_pGainTables ? m_pGainTables->GetNumEntries(eTable) : 0;
}

int32_t CKROCamDevice::GetGainTable(OSTXGAINTABLE eTable, gain_value_t* pBuf, uint32_t uiCount)
{
    CLock lock(m_mtxCommand);
    return m_pGainTables ? m_pGainTables->GetTable(eTable, pBuf, uiCount, true) : -1;
}

// Takes no lock, since SetGainIndex calls it with the command lock already held. Without tables it
// returns 0 and leaves the outputs unwritten, so a caller has to check m_pGainTables first to tell
// this from a real answer.
int32_t CKROCamDevice::DoMapGainRegs(OSTXGAINTABLE eTable, uint32_t* puiReg, uint32_t* puiShift, uint32_t* puiMask)
{
    return m_pGainTables ? m_pGainTables->GetGainRegs(eTable, puiReg, puiShift, puiMask) : 0;
}

// Answers for a device type rather than for the connected camera: it builds temporary tables for
// eType, asks them and frees them on return. It uses neither m_pGainTables nor the command lock. A
// type for which the factory yields no tables gives 0 with the outputs untouched.
int32_t CKROCamDevice::MapGainRegsByDeviceType(OSTXDEVICETYPE eType, OSTXGAINTABLE eTable, uint32_t* puiReg,
                                               uint32_t* puiShift, uint32_t* puiMask)
{
    const gain_type_info_t info{static_cast<uint32_t>(eType), false};
    std::unique_ptr<IDeviceGainTables> pTables(CDeviceGainTablesFactory::IDeviceGainTables_Create(info, nullptr));
    return pTables ? pTables->GetGainRegs(eTable, puiReg, puiShift, puiMask) : 0;
}

// Looks up where the table's gain field sits, checks that the index fits and writes it. The mask
// is in register position, not shifted down, which both the range check and the masked write rely
// on.
int32_t CKROCamDevice::SetGainIndex(OSTXGAINTABLE eTable, uint32_t uiIndex)
{
    return WithCommandLock([&]() -> int32_t {
        if (!m_pGainTables)
            return -1;
        uint32_t uiReg = 0;
        uint32_t uiShift = 0;
        uint32_t uiMask = 0;
        const int32_t iResult = DoMapGainRegs(eTable, &uiReg, &uiShift, &uiMask);
        if (iResult < 0)
            return iResult;
        // An index the field cannot hold would select another gain.
        if (uiShift >= 32 || ((static_cast<uint64_t>(uiIndex) << uiShift) & ~static_cast<uint64_t>(uiMask)) != 0)
            return -1;
        // With shift 4 and mask 0x30, index 3 becomes 0x30 and passes the check above, while index
        // 4 becomes 0x40, lies outside the mask and is refused. The check works in 64 bits so that
        // bits shifted past bit 31 still count as outside.
        const uint32_t uiField = uiIndex << uiShift;
        // On this sensor the register is a command port, not a store of fields, so the whole word
        // is composed and written at once. Index 0 with the sensor register 0x11 and the write
        // code 0x81 gives 0x00110081.
        if (IsImx183(GetDeviceType()))
            return DoWriteFpga(uiReg, uiField | FpgaReg::kSensorRegister.Place(ImxSensorReg::kGainIndex) |
                                          FpgaReg::kSensorWriteCode);
        // Other sensors keep further settings in the same register, so only the bits under the
        // mask may change.
        return DoRMWDeviceReg(m_pConnection.get(), FpgaReg::kDeviceId, uiReg, uiField, uiMask);
    });
}

// Reverses SetGainIndex: it reads the register, masks the field and shifts it down. On failure
// *puiIndex keeps its old value.
int32_t CKROCamDevice::GetGainIndex(OSTXGAINTABLE eTable, uint32_t* puiIndex)
{
    if (!puiIndex)
        return -1;
    CLock lock(m_mtxCommand);
    // The IMX183's gain index cannot be read back.
    if (IsImx183(GetDeviceType())) {
        *puiIndex = 0;
        return 0;
    }
    if (!m_pGainTables)
        return -1;
    uint32_t uiReg = 0;
    uint32_t uiShift = 0;
    uint32_t uiMask = 0;
    int32_t iResult = DoMapGainRegs(eTable, &uiReg, &uiShift, &uiMask);
    if (iResult < 0)
        return iResult;
    uint32_t uiValue = 0;
    iResult = DoReadFpga(uiReg, uiValue);
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the guard. With shift 4 and
    // mask 0x30, a register value of 0x25 gives index 2.
    if (iResult >= 0)
        *puiIndex = uiShift < 32 ? (uiValue & uiMask) >> uiShift : 0;
    return iResult;
}

// Only the IMX183 has this setting here; other types get -1. The gain is spread over two sensor
// registers, and a failed low write ends the call before the high one is sent.
int32_t CKROCamDevice::SetAnalogGain(int32_t iGain)
{
    return WithCommandLock([&] {
        if (!IsImx183(GetDeviceType()))
            return -1;
        const auto uiGain = static_cast<uint32_t>(iGain);
        const int32_t iResult = DoWriteImxSensor(ImxSensorReg::kAnalogGainLow, uiGain);
        if (iResult < 0)
            return iResult;
        // The high register takes bits 11 to 8 only: a gain of 0x7A5 sends 0x7 here, and anything
        // above bit 11 is dropped.
        return DoWriteImxSensor(ImxSensorReg::kAnalogGainHigh, (uiGain >> 8) & 0xF);
    });
}

// ---- Black level ---------------------------------------------------------------

int32_t CKROCamDevice::SetBlackLevelAdjust(OSTXBLACKADJUSTCHAN eChan, uint32_t uiValue)
{
    return WithCommandLock([&] { return DoSetBlackLevel(eChan, uiValue); });
}

// Takes no lock itself; SetBlackLevelAdjust wraps it in the command lock. The result starts at -1
// and stays so for an unsupported sensor, or for a channel that is neither low nor high on the
// sensors with one word per channel.
int32_t CKROCamDevice::DoSetBlackLevel(OSTXBLACKADJUSTCHAN eChan, uint32_t uiValue)
{
    using namespace FpgaReg;
    m_pLog->log(CLOG_TRACE, L"%s: ENTERED: eChan= %d, uiAdjustValue= 0x%x\n", __func__, static_cast<int>(eChan),
                uiValue);
    const uint32_t uiType = GetDeviceType();
    int32_t iResult = -1;
    if (uiType == OSTXDEV_GSENSE400) {
        // One value over two registers, whatever the channel.
        uint32_t uiLow = 0;
        uint32_t uiHigh = 0;
        CFPGADevice::BlackLevelValueToRegister400(uiValue, uiLow, uiHigh);
        // The encoder delivers the low part already in register position, so Get moves it down to
        // the plain field value that DoRMWField takes. The high field starts at bit 0 and needs no
        // such step.
        iResult = DoRMWField(kBlackLevel400Low, kBlackLevel400Low.Get(uiLow));
        if (iResult >= 0)
            iResult = DoRMWField(kBlackLevel400High, uiHigh);
    } else if (IsImx183(uiType)) {
        iResult = DoWriteImxSensor(ImxSensorReg::kBlackLevel, uiValue);
    } else {
        // Each type has one row, so at most one register is written although the loop runs on
        // after a match.
        for (const SBlackLevelEncoding& encoding : kBlackLevelEncodings) {
            if (encoding.uiDeviceType != uiType)
                continue;
            if (eChan == OSTX_BLACK_ADJUST_CHAN_LOW)
                iResult = DoRMWField(kBlackLevelLowGain, encoding.pEncode(uiValue));
            else if (eChan == OSTX_BLACK_ADJUST_CHAN_HIGH)
                iResult = DoRMWField(kBlackLevelHighGain, encoding.pEncode(uiValue));
        }
    }
    m_pLog->log(CLOG_TRACE, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

// ---- Modes and flags -------------------------------------------------------------

// The getters of single flags only ever set them; callers start from false.
int32_t CKROCamDevice::GetHDREnable(bool* pbOn)
{
    if (!pbOn)
        return -1;
    return WithCommandLock([&] {
        uint32_t uiValue = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kHdrEnable.uiReg, uiValue);
        if (iResult >= 0 && FpgaReg::kHdrEnable.IsSet(uiValue))
            *pbOn = true;
        return iResult;
    });
}

// Works like GetHDREnable: a clear bit or a failed read leaves *pbOn as the caller set it.
int32_t CKROCamDevice::GetHighGainOnlyMode(bool* pbOn)
{
    if (!pbOn)
        return -1;
    return WithCommandLock([&] {
        uint32_t uiValue = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kHighGainOnly.uiReg, uiValue);
        if (iResult >= 0 && FpgaReg::kHighGainOnly.IsSet(uiValue))
            *pbOn = true;
        return iResult;
    });
}

int32_t CKROCamDevice::SetHighGainOnlyMode(bool bOn)
{
    return WithCommandLock([&] { return DoRMWField(FpgaReg::kHighGainOnly, bOn); });
}

// Unlike the getters above, this one always sets its output, to false first. Sensors other than
// the GSENSE2020 succeed with false without a register read, because the bit has this meaning only
// there.
int32_t CKROCamDevice::DoGetCMSMode(bool& rbCms)
{
    rbCms = false;
    if (GetDeviceType() != OSTXDEV_GSENSE2020)
        return 0;
    uint32_t uiValue = 0;
    const int32_t iResult = DoReadFpga(FpgaReg::kCmsMode.uiReg, uiValue);
    if (iResult >= 0)
        rbCms = FpgaReg::kCmsMode.IsSet(uiValue);
    return iResult;
}

int32_t CKROCamDevice::SetMode(uint32_t uiMode)
{
    using namespace FpgaReg;
    return WithCommandLock([&] {
        uint32_t uiValue = 0;
        const bool bHdrBefore = DoReadFpga(kPixelConfig, uiValue) >= 0 && kHdrEnable.IsSet(uiValue);
        int32_t iResult = DoSendModeCommand(uiMode);
        if (iResult < 0 || !DoVersionRuleHolds(kDoubleCountedHdrExposure, true))
            return iResult;
        // Keep the exposure time where the register's count changes meaning.
        const bool bHdrAfter = DoReadFpga(kPixelConfig, uiValue) >= 0 && kHdrEnable.IsSet(uiValue);
        if (bHdrAfter == bHdrBefore)
            return iResult;
        iResult = DoReadFpga(kExposure, uiValue);
        if (iResult < 0)
            return iResult;
        return DoWriteFpga(kExposure, bHdrAfter ? uiValue / 2 : uiValue * 2);
    });
}

int32_t CKROCamDevice::DoSendModeCommand(uint32_t uiMode)
{
    uint8_t cmd[6] = {0x01, 0x05};
    utilUint32ToBuf(uiMode, cmd + 2, 4);
    uint8_t resp[4] = {};
    uint32_t uiRespLength = sizeof(resp);
    return m_pConnection->SendRecvCommand(cmd, sizeof(cmd), resp, &uiRespLength);
}

int32_t CKROCamDevice::SetTestImageEnable(bool bOn, OSTXTESTIMAGETYPE eType)
{
    using namespace FpgaReg;
    return WithCommandLock([&] {
        // Enable and type bits change in one masked write, so the rest of the capture
        // configuration survives. Switching on with OSTX_TEST_IMAGE_FPGA_0 sets bits 1 and 2,
        // value 0x6; another type sets just bit 1, value 0x2.
        if (!IsImx183(GetDeviceType())) {
            const uint32_t uiValue =
                kTestImageEnable.Place(bOn) | kTestImageType0.Place(eType == OSTX_TEST_IMAGE_FPGA_0);
            return DoRMWDeviceReg(m_pConnection.get(), kDeviceId, kCaptureConfig, uiValue,
                                  kTestImageEnable.Mask() | kTestImageType0.Mask());
        }
        if (!bOn) {
            DoWriteImxSensor(ImxSensorReg::kTestPatternEnable, 0);
            return DoWriteImxSensor(ImxSensorReg::kTestPattern, 0);
        }
        // The subtraction is unsigned, so a type below the first sensor pattern wraps to a huge
        // number and the single comparison below refuses types on both sides of the range before
        // anything is written.
        const uint32_t uiPattern = static_cast<uint32_t>(eType) - kFirstSensorPattern;
        if (uiPattern >= std::size(kSensorPatterns))
            return -1;
        DoWriteImxSensor(ImxSensorReg::kTestPatternEnable, kSensorPatternOn);
        return DoWriteImxSensor(ImxSensorReg::kTestPattern, kSensorPatterns[uiPattern]);
    });
}

// *peType is written only when the camera reports pattern 0, and for the IMX183 not at all, so
// callers should preset both outputs.
int32_t CKROCamDevice::GetTestImageEnable(bool* pbOn, OSTXTESTIMAGETYPE* peType)
{
    if (!pbOn || !peType)
        return -1;
    using namespace FpgaReg;
    return WithCommandLock([&] {
        if (IsImx183(GetDeviceType())) {
            *pbOn = false;
            return 0;
        }
        uint32_t uiValue = 0;
        const int32_t iResult = DoReadFpga(kCaptureConfig, uiValue);
        if (iResult < 0)
            return iResult;
        if (kTestImageEnable.IsSet(uiValue))
            *pbOn = true;
        if (kTestImageType0.IsSet(uiValue))
            *peType = OSTX_TEST_IMAGE_FPGA_0;
        return iResult;
    });
}

// The bit is defined for the GSENSE6060 only; other types get -1 and their register 79 is left
// alone.
int32_t CKROCamDevice::SetElectricallyBlackPixelEnable(bool bOn)
{
    return WithCommandLock([&] {
        if (GetDeviceType() != OSTXDEV_GSENSE6060)
            return -1;
        return DoRMWField(FpgaReg::kElectricallyBlackPixels, bOn);
    });
}

// Clears *pbOn before anything can fail, so an unsupported sensor or a failed read leaves false
// along with the negative result.
int32_t CKROCamDevice::GetElectricallyBlackPixelEnable(bool* pbOn)
{
    if (!pbOn)
        return -1;
    *pbOn = false;
    return WithCommandLock([&] {
        if (GetDeviceType() != OSTXDEV_GSENSE6060)
            return -1;
        uint32_t uiValue = 0;
        const int32_t iResult = DoReadFpga(FpgaReg::kElectricallyBlackPixels.uiReg, uiValue);
        if (iResult >= 0)
            *pbOn = FpgaReg::kElectricallyBlackPixels.IsSet(uiValue);
        return iResult;
    });
}

// The read-out configuration belongs to the second camera family.
int32_t CKROCamDevice::GetSensorReadoutConfiguration(OSTXSENSREADCFG*)
{
    // Success without effect: the caller's structure is not filled in, so its contents mean
    // nothing new after the call.
    return 0;
}

int32_t CKROCamDevice::SetSensorReadoutConfiguration(OSTXSENSREADCFG)
{
    return 0;
}
