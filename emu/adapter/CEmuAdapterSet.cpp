#include "emu/adapter/CEmuAdapterSet.h"

#include "emu/usb/CEmuBus.h"

#include <algorithm>
#include <cerrno>

namespace ostxemu {

namespace {

// No exception leaves toward the interposer, which serves plain libc calls.
template <typename Fn, typename R>
R Guarded(R failure, Fn fn)
{
    try {
        return fn();
    } catch (...) {
        // The caller picks the failure value in its own convention: a positive errno for
        // NodeExists and Open, a negative one for Ioctl.
        return failure;
    }
}

// From the moment the emulator is loaded its adapters own the nodes.
[[maybe_unused]] const bool s_bRegistered = (RegisterDriverNodes(&CEmuAdapterSet::Instance()), true);

}  // namespace

CEmuAdapterSet& CEmuAdapterSet::Instance()
{
    // Never destroyed: descriptors of the host may outlive static destruction.
    static CEmuAdapterSet* s_pSet = new CEmuAdapterSet;
    return *s_pSet;
}

int CEmuAdapterSet::Add(const EmuAdapterConfig& config)
{
    std::lock_guard lock(m_mutex);
    if (std::any_of(m_vecAdapters.begin(), m_vecAdapters.end(),
                    [&](const auto& p) { return p->Index() == config.uIndex; })) {
        return -1;
    }
    const int iId = m_iNextId;
    std::unique_ptr<CEmuCamera> pCamera;
    if (config.oCamera) {
        CEmuTraits traits = CEmuTraits::Resolve(*config.oCamera, iId);
        if (traits.pProfile == nullptr || traits.uWidth < 2 || traits.uHeight < 2) {
            return -1;
        }
        pCamera = std::make_unique<CEmuCamera>(std::move(traits), CEmuBus::Instance().Faults(), iId);
    }
    m_vecAdapters.push_back(std::make_shared<CEmuAdapter>(iId, config, std::move(pCamera), CEmuBus::Instance().Faults(),
                                                          CEmuBus::Instance().Traffic()));
    ++m_iNextId;
    return iId;
}

bool CEmuAdapterSet::Remove(int iId)
{
    std::lock_guard lock(m_mutex);
    const auto it =
        std::find_if(m_vecAdapters.begin(), m_vecAdapters.end(), [&](const auto& p) { return p->Id() == iId; });
    if (it == m_vecAdapters.end()) {
        return false;
    }
    // The descriptor map may still hold the adapter, which then lives on until those descriptors
    // are closed.
    m_vecAdapters.erase(it);
    return true;
}

void CEmuAdapterSet::RemoveAll()
{
    std::lock_guard lock(m_mutex);
    m_vecAdapters.clear();
}

std::vector<std::shared_ptr<CEmuAdapter>> CEmuAdapterSet::Adapters() const
{
    std::lock_guard lock(m_mutex);
    return m_vecAdapters;
}

std::shared_ptr<CEmuAdapter> CEmuAdapterSet::Find(int iId) const
{
    std::lock_guard lock(m_mutex);
    const auto it =
        std::find_if(m_vecAdapters.begin(), m_vecAdapters.end(), [&](const auto& p) { return p->Id() == iId; });
    return it == m_vecAdapters.end() ? nullptr : *it;
}

// The first access to a node configures the demo adapters when no test has
// added any.
std::shared_ptr<CEmuAdapter> CEmuAdapterSet::AtIndex(uint32_t uIndex)
{
    // This must run before m_mutex is taken, because Adapters() locks the same non-recursive
    // mutex. If the configuration throws, the once flag stays unset and the next access tries
    // again.
    std::call_once(m_onceEnvironment, [this] {
        if (Adapters().empty()) {
            ConfigureAdaptersFromEnvironment();
        }
    });
    std::lock_guard lock(m_mutex);
    const auto it =
        std::find_if(m_vecAdapters.begin(), m_vecAdapters.end(), [&](const auto& p) { return p->Index() == uIndex; });
    return it == m_vecAdapters.end() ? nullptr : *it;
}

int CEmuAdapterSet::NodeExists(uint32_t uIndex)
{
    return Guarded(EIO, [&] {
        const auto pAdapter = AtIndex(uIndex);
        return pAdapter ? pAdapter->NodeExists() : ENOENT;
    });
}

int CEmuAdapterSet::Open(uint32_t uIndex, int iFd)
{
    return Guarded(ENOMEM, [&] {
        const auto pAdapter = AtIndex(uIndex);
        const int iError = pAdapter ? pAdapter->Open() : ENOENT;
        if (iError == 0) {
            const uint64_t uCycle = pAdapter->PlugCycle();
            std::lock_guard lock(m_mutex);
            m_mapDescriptors[iFd] = {pAdapter, uCycle};
        }
        return iError;
    });
}

void CEmuAdapterSet::Close(int iFd)
{
    Guarded(0, [&] {
        std::shared_ptr<CEmuAdapter> pAdapter;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_mapDescriptors.find(iFd);
            if (it == m_mapDescriptors.end()) {
                return 0;
            }
            pAdapter = std::move(it->second.pAdapter);
            m_mapDescriptors.erase(it);
        }
        pAdapter->Close();
        return 0;
    });
}

// A descriptor of a removed adapter, or one opened before it was unplugged, is dead.
long CEmuAdapterSet::Ioctl(int iFd, unsigned long uRequest, void* pArg)
{
    return Guarded(-long(ENOMEM), [&] {
        Descriptor descriptor;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_mapDescriptors.find(iFd);
            if (it == m_mapDescriptors.end()) {
                return -long(EBADF);
            }
            descriptor = it->second;
            if (std::find(m_vecAdapters.begin(), m_vecAdapters.end(), descriptor.pAdapter) == m_vecAdapters.end()) {
                return -long(ENODEV);
            }
        }
        if (descriptor.pAdapter->PlugCycle() != descriptor.uPlugCycle) {
            return -long(ENODEV);
        }
        return descriptor.pAdapter->Ioctl(uRequest, pArg);
    });
}

}  // namespace ostxemu
