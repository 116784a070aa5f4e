// The libc calls a program makes on the host adapter's device nodes, served by
// the emulated adapters once they are registered; every other call, and every
// call while none is registered, goes to the real libc.
//
// A program gets these functions ahead of libc's by linking this library
// before libc (a test program, the ostx tool), never by preloading. Opening a
// node gives a real descriptor on /dev/null, so the numbers never collide with
// the process's other descriptors, and close, ioctl and fstat keep working on
// it. The real functions are looked up on first use; a call made while a
// lookup is under way (the dynamic linker may open files itself) goes straight
// to the kernel.
#include "emu/adapter/nodes/IEmuDriverNodes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace ostxemu {

namespace {

constexpr char kNodePrefix[] = "/dev/kropcie_cam";
// Nine digits reach at most 999999999, so the index plus one still fits the 32-bit table entries.
constexpr size_t kMaxIndexDigits = 9;
constexpr int kMaxNodeFds = 4096;
constexpr unsigned kNodeMajor = 240;  // a number of the local/experimental range

// Initialised at compile time, so a registration made by another file's static initialiser is not
// overwritten later.
std::atomic<IEmuDriverNodes*> s_pNodes{nullptr};
// Lets close and ioctl recognise a node with one atomic load, without a lock, on calls for
// unrelated descriptors. The offset of one keeps index 0 distinct from the zero-initialised state.
std::atomic<int32_t> s_aiNodeOfFd[kMaxNodeFds];  // node index + 1; 0: not a node

// The initial-exec model reads the flag at a fixed offset from the thread pointer. It avoids the
// dynamic TLS lookup, which may allocate memory in the middle of an interposed call.
__attribute__((tls_model("initial-exec"))) thread_local bool t_bResolving = false;

// The next definition of a libc function after this library, or null while a
// lookup is under way in this thread.
template <typename Fn>
Fn Real(std::atomic<Fn>& slot, const char* pName)
{
    Fn fn = slot.load(std::memory_order_acquire);
    // A null result tells the caller to use the system call. Without the flag, an open made by
    // dlsym itself would come back here and recurse.
    if (fn != nullptr || t_bResolving)
        return fn;
    t_bResolving = true;
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pName));
    t_bResolving = false;
    // Threads racing here look up the same symbol and store the same pointer, so no lock is
    // needed. A failed lookup stores null and is tried again on the next call.
    slot.store(fn, std::memory_order_release);
    return fn;
}

using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);
using FaccessatFn = int (*)(int, const char*, int, int);

std::atomic<OpenatFn> s_fnOpenat{nullptr};
std::atomic<CloseFn> s_fnClose{nullptr};
std::atomic<IoctlFn> s_fnIoctl{nullptr};
std::atomic<FstatatFn> s_fnFstatat{nullptr};
std::atomic<StatxFn> s_fnStatx{nullptr};
std::atomic<FaccessatFn> s_fnFaccessat{nullptr};

// The mode is passed on every time; the kernel ignores it unless the flags create a file.
int RealOpenat(int iDir, const char* pPath, int iFlags, mode_t uMode)
{
    if (OpenatFn fn = Real(s_fnOpenat, "openat"))
        return fn(iDir, pPath, iFlags, uMode);
    return static_cast<int>(syscall(SYS_openat, iDir, pPath, iFlags, uMode));
}

int RealClose(int iFd)
{
    if (CloseFn fn = Real(s_fnClose, "close"))
        return fn(iFd);
    return static_cast<int>(syscall(SYS_close, iFd));
}

int RealFstatat(int iDir, const char* pPath, struct stat* pStat, int iFlags)
{
    // A libc that exports no such symbol also ends at the system call below, since dlsym then
    // gives null.
    if (FstatatFn fn = Real(s_fnFstatat, "fstatat"))
        return fn(iDir, pPath, pStat, iFlags);
    return static_cast<int>(syscall(SYS_newfstatat, iDir, pPath, pStat, iFlags));
}

