// Big-endian field writers for the emulated camera's binary records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace emu {

// Writes the low uiWidth bytes of ullValue at uiOffset, most significant first.
inline void PutBE(std::vector<uint8_t>& out, size_t uiOffset, unsigned uiWidth, uint64_t ullValue)
{
    for (unsigned i = 0; i < uiWidth; ++i)
        out[uiOffset + i] = static_cast<uint8_t>(ullValue >> (8 * (uiWidth - 1 - i)));
}

// Copies at most uiWidth bytes of the text; the rest of the field stays zero.
inline void PutText(std::vector<uint8_t>& out, size_t uiOffset, size_t uiWidth, const std::string& s)
{
    memcpy(out.data() + uiOffset, s.data(), s.size() < uiWidth ? s.size() : uiWidth);
}

}  // namespace emu
