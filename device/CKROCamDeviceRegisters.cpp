// Command traffic, register access and the host adapter pass-throughs.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "common/CLog.h"
#include "common/CWaitLimits.h"
#include "common/util.h"
#include "device/CKROCamDevice.h"
#include "device/KROCamRegisters.h"

namespace {

using CLock = std::lock_guard<CMutexAL_dll>;

constexpr uint32_t kFpga = FpgaReg::kDeviceId;

// Polls for a waiting response until it arrives, a query fails, or the limit
// has passed; sleeping between queries is optional.
bool WaitForResponse(ICamDriverInterface* pConn, uint64_t uiLimitMs, bool bSleep)
{
    // The time is checked before a query, so a response arriving during the last sleep can be
    // missed once the limit has passed. A timeout and a failed query both end in false, and the
    // caller cannot tell them apart. Without bSleep the loop queries the connection back to back.
    const uint64_t uiStart = utilTimeGetMS(nullptr);
    int32_t iPoll = 0;
    bool bAvailable = false;
    while (utilTimeDiff(uiStart, utilTimeGetMS(nullptr)) <= uiLimitMs && iPoll >= 0) {
        iPoll = pConn->IsCommandDataAvailable(&bAvailable);
        if (bAvailable)
            return true;
        if (bSleep)
            utilSleep(1);
    }
    return false;
}

}  // namespace

// ---- Raw command traffic ---------------------------------------------------

int32_t CKROCamDevice::SendCommand(uint8_t* pCmd, uint32_t uiLength)
{
    if (!pCmd)
        return -1;
    // The raw traffic methods run under the command lock, so a command from one thread does not
    // mix with a register access of another. The lock covers a single call: after SendCommand
    // another thread may use the connection before RecvResponse is called. SendRecvCommand keeps
    // the pair together.
    return WithCommandLock([&] { return m_pConnection->SendCommand(pCmd, uiLength); });
}

int32_t CKROCamDevice::SendRecvCommand(uint8_t* pCmd, uint32_t uiLength, uint8_t* pResp, uint32_t* puiRespLength)
{
    return WithCommandLock([&] { return m_pConnection->SendRecvCommand(pCmd, uiLength, pResp, puiRespLength); });
}

int32_t CKROCamDevice::RecvResponse(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!puiLength)
        return -1;
    return WithCommandLock([&] { return m_pConnection->RecvResponse(pBuf, puiLength); });
}

int32_t CKROCamDevice::IsCommandDataAvailable(bool* pbAvailable)
{
    if (!pbAvailable)
        return -1;
    return WithCommandLock([&] { return m_pConnection->IsCommandDataAvailable(pbAvailable); });
}

int32_t CKROCamDevice::IsFrameDataAvailable(bool* pbAvailable)
{
    if (!pbAvailable)
        return -1;
    return WithCommandLock([&] { return m_pConnection->IsFrameDataAvailable(pbAvailable); });
}

int32_t CKROCamDevice::RecvImageData(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!puiLength)
        return -1;
    // Frame data has its own lock, so a thread waiting for an image does not hold the command lock
    // and registers stay reachable meanwhile. As WithCommandLock is not used here, the connection
    // is checked in place.
    CLock lock(m_mtxImage);
    return m_pConnection ? m_pConnection->RecvImageData(pBuf, puiLength) : -1;
}

int32_t CKROCamDevice::StreamerReadControlRegister(uint32_t uiReg, uint32_t* puiValue)
{
    if (!puiValue)
        return -1;
    return WithCommandLock([&] { return m_pConnection->StreamerReadControlRegister(uiReg, puiValue); });
}

// Grows the response buffer on request but does not shrink it, clears it and returns its real
// size. Holding 4096 bytes, a request for 1024 returns 4096. After a failed allocation the
// returned size is smaller than the requested one, so callers must compare the two.
uint32_t CKROCamDevice::SetResponseBufferSize(uint32_t uiSize)
{
    CLock lock(m_mtxCommand);
    if (m_uiResponseBufferSize < uiSize) {
        try {
            // If the allocation throws, the assignment does not happen and the old buffer stays.
            // The size is updated after it, so buffer and size keep matching.
            m_pResponseBuffer = std::make_unique<uint8_t[]>(uiSize);
            m_uiResponseBufferSize = uiSize;
        } catch (const std::bad_alloc&) {
        }
    }
    std::memset(m_pResponseBuffer.get(), 0, m_uiResponseBufferSize);
    return m_uiResponseBufferSize;
}

