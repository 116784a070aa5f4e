/*
 * Holds a plane as either one value or an array; the array pointer alone tells which, and CopyTo
 * expands both forms alike.
 */
#include "algo/CReferencePlane.h"
#include "algo/IFrame.h"

#include <algorithm>
#include <cstring>
#include <new>

void CReferencePlane::SetUniform(uint16_t usValue)
{
    m_pValues.reset();
    m_usUniform = usValue;
}

uint16_t* CReferencePlane::Allocate(uint64_t n)
{
    // The old array goes before the size check, so a refused call leaves the plane uniform with
    // its previous m_usUniform.
    m_pValues.reset();
    if (n == 0 || n > IFrame::s_ullMaxPlanePixels)
        return nullptr;
    m_pValues.reset(new (std::nothrow) uint16_t[n]);
    return m_pValues.get();
}

int CReferencePlane::SetFromBuffer(const uint16_t* pValues, uint64_t n)
{
    uint16_t* pOut = Allocate(n);
    if (!pOut || !pValues)
        return -1;
    std::memcpy(pOut, pValues, n * sizeof(uint16_t));
    return 0;
}

void CReferencePlane::CopyTo(uint16_t* pOut, uint64_t n) const
{
    if (m_pValues)
        std::memcpy(pOut, m_pValues.get(), n * sizeof(uint16_t));
    else
        std::fill(pOut, pOut + n, m_usUniform);
}