// The index of a node path: the prefix and decimal digits, nothing else.
// Relative paths are never nodes.
long NodeIndex(int iDir, const char* pPath)
{
    // With nothing registered no path counts as a node, so the calls reach the real libc. The
    // match is by text alone: another spelling of the same path, such as one with a doubled slash,
    // is not recognised.
    if (pPath == nullptr || s_pNodes.load(std::memory_order_acquire) == nullptr ||
        (pPath[0] != '/' && iDir != AT_FDCWD) || std::strncmp(pPath, kNodePrefix, sizeof kNodePrefix - 1) != 0)
        return -1;
    const char* pDigits = pPath + sizeof kNodePrefix - 1;
    const size_t uDigits = std::strspn(pDigits, "0123456789");
    // The name must end after the digits: "/dev/kropcie_cam12" gives 12, while a bare prefix or
    // "/dev/kropcie_cam1x" gives -1. Leading zeros are accepted, so "007" is index 7.
    if (uDigits == 0 || uDigits > kMaxIndexDigits || pDigits[uDigits] != '\0')
        return -1;
    long lIndex = 0;
    for (size_t i = 0; i < uDigits; ++i)
        lIndex = lIndex * 10 + (pDigits[i] - '0');
    return lIndex;
}

// Returns the table entry, index plus one, and 0 for numbers outside the table, negative ones
// included.
int NodeOfFd(int iFd)
{
    return iFd >= 0 && iFd < kMaxNodeFds ? s_aiNodeOfFd[iFd].load(std::memory_order_acquire) : 0;
}

int Fail(int iErrno)
{
    errno = iErrno;
    return -1;
}

int OpenNode(long lIndex, int iFlags)
{
    IEmuDriverNodes* pNodes = s_pNodes.load(std::memory_order_acquire);
    // The descriptor comes first because the adapter set files the open under its number. Only the
    // close-on-exec flag is taken from the caller; the access mode is always read and write.
    const int iFd = RealOpenat(AT_FDCWD, "/dev/null", O_RDWR | (iFlags & O_CLOEXEC), 0);
    if (iFd < 0 || pNodes == nullptr)
        return iFd;
    // A number beyond the table could not be recognised by close and ioctl later, so the open
    // fails as if descriptors had run out.
    if (iFd >= kMaxNodeFds) {
        RealClose(iFd);
        return Fail(EMFILE);
    }
    const int iError = pNodes->Open(static_cast<uint32_t>(lIndex), iFd);
    if (iError != 0) {
        // Closed before errno is set, because the close may change errno itself.
        RealClose(iFd);
        return Fail(iError);
    }
    // Marked only after the adapter accepted the open, so close and ioctl never treat a refused
    // descriptor as a node.
    s_aiNodeOfFd[iFd].store(static_cast<int32_t>(lIndex) + 1, std::memory_order_release);
    return iFd;
}

int Openat(int iDir, const char* pPath, int iFlags, mode_t uMode)
{
    const long lIndex = NodeIndex(iDir, pPath);
    return lIndex >= 0 ? OpenNode(lIndex, iFlags) : RealOpenat(iDir, pPath, iFlags, uMode);
}

mode_t ModeArgument(int iFlags, va_list args)
{
    // The variable argument may only be read when the caller passed one. O_TMPFILE shares a bit
    // with O_DIRECTORY, so all its bits are compared; a plain directory open would otherwise seem
    // to carry a mode.
    const bool bHasMode = (iFlags & O_CREAT) != 0 || (iFlags & O_TMPFILE) == O_TMPFILE;
    return bHasMode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// A node is a character device that only the emulated adapter serves.
int StatNode(long lIndex, struct stat* pStat)
{
    IEmuDriverNodes* pNodes = s_pNodes.load(std::memory_order_acquire);
    // NodeExists gives 0 or an errno value, and the errno of a missing node goes to the caller.
    const int iError = pNodes != nullptr ? pNodes->NodeExists(static_cast<uint32_t>(lIndex)) : ENOENT;
    if (iError != 0)
        return Fail(iError);
    // Faccessat passes null, as it only needs to know whether the node exists.
    if (pStat != nullptr) {
        std::memset(pStat, 0, sizeof *pStat);
        pStat->st_mode = S_IFCHR | 0660;
        // The node index becomes the minor number, so node 3 shows as device 240:3. Fields not set
        // here, such as times and size, stay zero.
        pStat->st_rdev = makedev(kNodeMajor, static_cast<unsigned>(lIndex));
        pStat->st_nlink = 1;
        pStat->st_blksize = 4096;
    }
    return 0;
}

int Fstatat(int iDir, const char* pPath, struct stat* pStat, int iFlags)
{
    const long lIndex = NodeIndex(iDir, pPath);
    return lIndex >= 0 ? StatNode(lIndex, pStat) : RealFstatat(iDir, pPath, pStat, iFlags);
}

int Faccessat(int iDir, const char* pPath, int iMode, int iFlags)
{
    const long lIndex = NodeIndex(iDir, pPath);
    // The requested mode is not examined for a node: one that exists grants any access.
    if (lIndex >= 0)
        return StatNode(lIndex, nullptr);
    if (FaccessatFn fn = Real(s_fnFaccessat, "faccessat"))
        return fn(iDir, pPath, iMode, iFlags);
    // The faccessat2 system call is used because the older one takes no flags.
    return static_cast<int>(syscall(SYS_faccessat2, iDir, pPath, iMode, iFlags));
}

}  // namespace