// ---- Device registers ------------------------------------------------------

int32_t CKROCamDevice::DoReadDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg,
                                       uint32_t* puiValue)
{
    // A read is a command followed by a 4-byte response. The command lock must be held across
    // both, or another thread could collect the response. On failure the result is negative and
    // *puiValue keeps its old content.
    if (!puiValue || !pConn)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s:  ENTERED: uiDeviceId= 0x%x, uiReg= 0x%x\n", __func__, uiDeviceId, uiReg);
    // The first byte carries the device number times two, with the low bit set for a read: device
    // 1 is read with 3 and written with 2. The register number is cut to its low 8 bits.
    uint8_t cmd[2] = {static_cast<uint8_t>(2 * uiDeviceId + 1), static_cast<uint8_t>(uiReg)};
    int32_t iResult = -1;
    if (pConn->SendCommand(cmd, sizeof(cmd)) >= 0) {
        // The limit for register reads comes from CWaitLimits. Sleeping 1 ms between queries keeps
        // the wait from occupying the processor.
        if (!WaitForResponse(pConn, CWaitLimits::GetMS(CWaitLimits::LIMIT_REGISTER_READ), true)) {
            m_pLog->log(CLOG_ERROR, L"%s: Read Timed Out!!!\n", __func__);
        } else {
            uint8_t resp[4] = {};
            uint32_t uiLength = sizeof(resp);
            iResult = pConn->RecvResponse(resp, &uiLength);
            if (iResult < 0 || uiLength < sizeof(resp)) {
                m_pLog->log(CLOG_ERROR, L"%s: Error RecvResponse iresult= %d, uiRxlen= %d\n", __func__, iResult,
                            uiLength);
                // A response shorter than 4 bytes can arrive with a successful result; it is
                // turned into -1 so that the caller does not take the unchanged value for a
                // register content.
                if (iResult >= 0)
                    iResult = -1;
            } else {
                *puiValue = utilBufToUint32(resp, false);
            }
        }
    }
    m_pLog->log(CLOG_REGRW, L"%s:  LEAVING: uiDeviceId= 0x%x, uiReg= 0x%x, *pValue= 0x%x, iResult= %d\n", __func__,
                uiDeviceId, uiReg, *puiValue, iResult);
    return iResult;
}

