// ApiField: a field of the register map as the entry-point steps take it:
// the field itself, and its bits in place for the steps that mask with them.
#pragma once

#include <cstdint>

#include "device/KROCamRegisters.h"

struct SApiField : SRegField {
    uint32_t uiMask;
};

constexpr SApiField ApiField(const SRegField& field)
{
    return {field, field.Mask()};
}

// A register that is all of its field.
constexpr SApiField ApiWord(uint32_t uiReg)
{
    return ApiField({uiReg, 0, 32});
}
