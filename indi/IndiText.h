// Camera texts (wide characters) as INDI texts: INDI's XML carries them, so
// anything but printable ASCII becomes '?', whatever the locale.
#pragma once

#include <cwchar>
#include <string>

inline std::string IndiText(const wchar_t* pText, size_t uiChars)
{
    std::string strOut;
    for (size_t i = 0; i < uiChars && pText[i] != L'\0'; ++i)
        strOut += pText[i] >= 0x20 && pText[i] < 0x7F ? static_cast<char>(pText[i]) : '?';
    return strOut;
}

template <size_t N>
std::string IndiText(const wchar_t (&text)[N])
{
    return IndiText(text, N);
}