int32_t CKROCamDevice::DoWriteDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg,
                                        uint32_t uiValue)
{
    if (!pConn)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s: ENTERED: uiDeviceId= 0x%x, uiReg= 0x%x, uiVal= 0x%x\n", __func__, uiDeviceId, uiReg,
                uiValue);
    // Bytes 2 to 5 carry the value. No response is awaited, so success means that the command was
    // sent and says nothing about what the register now holds.
    uint8_t cmd[6] = {static_cast<uint8_t>(2 * uiDeviceId), static_cast<uint8_t>(uiReg)};
    utilUint32ToBuf(uiValue, cmd + 2, 4);
    const int32_t iResult = pConn->SendCommand(cmd, sizeof(cmd));
    m_pLog->log(CLOG_REGRW, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

// Changes the bits selected by uiMask and leaves the others as the camera reports them. The
// command lock must be held throughout, since a write by another thread between the read and the
// write would be lost.
int32_t CKROCamDevice::DoRMWDeviceReg(ICamDriverInterface* pConn, uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue,
                                      uint32_t uiMask)
{
    m_pLog->log(CLOG_REGRW, L"%s:   ENTERED: uiDeviceId= 0x%x, uiReg= 0x%x, uiVal= 0x%x, uiMask= 0x%x\n", __func__,
                uiDeviceId, uiReg, uiValue, uiMask);
    int32_t iResult;
    // With a full mask no old bit survives, so the read is skipped and the value is written even
    // if the register already holds it.
    if (uiMask == 0xFFFFFFFF) {
        iResult = DoWriteDeviceReg(pConn, uiDeviceId, uiReg, uiValue);
    } else {
        uint32_t uiCurrent = 0;
        iResult = DoReadDeviceReg(pConn, uiDeviceId, uiReg, &uiCurrent);
        if (iResult < 0) {
            // A failed read gets a code of its own, so that it can be told from the -1 that
            // DoReadDeviceReg uses.
            iResult = -2;
        } else {
            // Picks the masked bits that differ and flips them. With 0xF0 in the register, value
            // 0x0A and mask 0x0F, the difference is 0x0A and 0xFA is written. Value bits outside
            // the mask have no effect, and with no difference nothing is written.
            const uint32_t uiDiff = (uiValue ^ uiCurrent) & uiMask;
            if (uiDiff != 0)
                iResult = DoWriteDeviceReg(pConn, uiDeviceId, uiReg, uiCurrent ^ uiDiff);
        }
    }
    m_pLog->log(CLOG_REGRW, L"%s:   LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::ReadDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t* puiValue)
{
    if (!puiValue)
        return -1;
    // The versions without the Do prefix take the command lock. Code that already runs under it
    // calls the Do version and passes the connection itself.
    return WithCommandLock([&] { return DoReadDeviceReg(m_pConnection.get(), uiDeviceId, uiReg, puiValue); });
}

int32_t CKROCamDevice::WriteDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue)
{
    return WithCommandLock([&] { return DoWriteDeviceReg(m_pConnection.get(), uiDeviceId, uiReg, uiValue); });
}

int32_t CKROCamDevice::RMWDeviceReg(uint32_t uiDeviceId, uint32_t uiReg, uint32_t uiValue, uint32_t uiMask)
{
    return WithCommandLock([&] { return DoRMWDeviceReg(m_pConnection.get(), uiDeviceId, uiReg, uiValue, uiMask); });
}

int32_t CKROCamDevice::ReadFpgaReg(uint32_t uiReg, uint32_t* puiValue)
{
    // The Fpga methods fix the device number and inherit locking and checks from the general
    // register methods. DoReadFpga and DoWriteFpga are their counterparts for callers that hold
    // the lock.
    return ReadDeviceReg(kFpga, uiReg, puiValue);
}

int32_t CKROCamDevice::WriteFpgaReg(uint32_t uiReg, uint32_t uiValue)
{
    return WriteDeviceReg(kFpga, uiReg, uiValue);
}

int32_t CKROCamDevice::RMWFpgaReg(uint32_t uiReg, uint32_t uiValue, uint32_t uiMask)
{
    return RMWDeviceReg(kFpga, uiReg, uiValue, uiMask);
}

int32_t CKROCamDevice::DoReadFpga(uint32_t uiReg, uint32_t& ruiValue)
{
    return DoReadDeviceReg(m_pConnection.get(), kFpga, uiReg, &ruiValue);
}

int32_t CKROCamDevice::DoWriteFpga(uint32_t uiReg, uint32_t uiValue)
{
    return DoWriteDeviceReg(m_pConnection.get(), kFpga, uiReg, uiValue);
}

int32_t CKROCamDevice::DoRMWField(const SRegField& field, uint32_t uiFieldValue)
{
    // Place moves the plain field value to its position in the register, so callers pass 3 and not
    // 3 shifted; the mask protects the neighbouring fields.
    return DoRMWDeviceReg(m_pConnection.get(), kFpga, field.uiReg, field.Place(uiFieldValue), field.Mask());
}

int32_t CKROCamDevice::DoWriteImxSensor(uint32_t uiSensorReg, uint32_t uiData)
{
    using namespace FpgaReg;
    // Sensor registers are not addressed directly. One word written to the sensor port carries the
    // data, the sensor's register number and the write code, so a single register write does the
    // transfer.
    return DoWriteFpga(kSensorPort, kSensorData.Place(uiData) | kSensorRegister.Place(uiSensorReg) | kSensorWriteCode);
}

int32_t CKROCamDevice::ToggleRegisterBits(uint32_t uiReg, uint32_t uiBits)
{
    // Register numbers beyond the FPGA's register count are refused before the lock is taken.
    if (uiReg >= FpgaReg::kCount)
        return -1;
    // Sets the bits and clears them again under one hold of the lock, so no other command falls
    // between. For bits 0x04 the second call passes 0xFFFFFFFB; masked with 0x04 that is 0, which
    // clears bit 2. The result returned is that of the clearing step.
    return WithCommandLock([&] {
        DoRMWDeviceReg(m_pConnection.get(), kFpga, uiReg, uiBits, uiBits);
        return DoRMWDeviceReg(m_pConnection.get(), kFpga, uiReg, ~uiBits, uiBits);
    });
}

namespace {

// Sets a pulse bit of the control register and clears it again; the camera
// acts on the edge.
int32_t PulseControlBit(CKROCamDevice& device, ICamDriverInterface* pConn, const SRegField& bit)
{
    // If setting the bit fails, there is nothing to clear and the pulse is given up. If the bit is
    // already set, the call writes nothing, and clearing it produces a falling edge alone.
    const int32_t iResult = device.DoRMWDeviceReg(pConn, kFpga, bit.uiReg, bit.Mask(), bit.Mask());
    if (iResult < 0)
        return iResult;
    const int32_t iClear = device.DoRMWDeviceReg(pConn, kFpga, bit.uiReg, 0, bit.Mask());
    // The pause of 2 ms follows the clearing step whether or not that succeeded, and the result of
    // the clearing is kept across it.
    utilSleep(2);
    return iClear;
}

}  // namespace

int32_t CKROCamDevice::SensorTriggerRead(ICamDriverInterface* pConn)
{
    return PulseControlBit(*this, pConn, FpgaReg::kSensorTriggerRead);
}

int32_t CKROCamDevice::SensorTriggerWrite(ICamDriverInterface* pConn)
{
    return PulseControlBit(*this, pConn, FpgaReg::kSensorTriggerWrite);
}

// ---- 8051 controller registers ---------------------------------------------

int32_t CKROCamDevice::DoRead8051Reg(ICamDriverInterface* pConn, uint32_t uiReg, uint32_t* puiValue)
{
    if (!puiValue || !pConn)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s: ENTERED: uiReg= 0x%x, 0x%x*pValue\n", __func__, uiReg, *puiValue);
    // Controller registers have 16-bit numbers, sent high byte first: 0x1234 goes out as 0x12,
    // 0x34.
    uint8_t cmd[3] = {ControllerReg::kReadCommand, static_cast<uint8_t>(uiReg >> 8), static_cast<uint8_t>(uiReg)};
    int32_t iResult = -1;
    // Waiting is pointless if the command was not sent, so the response is looked for only after a
    // successful send. Polling here does not sleep between queries, unlike a device register read.
    if (pConn->SendCommand(cmd, sizeof(cmd)) >= 0 &&
        WaitForResponse(pConn, CWaitLimits::GetMS(CWaitLimits::LIMIT_8051_READ), false)) {
        uint8_t resp[1] = {};
        uint32_t uiLength = sizeof(resp);
        iResult = pConn->RecvResponse(resp, &uiLength);
        // An empty response counts as a failure, because otherwise the initial 0 in resp would
        // pass for the register's content.
        if (iResult >= 0 && uiLength < 1)
            iResult = -1;
        if (iResult >= 0)
            *puiValue = resp[0];
    }
    m_pLog->log(CLOG_REGRW, L"%s: LEAVING: uiReg= 0x%x, 0x%x*pValue,iResult= %d, \n", __func__, uiReg, *puiValue,
                iResult);
    return iResult;
}

int32_t CKROCamDevice::Read8051Reg(uint32_t uiReg, uint32_t* puiValue)
{
    if (!puiValue)
        return -1;
    return WithCommandLock([&] { return DoRead8051Reg(m_pConnection.get(), uiReg, puiValue); });
}

int32_t CKROCamDevice::DoWrite8051Reg(ICamDriverInterface* pConn, uint32_t uiReg, uint32_t uiValue)
{
    if (!pConn)
        return -1;
    m_pLog->log(CLOG_REGRW, L"%s: ENTERED: uiReg= 0x%x, 0x%x*pValue\n", __func__, uiReg, uiValue);
    // The controller takes one byte of data per register, so the upper 24 bits of uiValue are
    // dropped. As with device registers, no response is awaited.
    uint8_t cmd[4] = {ControllerReg::kWriteCommand, static_cast<uint8_t>(uiReg >> 8), static_cast<uint8_t>(uiReg),
                      static_cast<uint8_t>(uiValue)};
    const int32_t iResult = pConn->SendCommand(cmd, sizeof(cmd));
    m_pLog->log(CLOG_REGRW, L"%s: LEAVING: iResult= %d\n", __func__, iResult);
    return iResult;
}

int32_t CKROCamDevice::Write8051Reg(uint32_t uiReg, uint32_t uiValue)
{
    return WithCommandLock([&] { return DoWrite8051Reg(m_pConnection.get(), uiReg, uiValue); });
}

namespace {

// Two controller registers form a signed 16-bit value in 1/256 units.
double SignedFixed8(uint32_t uiHigh, uint32_t uiLow)
{
    // The conversion to int16_t gives the upper bit its sign: bytes 0x19 and 0x80 form 6528, which
    // is 25.5, while 0xFF and 0x80 form -128, which is -0.5.
    const auto iValue = static_cast<int16_t>(static_cast<uint16_t>(((uiHigh & 0xFF) << 8) | (uiLow & 0xFF)));
    return iValue * 0.00390625;
}

}  // namespace

int32_t CKROCamDevice::Read8051Temperature(uint32_t uiReg, double* pdblOut)
{
    // The low byte is at uiReg and the high byte at uiReg + 1.
    return Read8051Fixed8(uiReg, false, pdblOut);
}

int32_t CKROCamDevice::Read8051Word16(uint32_t uiReg, double* pdblOut)
{
    // Here the high byte comes first, at uiReg. The result is scaled by 1/256 just like a
    // temperature.
    return Read8051Fixed8(uiReg, true, pdblOut);
}

int32_t CKROCamDevice::Read8051Fixed8(uint32_t uiReg, bool bHighFirst, double* pdblOut)
{
    if (!pdblOut)
        return -1;
    // Both bytes are read under one hold of the lock, so no other command of this object comes
    // between the halves. *pdblOut is written after both reads have succeeded and is left alone
    // otherwise.
    return WithCommandLock([&] {
        uint32_t auiBytes[2] = {0, 0};
        int32_t iResult = 0;
        for (uint32_t i = 0; i < 2; ++i) {
            iResult = DoRead8051Reg(m_pConnection.get(), uiReg + i, &auiBytes[i]);
            if (iResult < 0)
                return iResult;
        }
        *pdblOut = bHighFirst ? SignedFixed8(auiBytes[0], auiBytes[1]) : SignedFixed8(auiBytes[1], auiBytes[0]);
        return iResult;
    });
}

// ---- FTM controller registers ----------------------------------------------
// The register number shares the command word with the command code, so a
// number above 8 bits would turn into another command.

int32_t CKROCamDevice::FTMWriteRegister(uint32_t uiReg, uint16_t uiValue)
{
    using namespace FpgaReg;
    if (!kFtmRegister.Fits(uiReg))
        return -1;
    ICamDriverInterface* pConn = m_pConnection.get();
    // Command code, register number and value travel in one word through the same port that serves
    // the sensor.
    const uint32_t uiCommand = kFtmCommand.Place(kFtmWrite) | kFtmRegister.Place(uiReg) | kFtmValue.Place(uiValue);
    const int32_t iResult = DoWriteDeviceReg(pConn, kFpga, kSensorPort, uiCommand);
    // The port is put back to idle even if the command failed. The caller gets the result of the
    // command and not that of this write.
    DoWriteDeviceReg(pConn, kFpga, kSensorPort, kSensorPortIdle);
    return iResult;
}

int32_t CKROCamDevice::FTMReadRegister(uint32_t uiReg, uint16_t* puiValue)
{
    using namespace FpgaReg;
    if (!puiValue || !kFtmRegister.Fits(uiReg))
        return -1;
    ICamDriverInterface* pConn = m_pConnection.get();
    // Reading takes three steps: place the read command on the port, fetch the value from the
    // read-back register while the command is still there, then return the port to idle.
    int32_t iResult =
        DoWriteDeviceReg(pConn, kFpga, kSensorPort, kFtmCommand.Place(kFtmRead) | kFtmRegister.Place(uiReg));
    if (iResult >= 0) {
        uint32_t uiValue = 0;
        iResult = DoReadDeviceReg(pConn, kFpga, kFtmReadBack.uiReg, &uiValue);
        if (iResult >= 0)
            *puiValue = static_cast<uint16_t>(kFtmReadBack.Get(uiValue));
    }
    // This runs after a failure too, so the read command does not stay on the port. The result of
    // the read is the one returned.
    DoWriteDeviceReg(pConn, kFpga, kSensorPort, kSensorPortIdle);
    return iResult;
}

// ---- Host adapter ----------------------------------------------------------

int32_t CKROCamDevice::GetHostDriverInfo(DRV_INFO* pInfo)
{
    // The adapter methods go through DoHostPassThrough, which hands the connection to the lambda.
    // Without a connection it answers 0, so a result of 0 does not prove that an output was
    // filled.
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.GetHostDriverInfo(pInfo); });
}

