// The planes of a raw frame as the algorithm library unpacks them, for tests
// that compare them with what the emulated camera sent.
#pragma once

#include <cstdint>
#include <vector>

namespace ostxtest {

struct SUnpackedFrame {
    int iResult = -1;  // the unpack's result; -1 also for an unknown record or sensor
    std::vector<uint16_t> vecLow, vecHigh;
};

// Parses the frame's record and unpacks both gain planes.
SUnpackedFrame UnpackWithLibrary(std::vector<uint8_t>& vecFrame);

}  // namespace ostxtest
