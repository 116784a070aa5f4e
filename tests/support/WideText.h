// Wide-character fields of the public records, for tests that speak ASCII.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>

namespace ostxtest {

inline std::string Narrow(const wchar_t* pText)
{
    std::string strOut;
    for (; *pText; ++pText)
        strOut += static_cast<char>(*pText);
    return strOut;
}

// Clears the field of uiChars characters and writes the text into it, cut so
// that the field stays terminated.
inline void SetWide(wchar_t* pField, size_t uiChars, const std::string& strText)
{
    std::wmemset(pField, 0, uiChars);
    for (size_t i = 0; i < strText.size() && i + 1 < uiChars; ++i)
        pField[i] = static_cast<unsigned char>(strText[i]);
}

}  // namespace ostxtest
