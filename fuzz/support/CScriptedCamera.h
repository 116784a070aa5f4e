// CScriptedCamera: a USB camera for fuzz targets whose answers come from the
// fuzzer. An emulated camera core runs behind it; the input script decides,
// answer by answer, whether the host gets the camera's own answer or a changed
// one: fuzzer bytes, none, a late one, a cut or altered one, a failed
// transfer. String descriptors and image transfers are scripted the same way.
// When the script runs out the camera answers as itself, so every session ends
// quickly. The libusb functions (ScriptedLibUsb.cpp) talk to the one camera
// that is current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ostrix.h"

namespace ostxemu {
class CEmuCamera;
class CEmuFaultInjector;
}  // namespace ostxemu

namespace ostxfuzz {

// Reads the fuzzer's bytes front to back; zeros once they are used up.
class CScript {
public:
    CScript(const uint8_t* pData, size_t uiSize) : m_pData(pData), m_uiLeft(uiSize) {}
    uint8_t Byte()
    {
        if (m_uiLeft == 0)
            return 0;
        --m_uiLeft;
        return *m_pData++;
    }
    std::vector<uint8_t> Bytes(size_t uiCount)
    {
        const size_t n = uiCount < m_uiLeft ? uiCount : m_uiLeft;
        std::vector<uint8_t> vec(m_pData, m_pData + n);
        m_pData += n;
        m_uiLeft -= n;
        return vec;
    }

private:
    const uint8_t* m_pData;
    size_t m_uiLeft;
};

class CScriptedCamera {
public:
    // The first two bytes choose the camera (profile, speed) and failures of
    // the open steps; the rest is the script.
    CScriptedCamera(const uint8_t* pData, size_t uiSize);
    ~CScriptedCamera();
    CScriptedCamera(const CScriptedCamera&) = delete;
    CScriptedCamera& operator=(const CScriptedCamera&) = delete;

    static CScriptedCamera* Current() { return s_pCurrent; }

    // What an open step answers: 0 or a libusb error.
    enum EStep { STEP_DESCRIPTOR, STEP_OPEN, STEP_CLAIM, STEP_RESET, STEP_CLEAR_HALT, STEP_COUNT };
    int StepResult(EStep eStep) const { return m_aiStepResult[eStep]; }
    uint16_t VendorId() const;
    uint16_t ProductId() const;
    int Speed() const { return m_iSpeed; }
    // The record a listing finds when the camera answers as itself.
    void DescribeAs(device_info_t& info) const;

    // Transfers, with libusb's results.
    int CommandOut(const uint8_t* pData, int iLength, int* piTransferred);
    int ResponseIn(uint8_t* pData, int iLength, int* piTransferred);
    int ImageIn(uint8_t* pData, int iLength, int* piTransferred);
    int Control(uint8_t uRequestType, uint8_t uRequest, uint16_t uValue, uint16_t uIndex, uint8_t* pData,
                uint16_t uLength);
    void Reset();  // a USB reset: answers, frames and late answers are dropped

private:
    int StringDescriptor(uint8_t uIndex, uint8_t* pData, uint16_t uLength);

    static CScriptedCamera* s_pCurrent;

    CScript m_script;
    std::unique_ptr<ostxemu::CEmuFaultInjector> m_pFaults;
    std::unique_ptr<ostxemu::CEmuCamera> m_pCamera;
    int m_aiStepResult[STEP_COUNT] = {};
    int m_iSpeed = 0;
    std::deque<std::vector<uint8_t>> m_answers;  // waiting on the response endpoint
    std::vector<std::vector<uint8_t>> m_late;    // come after the next command
    std::vector<uint8_t> m_frameBytes;           // scratch for image reads
};

}  // namespace ostxfuzz
