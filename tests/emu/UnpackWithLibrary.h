// The planes of a raw frame as the algorithm library unpacks them, for the
// emulator's tests that compare them with what the camera says it sent.
#pragma once

#include <cstdint>
#include <vector>

namespace ostxtest {

struct Unpacked {
    int iResult = -1;
    std::vector<uint16_t> vecLow, vecHigh;
};

Unpacked UnpackWithLibrary(std::vector<uint8_t>& vecFrame);

}  // namespace ostxtest