int32_t CKROCamDevice::GetHostDriverVersion(uint32_t* puiVersion)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.GetHostDriverVersion(puiVersion); });
}

int32_t CKROCamDevice::PCIEReadRegister(uint32_t uiOffset, uint32_t* puiValue)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEReadRegister(uiOffset, puiValue); });
}

int32_t CKROCamDevice::PCIEWriteRegister(uint32_t uiOffset, uint32_t uiValue)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEWriteRegister(uiOffset, uiValue); });
}

int32_t CKROCamDevice::PCIEEnablePatternGeneratorPcie(bool bEnable, uint32_t uiA, uint32_t uiB)
{
    return DoHostPassThrough(
        [&](ICamDriverInterface& c) { return c.PCIEEnablePatternGeneratorPcie(bEnable, uiA, uiB); });
}

int32_t CKROCamDevice::PCIEEnablePixelGeneratorFibre(bool bEnable, uint32_t uiA, bool bB)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEEnablePixelGeneratorFibre(bEnable, uiA, bB); });
}

int32_t CKROCamDevice::PCIEConfigPixelGeneratorFibre(pcie_patgen_config_ex_t* pConfig)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEConfigPixelGeneratorFibre(pConfig); });
}

int32_t CKROCamDevice::PCIEGetFpgaEEPROMDeviceID(uint8_t* pBuf, uint32_t* puiLength)
{
    // A missing pointer or a buffer below 3 bytes is answered with 0 and not with an error, and
    // the adapter is not asked.
    if (!pBuf || !puiLength || *puiLength < 3)
        return 0;
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEGetFpgaEEPROMDeviceId(pBuf, puiLength); });
}

