// Buffers of whole planes and frames. They come from the system allocator,
// so a caller may release them with free(), and ask the kernel for 2 MiB
// pages: filling a plane of tens of megabytes then takes a few dozen page
// faults instead of one per 4 KiB page, which otherwise costs more than
// unpacking into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// As malloc (bZeroed false) or calloc (true) of uiBytes.
void* AllocateLarge(size_t uiBytes, bool bZeroed);

// n zeroed values of T, or null when n is 0, too large or not available.
template <class T>
std::unique_ptr<T[]> ZeroedArray(uint64_t n)
{
    if (n == 0 || n > SIZE_MAX / sizeof(T))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}
