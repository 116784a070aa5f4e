// Reference memory of the hardware merge, in words. It is held in pages: a
// page whose words are all one value keeps only that value, so the identity
// frames loaded at every open of a large sensor cost no memory traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostxemu {

class CEmuReferenceMemory {
public:
    static constexpr size_t PAGE_WORDS = size_t(1) << 16;

    // Words written from uStart on; words never written read as 0.
    void Write(size_t uStart, const uint32_t* pWords, size_t uCount);
    size_t Size() const { return m_uSize; }
    uint32_t Word(size_t uIndex) const;
    std::vector<uint32_t> Read(size_t uStart, size_t uCount) const;

private:
    struct Page {
        uint32_t uUniform = 0;  // the value of every word while vecWords is empty
        std::vector<uint32_t> vecWords;
    };
    void WritePage(Page& page, size_t uOffset, const uint32_t* pWords, size_t uCount);

    std::vector<Page> m_vecPages;
    size_t m_uSize = 0;
};

}  // namespace ostxemu
