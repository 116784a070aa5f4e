#include "algo/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {
constexpr uintptr_t s_uiHugePage = uintptr_t(2) << 20;
}  // namespace

void* AllocateLarge(size_t uiBytes, bool bZeroed)
{
    void* p = bZeroed ? std::calloc(1, uiBytes) : std::malloc(uiBytes);
    // Only whole 2 MiB pages inside the buffer can be backed so; the advice
    // is a hint, and a kernel without such pages ignores it.
    const uintptr_t uiFirst = (reinterpret_cast<uintptr_t>(p) + s_uiHugePage - 1) & ~(s_uiHugePage - 1);
    const uintptr_t uiEnd = (reinterpret_cast<uintptr_t>(p) + uiBytes) & ~(s_uiHugePage - 1);
    if (p && uiEnd > uiFirst)
        madvise(reinterpret_cast<void*>(uiFirst), uiEnd - uiFirst, MADV_HUGEPAGE);
    return p;
}
