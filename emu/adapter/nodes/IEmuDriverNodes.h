// The emulated host adapters as the libc interposer (libostxemu_nodes) sees
// them: device nodes "/dev/kropcie_cam<N>" that exist or not, and requests on
// the descriptors opened on them. The emulator registers its adapters here;
// while none is registered, every call goes to the real libc.
#pragma once

#include <cstdint>

namespace ostxemu {

class IEmuDriverNodes {
public:
    // 0 when node uIndex exists, else an errno value (ENOENT).
    virtual int NodeExists(uint32_t uIndex) = 0;
    // Node uIndex opened as descriptor iFd: 0, or the errno value of a refusal.
    virtual int Open(uint32_t uIndex, int iFd) = 0;
    virtual void Close(int iFd) = 0;
    // The request's result (>= 0), or minus an errno value.
    virtual long Ioctl(int iFd, unsigned long uRequest, void* pArg) = 0;

protected:
    ~IEmuDriverNodes() = default;
};

// Null: calls go to the real libc again. Descriptors opened before stay the
// emulator's until they are closed.
void RegisterDriverNodes(IEmuDriverNodes* pNodes);

}  // namespace ostxemu
