/*
 * Routes the process's operator new and delete through malloc and free, with one atomic flag that
 * an AllocFailure object sets for its lifetime. While it is set, the throwing forms throw
 * std::bad_alloc and the nothrow forms return null; the delete forms ignore it, so memory can
 * still be freed.
 */
#include "tests/api/AllocFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> s_bFail{false};

void* Allocate(std::size_t uiSize)
{
    if (s_bFail.load())
        throw std::bad_alloc();
    // malloc(0) may return null, which would pass for a failure, so a request for 0 bytes asks for
    // 1.
    if (void* p = std::malloc(uiSize == 0 ? 1 : uiSize))
        return p;
    throw std::bad_alloc();
}
}  // namespace

namespace ostxtest {
AllocFailure::AllocFailure()
{
    s_bFail = true;
}
AllocFailure::~AllocFailure()
{
    s_bFail = false;
}
}  // namespace ostxtest

void* operator new(std::size_t uiSize)
{
    return Allocate(uiSize);
}
void* operator new[](std::size_t uiSize)
{
    return Allocate(uiSize);
}
// The nothrow forms too: left to the runtime, they would allocate with another
// allocator than the delete above frees with.
void* operator new(std::size_t uiSize, const std::nothrow_t&) noexcept
{
    return s_bFail.load() ? nullptr : std::malloc(uiSize == 0 ? 1 : uiSize);
}
void* operator new[](std::size_t uiSize, const std::nothrow_t& tag) noexcept
{
    return operator new(uiSize, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
