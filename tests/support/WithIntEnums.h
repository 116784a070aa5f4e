// A C caller may pass any number for an enumeration, which C++ cannot hold:
// tests make such calls through the entry point's C form, with int32_t in the
// place of each enumeration.
#pragma once

#include <cstdint>
#include <type_traits>

namespace ostxtest {

template <class TResult, class... TArgs>
auto WithIntEnums(TResult (*pEntryPoint)(TArgs...))
{
    return reinterpret_cast<TResult (*)(std::conditional_t<std::is_enum_v<TArgs>, int32_t, TArgs>...)>(pEntryPoint);
}

}  // namespace ostxtest
