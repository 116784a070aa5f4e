// Text report of a record decoded from arbitrary bytes, into narrow and wide texts
// of every size the input picks.
#include "algo/CFrameMetaData.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 2)
        return 0;
    // The first two bytes choose the text size, the rest is the record.
    const unsigned int uiText = (pData[0] << 8 | pData[1]) % 12000;
    auto pMeta = std::make_unique<CFrameMetaData>();
    pMeta->Parse(pData + 2, static_cast<unsigned int>(uiSize - 2));

    std::vector<char> text(uiText + 1, '\x7F');
    const int32_t iLength = pMeta->ToString(text.data(), uiText);
    if (uiText > 0 && (iLength < 0 || strlen(text.data()) != std::min<size_t>(iLength, uiText - 1)))
        __builtin_trap();
    if (text[uiText] != '\x7F')
        __builtin_trap();  // written past the size given

    std::vector<wchar_t> wide(uiText % 512 + 1, L'\x7F');
    pMeta->ToString(wide.data(), static_cast<unsigned int>(wide.size() - 1));
    if (wide.back() != L'\x7F')
        __builtin_trap();
    return 0;
}
