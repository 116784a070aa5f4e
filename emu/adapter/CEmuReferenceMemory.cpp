#include "emu/adapter/CEmuReferenceMemory.h"

#include <algorithm>

namespace ostxemu {

void CEmuReferenceMemory::WritePage(Page& page, size_t uOffset, const uint32_t* pWords, size_t uCount)
{
    const bool bWhole = uOffset == 0 && uCount == PAGE_WORDS;
    if (bWhole && std::all_of(pWords, pWords + uCount, [&](uint32_t u) { return u == pWords[0]; })) {
        page.uUniform = pWords[0];
        page.vecWords.clear();
        page.vecWords.shrink_to_fit();
        return;
    }
    if (page.vecWords.empty()) {
        page.vecWords.assign(PAGE_WORDS, page.uUniform);
    }
    std::copy(pWords, pWords + uCount, page.vecWords.begin() + ptrdiff_t(uOffset));
}

void CEmuReferenceMemory::Write(size_t uStart, const uint32_t* pWords, size_t uCount)
{
    const size_t uEnd = uStart + uCount;
    if (m_vecPages.size() < (uEnd + PAGE_WORDS - 1) / PAGE_WORDS) {
        m_vecPages.resize((uEnd + PAGE_WORDS - 1) / PAGE_WORDS);
    }
    for (size_t uPos = uStart; uPos < uEnd;) {
        const size_t uOffset = uPos % PAGE_WORDS;
        const size_t uCopy = std::min(PAGE_WORDS - uOffset, uEnd - uPos);
        WritePage(m_vecPages[uPos / PAGE_WORDS], uOffset, pWords + (uPos - uStart), uCopy);
        uPos += uCopy;
    }
    m_uSize = std::max(m_uSize, uEnd);
}

uint32_t CEmuReferenceMemory::Word(size_t uIndex) const
{
    if (uIndex >= m_uSize) {
        return 0;
    }
    const Page& page = m_vecPages[uIndex / PAGE_WORDS];
    return page.vecWords.empty() ? page.uUniform : page.vecWords[uIndex % PAGE_WORDS];
}

std::vector<uint32_t> CEmuReferenceMemory::Read(size_t uStart, size_t uCount) const
{
    std::vector<uint32_t> vec(uCount, 0);
    for (size_t i = 0; i < uCount; ++i) {
        vec[i] = Word(uStart + i);
    }
    return vec;
}

}  // namespace ostxemu
