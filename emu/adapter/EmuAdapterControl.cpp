/*
 * Gives tests and tools free functions over the process-wide adapter set. Calls that change or
 * list the set go straight to it, while calls about one adapter look it up by id through OnAdapter
 * and run a small function on it. An unknown id is no error here: it yields a fallback such as
 * false, an empty optional or an empty vector.
 */
#include "emu/adapter/EmuAdapterControl.h"

#include "emu/adapter/CEmuAdapterSet.h"

namespace ostxemu {

namespace {

CEmuAdapterSet& Adapters()
{
    return CEmuAdapterSet::Instance();
}

// Runs fn on adapter iId; fallback when there is none.
template <typename Fn, typename R>
R OnAdapter(int iId, R fallback, Fn fn)
{
    // The local shared pointer keeps the adapter alive while fn runs, even if another thread
    // removes it. The set's lock is already released by then.
    const std::shared_ptr<CEmuAdapter> pAdapter = Adapters().Find(iId);
    return pAdapter ? fn(*pAdapter) : fallback;
}

}  // namespace

int AddAdapter(const EmuAdapterConfig& config)
{
    return Adapters().Add(config);
}

// False means no adapter had this id, as on a second removal.
bool RemoveAdapter(int iId)
{
    return Adapters().Remove(iId);
}

void RemoveAllAdapters()
{
    Adapters().RemoveAll();
}

std::vector<EmuAdapterInfo> ListAdapters()
{
    std::vector<EmuAdapterInfo> vec;
    // Walks a copy of the list in the order of addition, so adapters added or removed meanwhile do
    // not disturb the loop.
    for (const auto& pAdapter : Adapters().Adapters()) {
        vec.push_back(pAdapter->Info());
    }
    return vec;
}

std::optional<EmuAdapterInfo> GetAdapterInfo(int iId)
{
    // The value is wrapped in an optional inside the function so that both outcomes of OnAdapter
    // have the fallback's type.
    return OnAdapter(iId, std::optional<EmuAdapterInfo>(), [](CEmuAdapter& a) { return std::optional(a.Info()); });
}

std::optional<EmuAdapterCounters> GetAdapterCounters(int iId)
{
    return OnAdapter(iId, std::optional<EmuAdapterCounters>(),
                     [](CEmuAdapter& a) { return std::optional(a.Counters()); });
}

bool SetAdapterCameraPowered(int iId, bool bPowered)
{
    return OnAdapter(iId, false, [&](CEmuAdapter& a) {
        a.SetCameraPowered(bPowered);
        // True says that the adapter exists, not that its power state changed.
        return true;
    });
}

std::optional<uint32_t> ReadAdapterRegister(int iId, uint32_t uSpace, uint32_t uOffset)
{
    return OnAdapter(iId, std::optional<uint32_t>(), [&](CEmuAdapter& a) { return a.PeekRegister(uSpace, uOffset); });
}

bool WriteAdapterRegister(int iId, uint32_t uSpace, uint32_t uOffset, uint32_t uValue)
{
    return OnAdapter(iId, false, [&](CEmuAdapter& a) { return a.PokeRegister(uSpace, uOffset, uValue); });
}

std::vector<EmuRegisterWrite> GetAdapterRegisterWrites(int iId)
{
    // An empty result can mean no recorded writes or no such adapter.
    return OnAdapter(iId, std::vector<EmuRegisterWrite>(), [](CEmuAdapter& a) { return a.RegisterWrites(); });
}

void ClearAdapterRegisterWrites(int iId)
{
    // OnAdapter needs a value to return, so a bool is produced and discarded.
    OnAdapter(iId, false, [](CEmuAdapter& a) {
        a.ClearRegisterWrites();
        return true;
    });
}

std::vector<uint8_t> ReadAdapterFlash(int iId, uint32_t uDevice, uint32_t uAddress, uint32_t uLength)
{
    return OnAdapter(iId, std::vector<uint8_t>(),
                     [&](CEmuAdapter& a) { return a.ReadFlash(uDevice, uAddress, uLength); });
}

bool WriteAdapterFlash(int iId, uint32_t uDevice, uint32_t uAddress, const std::vector<uint8_t>& vecData)
{
    return OnAdapter(iId, false, [&](CEmuAdapter& a) { return a.WriteFlash(uDevice, uAddress, vecData); });
}

std::vector<uint32_t> ReadAdapterReferenceMemory(int iId, uint32_t uAddress, uint32_t uWords)
{
    return OnAdapter(iId, std::vector<uint32_t>(), [&](CEmuAdapter& a) { return a.ReferenceMemory(uAddress, uWords); });
}

}  // namespace ostxemu
