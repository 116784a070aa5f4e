#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// DSNU and PRNU reference files as a camera calibration produces them: a
// frame metadata record whose frame dimensions give the frame size, then the
// low-gain frame and the high-gain frame, each width x height 16-bit values,
// little-endian, row by row. A DSNU file holds signed additive values, a PRNU
// file unsigned multiplicative ones, both in fixed point.
namespace ostx_synth {

struct ReferenceFile {
    std::vector<uint8_t> record;  // encoded metadata record (its frame size must match the planes)
    std::vector<uint16_t> low;    // 16-bit patterns
    std::vector<uint16_t> high;
};

// A version 3 record of a width x height frame without reference pixels,
// as a calibration run writes in front of its reference frames.
std::vector<uint8_t> ReferenceRecord(uint32_t width, uint32_t height);
// A complete reference file of the given planes (each width x height).
ReferenceFile MakeReferenceFile(uint32_t width, uint32_t height, std::vector<uint16_t> low, std::vector<uint16_t> high);

// Bytes of the file: record, then low, then high plane (little-endian).
std::vector<uint8_t> EncodeReferenceFile(const ReferenceFile& file);
// Writes the file; false when it cannot be written completely.
bool WriteReferenceFile(const std::string& path, const ReferenceFile& file);

// Fixed-point patterns as the reference frames hold them: a signed additive
// value with fractional bits (two's complement) or an unsigned multiplicative
// one; the fraction is truncated.
uint16_t FixedPoint(double value, unsigned fractionalBits);

}  // namespace ostx_synth
