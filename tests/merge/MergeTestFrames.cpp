#include "tests/merge/MergeTestFrames.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

STempDir::STempDir()
{
    char tmpl[] = "/tmp/ostx_merge_XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

STempDir::~STempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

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
