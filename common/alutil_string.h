// String helpers of the algorithm library's utility namespace.
#pragma once

#include <string>

namespace ALUTIL {
// Multibyte form of the text in the current encoding.
std::string wideToMb(const std::wstring& sText);
// The four bytes of v, most significant first, joined by "." ("1.0.1.1").
std::wstring getVersionStrW(int iVersion);
}  // namespace ALUTIL
