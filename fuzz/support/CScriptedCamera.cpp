#include "fuzz/support/CScriptedCamera.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "emu/control/CEmuFaultInjector.h"
#include "emu/core/CEmuCamera.h"
#include "ostrix.h"

namespace ostxfuzz {

namespace {

// Small cameras of every family, so that frames stay short.
const char* const s_aszProfiles[] = {"GSENSE400", "GSENSE2020", "GSENSE4040", "GSENSE6060",
                                     "IMX183",    "FTM",        "MIREX",      "GSENSE2020BSI"};
const ostxemu::EEmuSpeed s_aeSpeeds[] = {ostxemu::EEmuSpeed::High, ostxemu::EEmuSpeed::Super, ostxemu::EEmuSpeed::Full,
                                         ostxemu::EEmuSpeed::SuperPlus};
// Errors a scripted step or transfer fails with.
const int s_aiErrors[] = {LIBUSB_ERROR_TIMEOUT,  LIBUSB_ERROR_PIPE,   LIBUSB_ERROR_IO,     LIBUSB_ERROR_NO_DEVICE,
                          LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_BUSY};

int ErrorOf(uint8_t uByte)
{
    return s_aiErrors[uByte % (sizeof s_aiErrors / sizeof *s_aiErrors)];
}

// How the script changes one answer.
enum EAnswer : uint8_t {
    ANSWER_OWN,         // the camera's answer
    ANSWER_BYTES,       // fuzzer bytes instead (a length byte, then the bytes)
    ANSWER_WITHHELD,    // none
    ANSWER_LATE,        // the camera's answer, after the next command
    ANSWER_CUT,         // the camera's answer cut to a length byte
    ANSWER_ALTERED,     // the camera's answer with one byte replaced (position, value)
    ANSWER_SEND_FAILS,  // the command transfer fails (error byte); nothing reaches the camera
    ANSWER_EXTRA,       // the camera's answer and fuzzer bytes behind it
    ANSWER_KINDS
};

// How the script changes one image transfer.
enum EImage : uint8_t {
    IMAGE_OWN,      // the frame's bytes, as many as asked for
    IMAGE_SHORT,    // at most 16 x a byte, then a time-out
    IMAGE_FAILS,    // an error byte
    IMAGE_ALTERED,  // the frame's bytes with one byte replaced (offset byte, value)
    IMAGE_BYTES,    // fuzzer bytes instead (a length byte x 16)
    IMAGE_KINDS
};

}  // namespace

CScriptedCamera* CScriptedCamera::s_pCurrent = nullptr;

CScriptedCamera::CScriptedCamera(const uint8_t* pData, size_t uiSize) : m_script(pData, uiSize)
{
    const uint8_t uCamera = m_script.Byte();
    const uint8_t uSteps = m_script.Byte();
    ostxemu::EmuCameraConfig config;
    config.strProfile = s_aszProfiles[uCamera % (sizeof s_aszProfiles / sizeof *s_aszProfiles)];
    config.oSensorWidth = 32;
    config.oSensorHeight = 32;
    config.oStorageSize = 2048;
    config.eSpeed = s_aeSpeeds[(uCamera >> 3) & 3];
    config.strSerialNumber = "FUZZ0001";
    config.uI2CBusyAfterWriteMs = 0;
    m_pFaults = std::make_unique<ostxemu::CEmuFaultInjector>();
    m_pCamera = std::make_unique<ostxemu::CEmuCamera>(ostxemu::CEmuTraits::Resolve(config, 0), *m_pFaults, 0);
    m_iSpeed = int(config.eSpeed);
    // Each step fails when its bit is set, with the error of the high bits.
    for (int i = 0; i < STEP_COUNT; ++i)
        m_aiStepResult[i] = (uSteps >> i) & 1 ? ErrorOf(uSteps >> 5) : 0;
    s_pCurrent = this;
}

CScriptedCamera::~CScriptedCamera()
{
    s_pCurrent = nullptr;
}

uint16_t CScriptedCamera::VendorId() const
{
    return m_pCamera->Traits().uVendorId;
}

uint16_t CScriptedCamera::ProductId() const
{
    return m_pCamera->Traits().uProductId;
}

void CScriptedCamera::DescribeAs(device_info_t& info) const
{
    const ostxemu::CEmuTraits& traits = m_pCamera->Traits();
    info = device_info_t{};
    std::copy(traits.strFriendlyName.begin(), traits.strFriendlyName.end(), info.szFriendlyName);
    std::copy(traits.strSerialNumber.begin(), traits.strSerialNumber.end(), info.szSerialNumber);
    info.eConnType = OSTX_CONNECTION_USB;
    info.uiVID = traits.uVendorId;
    info.uiPID = traits.uProductId;
}

int CScriptedCamera::CommandOut(const uint8_t* pData, int iLength, int* piTransferred)
{
    // Late answers of earlier commands arrive now, ahead of this one's.
    for (std::vector<uint8_t>& late : m_late)
        m_answers.push_back(std::move(late));
    m_late.clear();
    const uint8_t uOp = m_script.Byte();
    const EAnswer eAnswer = EAnswer(uOp % ANSWER_KINDS);
    if (eAnswer == ANSWER_SEND_FAILS)
        return ErrorOf(uOp >> 3);
    *piTransferred = iLength;
    ostxemu::Response answer = m_pCamera->Command(pData, size_t(iLength));
    switch (eAnswer) {
    case ANSWER_OWN: break;
    case ANSWER_BYTES: answer = m_script.Bytes(m_script.Byte()); break;
    case ANSWER_WITHHELD: answer.reset(); break;
    case ANSWER_LATE:
        if (answer)
            m_late.push_back(std::move(*answer));
        answer.reset();
        break;
    case ANSWER_CUT:
        if (answer)
            answer->resize(std::min<size_t>(answer->size(), m_script.Byte()));
        break;
    case ANSWER_ALTERED:
        if (answer && !answer->empty()) {
            const uint8_t uPos = m_script.Byte();
            (*answer)[uPos % answer->size()] = m_script.Byte();
        }
        break;
    case ANSWER_EXTRA:
        if (answer)
            m_answers.push_back(std::move(*answer));
        answer = m_script.Bytes(m_script.Byte());
        break;
    default: break;
    }
    if (answer)
        m_answers.push_back(std::move(*answer));
    return LIBUSB_SUCCESS;
}

int CScriptedCamera::ResponseIn(uint8_t* pData, int iLength, int* piTransferred)
{
    if (m_answers.empty())
        return LIBUSB_ERROR_TIMEOUT;  // at once: the fuzzer does not wait
    std::vector<uint8_t> answer = std::move(m_answers.front());
    m_answers.pop_front();
    // A camera's packet larger than the buffer overflows it, and is lost.
    if (answer.size() > size_t(iLength))
        return LIBUSB_ERROR_OVERFLOW;
    if (!answer.empty())
        std::memcpy(pData, answer.data(), answer.size());
    *piTransferred = int(answer.size());
    return LIBUSB_SUCCESS;
}

int CScriptedCamera::ImageIn(uint8_t* pData, int iLength, int* piTransferred)
{
    const uint8_t uOp = m_script.Byte();
    const EImage eImage = EImage(uOp % IMAGE_KINDS);
    if (eImage == IMAGE_FAILS)
        return ErrorOf(uOp >> 3);
    if (eImage == IMAGE_BYTES) {
        const std::vector<uint8_t> bytes = m_script.Bytes(size_t(m_script.Byte()) * 16);
        const size_t n = std::min(bytes.size(), size_t(iLength));
        if (n > 0)
            std::memcpy(pData, bytes.data(), n);
        *piTransferred = int(n);
        return n < size_t(iLength) ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
    }
    ostxemu::CEmuFrame* pFrame = m_pCamera->FrontFrame();
    if (!pFrame)
        return LIBUSB_ERROR_TIMEOUT;
    uint64_t uWanted = std::min<uint64_t>(pFrame->BytesLeft(), uint64_t(iLength));
    if (eImage == IMAGE_SHORT)
        uWanted = std::min<uint64_t>(uWanted, uint64_t(m_script.Byte()) * 16);
    pFrame->Read(pData, uWanted);
    if (eImage == IMAGE_ALTERED && uWanted > 0) {
        const uint8_t uPos = m_script.Byte();
        pData[uPos % uWanted] = m_script.Byte();
    }
    *piTransferred = int(uWanted);
    if (pFrame->BytesLeft() == 0)
        m_pCamera->FrameSent();
    return eImage == IMAGE_SHORT && uWanted < uint64_t(iLength) ? LIBUSB_ERROR_TIMEOUT : LIBUSB_SUCCESS;
}

int CScriptedCamera::StringDescriptor(uint8_t uIndex, uint8_t* pData, uint16_t uLength)
{
    const uint8_t uOp = m_script.Byte();
    std::vector<uint8_t> descriptor;
    if (uOp % 4 == 1) {
        descriptor = m_script.Bytes(m_script.Byte());
    } else if (uOp % 4 == 2) {
        return ErrorOf(uOp >> 2);
    } else {
        const ostxemu::CEmuTraits& traits = m_pCamera->Traits();
        const std::string& str = uIndex == 2 ? traits.strFriendlyName : traits.strSerialNumber;
        if (uIndex != 2 && uIndex != 3)
            return LIBUSB_ERROR_PIPE;
        descriptor = {uint8_t(std::min<size_t>(2 + 2 * str.size(), 255)), LIBUSB_DT_STRING};
        for (char c : str)
            descriptor.insert(descriptor.end(), {uint8_t(c), 0});
        if (uOp % 4 == 3)  // the camera sends a length that disagrees with the bytes
            descriptor[0] = m_script.Byte();
    }
    const size_t n = std::min(descriptor.size(), size_t(uLength));
    if (n > 0)
        std::memcpy(pData, descriptor.data(), n);
    return int(n);
}

int CScriptedCamera::Control(uint8_t uRequestType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex, uint8_t* pData,
                             uint16_t uLength)
{
    if (uRequestType == LIBUSB_ENDPOINT_IN && uRequest == LIBUSB_REQUEST_GET_DESCRIPTOR &&
        (uValue >> 8) == LIBUSB_DT_STRING)
        return StringDescriptor(uint8_t(uValue), pData, uLength);
    if (uRequestType == (unsigned(LIBUSB_RECIPIENT_ENDPOINT) | unsigned(LIBUSB_REQUEST_TYPE_STANDARD)) &&
        uRequest == LIBUSB_REQUEST_CLEAR_FEATURE)
        return StepResult(STEP_CLEAR_HALT);
    if (uRequestType != 0xC2 || uLength < 4)
        return LIBUSB_ERROR_PIPE;
    uint32_t uiAnswer = 0;
    if (uRequest == 0xF0)
        uiAnswer = uIndex == 0x81 ? !m_answers.empty() : m_pCamera->FrontFrame() != nullptr;
    // Request 0xF1 (I2C busy): never busy, so that no command waits.
    std::memcpy(pData, &uiAnswer, 4);
    return 4;
}

void CScriptedCamera::Reset()
{
    m_answers.clear();
    m_late.clear();
    m_pCamera->FlushImages();
}

}  // namespace ostxfuzz
