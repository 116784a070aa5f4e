// Text conversions of the ostx tool between the locale's multibyte text and
// wide characters.
#pragma once

#include <cwchar>
#include <string>

// False when strText is not valid text in the current locale.
inline bool Widen(const std::string& strText, std::wstring& strWide)
{
    std::mbstate_t state{};
    const char* pSource = strText.c_str();
    const size_t uiLen = mbsrtowcs(nullptr, &pSource, 0, &state);
    if (uiLen == static_cast<size_t>(-1))
        return false;
    strWide.assign(uiLen, L'\0');
    pSource = strText.c_str();
    state = std::mbstate_t{};
    mbsrtowcs(strWide.data(), &pSource, uiLen, &state);
    return true;
}