// Only the pointer is kept, without ownership, so the object must outlive every later node call.
// The release store pairs with the acquire loads, so a thread that sees the pointer also sees the
// finished object.
void RegisterDriverNodes(IEmuDriverNodes* pNodes)
{
    s_pNodes.store(pNodes, std::memory_order_release);
}

}  // namespace ostxemu

using namespace ostxemu;

// glibc's stat entry points of older builds, no longer declared by its headers.
extern "C" {
int __xstat(int, const char*, struct stat*);
int __xstat64(int, const char*, struct stat64*);
int __lxstat(int, const char*, struct stat*);
int __lxstat64(int, const char*, struct stat64*);
int __fxstatat(int, int, const char*, struct stat*, int);
int __fxstatat64(int, int, const char*, struct stat64*, int);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
}

// On this platform struct stat64 and struct stat are one layout.
static_assert(sizeof(struct stat64) == sizeof(struct stat));

extern "C" {

// C linkage gives these functions the names a program's libc calls bind to. Variable arguments
// cannot be forwarded as such, so each variadic entry point extracts the mode itself and then
// joins the others in Openat.
int open(const char* pPath, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const mode_t uMode = ModeArgument(iFlags, args);
    va_end(args);
    return Openat(AT_FDCWD, pPath, iFlags, uMode);
}

int open64(const char* pPath, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const mode_t uMode = ModeArgument(iFlags, args);
    va_end(args);
    return Openat(AT_FDCWD, pPath, iFlags, uMode);
}

int openat(int iDir, const char* pPath, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const mode_t uMode = ModeArgument(iFlags, args);
    va_end(args);
    return Openat(iDir, pPath, iFlags, uMode);
}

int openat64(int iDir, const char* pPath, int iFlags, ...)
{
    va_list args;
    va_start(args, iFlags);
    const mode_t uMode = ModeArgument(iFlags, args);
    va_end(args);
    return Openat(iDir, pPath, iFlags, uMode);
}

// Programs built with glibc's fortified headers may call these checked variants when open is given
// no mode, hence the 0. Without them such an open would miss the nodes.
int __open_2(const char* pPath, int iFlags)
{
    return Openat(AT_FDCWD, pPath, iFlags, 0);
}

int __open64_2(const char* pPath, int iFlags)
{
    return Openat(AT_FDCWD, pPath, iFlags, 0);
}

int __openat_2(int iDir, const char* pPath, int iFlags)
{
    return Openat(iDir, pPath, iFlags, 0);
}

int __openat64_2(int iDir, const char* pPath, int iFlags)
{
    return Openat(iDir, pPath, iFlags, 0);
}

int close(int iFd)
{
    // The plain load checks the range and skips ordinary descriptors cheaply. The exchange then
    // lets only one of two concurrent closers notify the adapter. Both must precede the real
    // close, after which the kernel may hand the same number to another thread's open.
    if (NodeOfFd(iFd) != 0 && s_aiNodeOfFd[iFd].exchange(0) != 0)
        if (IEmuDriverNodes* pNodes = s_pNodes.load(std::memory_order_acquire))
            pNodes->Close(iFd);
    return RealClose(iFd);
}

int ioctl(int iFd, unsigned long uRequest, ...) noexcept
{
    va_list args;
    va_start(args, uRequest);
    void* pArg = va_arg(args, void*);
    va_end(args);
    if (NodeOfFd(iFd) != 0) {
        IEmuDriverNodes* pNodes = s_pNodes.load(std::memory_order_acquire);
        // The adapters answer in the kernel's convention, a negative errno on failure, which is
        // turned into -1 and errno below. Results of zero or more are returned as they are.
        const long lResult = pNodes != nullptr ? pNodes->Ioctl(iFd, uRequest, pArg) : -ENODEV;
        return lResult < 0 ? Fail(static_cast<int>(-lResult)) : static_cast<int>(lResult);
    }
    if (IoctlFn fn = Real(s_fnIoctl, "ioctl"))
        return fn(iFd, uRequest, pArg);
    return static_cast<int>(syscall(SYS_ioctl, iFd, uRequest, pArg));
}

int stat(const char* pPath, struct stat* pStat) noexcept
{
    return Fstatat(AT_FDCWD, pPath, pStat, 0);
}

int stat64(const char* pPath, struct stat64* pStat) noexcept
{
    // The cast relies on the two structures sharing one layout; the assertion above checks their
    // size.
    return Fstatat(AT_FDCWD, pPath, reinterpret_cast<struct stat*>(pStat), 0);
}

int lstat(const char* pPath, struct stat* pStat) noexcept
{
    // Not following links only matters for real files; a node gives the same answer as stat.
    return Fstatat(AT_FDCWD, pPath, pStat, AT_SYMLINK_NOFOLLOW);
}

int lstat64(const char* pPath, struct stat64* pStat) noexcept
{
    return Fstatat(AT_FDCWD, pPath, reinterpret_cast<struct stat*>(pStat), AT_SYMLINK_NOFOLLOW);
}

int fstatat(int iDir, const char* pPath, struct stat* pStat, int iFlags) noexcept
{
    return Fstatat(iDir, pPath, pStat, iFlags);
}

int fstatat64(int iDir, const char* pPath, struct stat64* pStat, int iFlags) noexcept
{
    return Fstatat(iDir, pPath, reinterpret_cast<struct stat*>(pStat), iFlags);
}

// The unnamed first argument is the structure version that older glibc headers passed in; it has
// no influence here.
int __xstat(int, const char* pPath, struct stat* pStat)
{
    return Fstatat(AT_FDCWD, pPath, pStat, 0);
}

int __xstat64(int, const char* pPath, struct stat64* pStat)
{
    return Fstatat(AT_FDCWD, pPath, reinterpret_cast<struct stat*>(pStat), 0);
}

int __lxstat(int, const char* pPath, struct stat* pStat)
{
    return Fstatat(AT_FDCWD, pPath, pStat, AT_SYMLINK_NOFOLLOW);
}

int __lxstat64(int, const char* pPath, struct stat64* pStat)
{
    return Fstatat(AT_FDCWD, pPath, reinterpret_cast<struct stat*>(pStat), AT_SYMLINK_NOFOLLOW);
}

int __fxstatat(int, int iDir, const char* pPath, struct stat* pStat, int iFlags)
{
    return Fstatat(iDir, pPath, pStat, iFlags);
}

int __fxstatat64(int, int iDir, const char* pPath, struct stat64* pStat, int iFlags)
{
    return Fstatat(iDir, pPath, reinterpret_cast<struct stat*>(pStat), iFlags);
}

int statx(int iDir, const char* pPath, int iFlags, unsigned int uMask, struct statx* pStatx) noexcept
{
    const long lIndex = NodeIndex(iDir, pPath);
    if (lIndex >= 0) {
        struct stat st;
        // Going through StatNode keeps the answers of stat and statx for a node in agreement.
        if (StatNode(lIndex, &st) != 0)
            return -1;
        std::memset(pStatx, 0, sizeof *pStatx);
        // The mask names the fields that are valid, whatever the caller asked for in uMask; fields
        // left at zero are not claimed.
        pStatx->stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK;
        pStatx->stx_mode = static_cast<uint16_t>(st.st_mode);
        pStatx->stx_nlink = 1;
        pStatx->stx_blksize = 4096;
        pStatx->stx_rdev_major = major(st.st_rdev);
        pStatx->stx_rdev_minor = minor(st.st_rdev);
        return 0;
    }
    if (StatxFn fn = Real(s_fnStatx, "statx"))
        return fn(iDir, pPath, iFlags, uMask, pStatx);
    return static_cast<int>(syscall(SYS_statx, iDir, pPath, iFlags, uMask, pStatx));
}

// Shares Faccessat with the function below, so both agree on whether a node exists.
int access(const char* pPath, int iMode) noexcept
{
    return Faccessat(AT_FDCWD, pPath, iMode, 0);
}

int faccessat(int iDir, const char* pPath, int iMode, int iFlags) noexcept
{
    return Faccessat(iDir, pPath, iMode, iFlags);
}

}  // extern "C"
