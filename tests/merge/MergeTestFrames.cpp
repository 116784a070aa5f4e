/*
 * Writes and reads whole files as raw bytes for the tests; a failed open shows as false when
 * writing and as an empty vector when reading.
 */
#include "tests/merge/MergeTestFrames.h"

#include <fstream>
#include <iterator>

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
