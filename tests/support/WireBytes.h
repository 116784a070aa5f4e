// Bytes as the camera's command channel carries them: big-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostxtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t Be32(const Bytes& vecBytes, size_t uiOffset = 0)
{
    return uint32_t(vecBytes.at(uiOffset)) << 24 | uint32_t(vecBytes.at(uiOffset + 1)) << 16 |
           uint32_t(vecBytes.at(uiOffset + 2)) << 8 | vecBytes.at(uiOffset + 3);
}

inline Bytes Be32Bytes(uint32_t uiValue)
{
    return {uint8_t(uiValue >> 24), uint8_t(uiValue >> 16), uint8_t(uiValue >> 8), uint8_t(uiValue)};
}

}  // namespace ostxtest
