#pragma once

#include <cstdint>
#include <memory>

// One fixed-point reference frame of the reference-frame merge: 16-bit
// patterns (two's complement for additive frames). A frame whose pixels all
// hold one value is kept as that value alone, so identity frames of any size
// cost no memory until someone asks for them as an array.
class CReferencePlane {
public:
    CReferencePlane() = default;
    virtual ~CReferencePlane() = default;

    CReferencePlane(const CReferencePlane&) = delete;
    CReferencePlane& operator=(const CReferencePlane&) = delete;

    void SetUniform(uint16_t usValue);
    // Copies n patterns; -1 when the storage cannot be allocated.
    int SetFromBuffer(const uint16_t* pValues, uint64_t n);
    // Storage for n patterns to be filled by the caller (nullptr on failure
    // or above IFrame::s_ullMaxPlanePixels).
    uint16_t* Allocate(uint64_t n);

    bool IsUniform() const { return !m_pValues; }
    uint16_t GetUniform() const { return m_usUniform; }
    const uint16_t* GetValues() const { return m_pValues.get(); }

    // Writes n patterns into pOut (an array of at least n entries).
    void CopyTo(uint16_t* pOut, uint64_t n) const;

private:
    uint16_t m_usUniform = 0;
    std::unique_ptr<uint16_t[]> m_pValues;
};
