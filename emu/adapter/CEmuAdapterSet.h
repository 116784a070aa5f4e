// The process-wide set of emulated host adapters, by node index, and the
// descriptors opened on their nodes. It serves the libc interposer from the
// moment the emulator is loaded.
#pragma once

#include "emu/adapter/CEmuAdapter.h"
#include "emu/adapter/nodes/IEmuDriverNodes.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ostxemu {

class CEmuAdapterSet : public IEmuDriverNodes {
public:
    static CEmuAdapterSet& Instance();

    int Add(const EmuAdapterConfig& config);
    bool Remove(int iId);
    void RemoveAll();
    std::vector<std::shared_ptr<CEmuAdapter>> Adapters() const;
    std::shared_ptr<CEmuAdapter> Find(int iId) const;

    // ---- IEmuDriverNodes ----
    int NodeExists(uint32_t uIndex) override;
    int Open(uint32_t uIndex, int iFd) override;
    void Close(int iFd) override;
    long Ioctl(int iFd, unsigned long uRequest, void* pArg) override;

private:
    CEmuAdapterSet() = default;
    std::shared_ptr<CEmuAdapter> AtIndex(uint32_t uIndex);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CEmuAdapter>> m_vecAdapters;
    struct Descriptor {
        std::shared_ptr<CEmuAdapter> pAdapter;
        uint64_t uPlugCycle = 0;  // of the adapter when it was opened
    };
    std::map<int, Descriptor> m_mapDescriptors;
    int m_iNextId = EMU_ADAPTER_ID_BASE;
    std::once_flag m_onceEnvironment;
};

}  // namespace ostxemu
