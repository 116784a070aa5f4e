/*
 * Builds calibration reference files as bytes: an encoded metadata record, then the low and the
 * high plane. The record carries the frame size, so the caller has to pass planes of that same
 * width and height. WriteReferenceFile encodes the whole file in memory before it opens the
 * target.
 */
#include "emu/frames/ReferenceFileWriter.h"

#include "emu/frames/CMetaRecordEncoder.h"

#include <cmath>
#include <cstdio>

namespace ostx_synth {

namespace {

void AppendLE(std::vector<uint8_t>& out, const std::vector<uint16_t>& plane)
{
    for (uint16_t v : plane) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
}

}  // namespace

std::vector<uint8_t> ReferenceRecord(uint32_t width, uint32_t height)
{
    CMetaRecordEncoder meta;
    meta.m_uiHorizontalPixels = width;
    meta.m_uiVerticalPixels = height;
    meta.m_uiImageStartRow = 0;
    meta.m_uiImageStartColumn = 0;
    meta.m_uiImageStopRow = height - 1;
    meta.m_uiImageStopColumn = width - 1;
    meta.m_uiSensorPixelBitDepth = meta.m_uiDataPixelBitDepth = 16;
    return meta.Encode();
}

ReferenceFile MakeReferenceFile(uint32_t width, uint32_t height, std::vector<uint16_t> low, std::vector<uint16_t> high)
{
    return ReferenceFile{ReferenceRecord(width, height), std::move(low), std::move(high)};
}

std::vector<uint8_t> EncodeReferenceFile(const ReferenceFile& file)
{
    std::vector<uint8_t> out(file.record);
    out.reserve(out.size() + 2 * (file.low.size() + file.high.size()));
    AppendLE(out, file.low);
    AppendLE(out, file.high);
    return out;
}

bool WriteReferenceFile(const std::string& path, const ReferenceFile& file)
{
    const std::vector<uint8_t> bytes = EncodeReferenceFile(file);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failed close counts as a failure because
    // buffered bytes may be written only then.
    return std::fclose(f) == 0 && ok;
}

// Truncates the magnitude before applying the sign, so fractions are cut towards zero: -1.5 with 4
// fractional bits gives 24, stored as 0x10000 - 24 = 0xFFE8.
uint16_t FixedPoint(double value, unsigned fractionalBits)
{
    const double scaled = std::trunc(std::fabs(value) * std::ldexp(1.0, int(fractionalBits)));
    // Larger magnitudes wrap modulo 65536, which also keeps the conversion to an integer in range.
    const uint32_t magnitude = uint32_t(std::fmod(scaled, 65536.0));
    return uint16_t(value < 0 ? (0x10000u - magnitude) & 0xFFFFu : magnitude);
}

}  // namespace ostx_synth
