// Exhausted memory inside the facade and the stacker: every public operation
// reports -1 instead of letting an exception out of the library.

#include "algo/CAlgo.h"
#include "algo/CStacker.h"
#include "tests/merge/MergeTestFrames.h"
#include "tests/support/CScratchDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Atomic because the operators below serve the whole process, and any thread may allocate while
// the test switches the flag.
std::atomic<bool> g_bFailNew{false};
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces every allocation function of the process, the libraries'
// included: while failing, the throwing forms throw and the others give null.
namespace {
void* Allocate(std::size_t n)
{
    // A request for 0 bytes is raised to 1: operator new must return a usable pointer even then,
    // whereas malloc(0) may give null, which AllocateOrThrow would take for exhausted memory.
    // Direct calls to malloc aren't affected by the flag.
    return g_bFailNew.load() ? nullptr : std::malloc(n ? n : 1);
}
void* AllocateOrThrow(std::size_t n)
{
    if (void* p = Allocate(n))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n)
{
    return AllocateOrThrow(n);
}
void* operator new[](std::size_t n)
{
    return AllocateOrThrow(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
// All the delete forms go to free, to match the malloc in Allocate. They ignore the flag, so
// memory can be released while allocations fail, as unwinding after bad_alloc requires.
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
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

// Limits the failure to a scope. The destructor clears the flag even if an exception leaves the
// block, so GoogleTest can allocate again to report it.
struct FailNew {
    FailNew() { g_bFailNew = true; }
    ~FailNew() { g_bFailNew = false; }
};

TEST(AllocFailure, PublicOperationsReturnMinusOne)
{
    CAlgo algo;
    // Takes a pointer to algo, so algo is declared first and outlives it.
    CStacker stacker(&algo);
    STestFrame f = MakeFrame(
        HdrLayout(), [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t y) { return y; });
    ostxtest::CScratchDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("f.rcd"), f.bytes));
    // Paths, frame and structs are all built before the failing scope, as creating them there
    // would throw in the test itself.
    std::wstring raw = dir.WFile("f.rcd"), out = dir.WFile("out.dat");
    gain_type_info_t type{0x01002020, false};
    unpacked_images_t images{};
    images.bLowImageRequest = images.bHighImageRequest = images.bMergedImageRequest = true;
    conv_info_t info{OSTX_IMAGE_FORMAT_FITS, nullptr, nullptr};
    // A plain array on the stack, so storing the results needs no allocation.
    int aiResult[5];
    {
        FailNew failing;  // nothing in here may allocate: results are checked afterwards
        aiResult[0] = algo.MergeImage(f.bytes.data(), f.bytes.size(), &images, nullptr);
        aiResult[1] = algo.MergeFile(raw.data(), &images, nullptr, nullptr, nullptr);
        aiResult[2] = algo.ConvertFile(raw.data(), &info, out.data());
        aiResult[3] = algo.Initialize(type, nullptr);
        aiResult[4] = stacker.Initialize(type, unsigned(f.bytes.size()), 32, 8);
    }
    for (int iResult : aiResult)
        EXPECT_EQ(iResult, -1);
    // The failed calls shared one images struct. Whatever they left in it is released here, and
    // pointers still null are passed along as they are.
    algo.FreeFramePointers(images.pMetaData, images.pLowImage, images.pHighImage, images.pMergedImage);
    // and everything works again afterwards
    unpacked_images_t again{};
    // Starts from a fresh struct on the same CAlgo, to show that the failures left no broken state
    // inside the facade.
    again.bLowImageRequest = true;
    EXPECT_EQ(algo.MergeImage(f.bytes.data(), f.bytes.size(), &again, nullptr), 0);
    algo.FreeFramePointers(again.pMetaData, again.pLowImage, again.pHighImage, again.pMergedImage);
}

}  // namespace