int32_t CKROCamDevice::PCIEGetFpgaEEPROMStatus(uint8_t* pBuf, uint32_t* puiLength)
{
    if (!pBuf || !puiLength || *puiLength < 3)
        return 0;
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEGetFpgaEEPROMStatus(pBuf, puiLength); });
}

int32_t CKROCamDevice::PCIEFpgaEEPROMClearFlagStatus()
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEFpgaEEPROMClearFlagStatus(); });
}

int32_t CKROCamDevice::PCIEFpgaEEPROMGetFlagStatus(uint8_t* pBuf, uint32_t* puiLength)
{
    // Only the pointers are checked here; unlike the status and device ID calls, no minimum length
    // is required.
    if (!pBuf || !puiLength)
        return 0;
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEFpgaEEPROMgetFlagStatus(pBuf, puiLength); });
}

int32_t CKROCamDevice::PCIESetFpgaEEPROMWriteEnable(bool bEnable)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIESetFpgaEEPROMWriteEnable(bEnable); });
}

int32_t CKROCamDevice::PCIEFpgaEEPROMEraseSector(uint32_t uiAddress)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEFpgaEEPROMEraseSector(uiAddress); });
}

int32_t CKROCamDevice::PCIEFpgaEEPROMProgramBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength)
{
    return DoHostPassThrough(
        [&](ICamDriverInterface& c) { return c.PCIEFpgaEEPROMProgramBytes(uiAddress, pData, uiLength); });
}

