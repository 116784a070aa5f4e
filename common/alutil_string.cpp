/*
 * Converts wide text to multibyte text and formats version numbers.
 */
#include "common/alutil_string.h"

#include <cwchar>

#include "common/util.h"

namespace ALUTIL {

std::string wideToMb(const std::wstring& sText)
{
    std::string sOut;
    utilW2S(sText, sOut);
    return sOut;
}

std::wstring getVersionStrW(int iVersion)
{
    const uint32_t v = static_cast<uint32_t>(iVersion);
    wchar_t cText[20];
    swprintf(cText, sizeof cText / sizeof cText[0], L"%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu,
             v & 0xFFu);
    return cText;
}

}  // namespace ALUTIL
