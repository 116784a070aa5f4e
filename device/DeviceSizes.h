// Arithmetic of the frame size computations that the device classes share.
#pragma once

#include <cstdint>
#include <limits>

inline uint64_t CeilDiv(uint64_t uiValue, uint64_t uiDivisor)
{
    return (uiValue + uiDivisor - 1) / uiDivisor;
}

// A byte or pixel count as an operation's result: -1 when it does not fit one.
inline int32_t ToResult(uint64_t uiValue)
{
    return uiValue > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(uiValue);
}
