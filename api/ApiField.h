// ApiField: a field of the register map in the form the entry-point steps
// take (the register and the field's bits in place).
#pragma once

#include <cstdint>

#include "device/KROCamRegisters.h"

struct SApiField {
    uint32_t uiReg;
    uint32_t uiMask;
};

constexpr SApiField ApiField(const SRegField& field)
{
    return {field.uiReg, field.Mask()};
}

// A register that is all of its field.
constexpr SApiField ApiWord(uint32_t uiReg)
{
    return {uiReg, 0xFFFFFFFFu};
}