int32_t CKROCamDevice::PCIEFpgaEEPROMReadBytes(uint32_t uiAddress, uint8_t* pData, uint32_t uiLength)
{
    return DoHostPassThrough(
        [&](ICamDriverInterface& c) { return c.PCIEFpgaEEPROMReadBytes(uiAddress, pData, uiLength); });
}

int32_t CKROCamDevice::PCIEGetISPControl(uint32_t* puiValue)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEFpgaReadISPControl(puiValue); });
}

int32_t CKROCamDevice::PCIESetISPControl(uint32_t uiValue)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEFpgaWriteISPControl(uiValue); });
}

int32_t CKROCamDevice::PCIESetISPDevice(uint32_t uiDevice)
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIESetISPDevice(uiDevice); });
}

int32_t CKROCamDevice::PCIEISPSPIReset()
{
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIEISPSPIReset(); });
}

int32_t CKROCamDevice::PCIESetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond)
{
    // The connection expects an array of strings with a count, so the two pointers are gathered in
    // the order first, second.
    wchar_t* serials[2] = {pszFirst, pszSecond};
    return DoHostPassThrough([&](ICamDriverInterface& c) { return c.PCIESetFPGASerialNumbers(serials, 2); });
}

int32_t CKROCamDevice::GetHostSerialNumbers(wchar_t* pszFirst, wchar_t* pszSecond, uint32_t uiLength)
{
    if (!pszFirst && !pszSecond)
        return -1;
    // The connections fill both buffers, so a skipped one is replaced by a
    // scratch. Host serial numbers have at most 32 characters: capping the
    // common length at the scratch's loses nothing.
    wchar_t szScratch[64];
    // The conditional selects the pointer that is null: if pszFirst is given, pszSecond is the one
    // redirected to the scratch, and the reverse.
    if (!pszFirst || !pszSecond) {
        (pszFirst ? pszSecond : pszFirst) = szScratch;
        uiLength = std::min<uint32_t>(uiLength, std::size(szScratch));
    }
    return WithCommandLock([&] { return m_pConnection->GetHostSerialNumbers(pszFirst, pszSecond, uiLength); });
}

int32_t CKROCamDevice::GetHostHardwareVersion(wchar_t* pszText, uint32_t uiLength)
{
    // Returns 0 without a connection, so 0 stands for no version and not for an error code.
    CLock lock(m_mtxCommand);
    return m_pConnection ? m_pConnection->GetHostHardwareVersion(pszText, uiLength) : 0;
}

int32_t CKROCamDevice::GetPCIETemperatures(double* pdblFirst, double* pdblSecond)
{
    if (!pdblFirst || !pdblSecond)
        return -1;
    // Without a connection the pass-through answers 0 without reading
    // anything, which must not be taken for a temperature.
    if (!m_pConnection)
        return -1;
    uint32_t uiValue = 0;
    // The first register belongs to the second output and the other register to the first. Both
    // hold tenths, so 453 becomes 45.3. If the second read fails, *pdblSecond has already been
    // written.
    int32_t iResult = PCIEReadRegister(AdapterReg::kTemperature, &uiValue);
    if (iResult < 0)
        return iResult;
    *pdblSecond = uiValue / 10.0;
    iResult = PCIEReadRegister(AdapterReg::kTemperature2, &uiValue);
    if (iResult < 0)
        return iResult;
    *pdblFirst = uiValue / 10.0;
    return iResult;
}
