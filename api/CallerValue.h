// What a C caller passed or stored, read without taking it for a valid value
// of its C++ type: an enumeration may hold any number, a flag any byte.
#pragma once

#include <cstdint>
#include <cstring>

template <class TEnum>
int32_t RawValue(const TEnum& value)
{
    static_assert(sizeof(TEnum) == sizeof(int32_t));
    int32_t iValue = 0;
    std::memcpy(&iValue, &value, sizeof iValue);
    return iValue;
}

inline bool CallerFlag(const bool* pFlag)
{
    unsigned char ucByte = 0;
    std::memcpy(&ucByte, pFlag, 1);
    return ucByte != 0;
}
