#pragma once

#include <cstdint>

// The packed pixel encodings of the camera data streams and their decoders.
// 12-bit runs are read as pairs (three bytes, two pixels, most significant
// bits first); a run of k pixels spans ceil(k/2) pairs and stores k pixels.
// 13-bit data is one big-endian bit stream of 8 pixels per 13 bytes.
class CPackedPixels {
public:
    enum class EIsa { Scalar, Sse41, Avx2 };
    struct SExtremes {
        uint16_t usMin = 65535;
        uint16_t usMax = 0;
    };

    static uint64_t Bytes12(uint64_t uiPixels) { return 3 * ((uiPixels + 1) / 2); }
    static uint64_t Bytes13(uint64_t uiPixels) { return (13 * uiPixels + 7) / 8; }

    // Best instruction set of this processor, chosen once.
    static EIsa BestIsa();

    // Decodes uiPixels pixels of one 12-bit run from Bytes12(uiPixels) bytes.
    static void Unpack12(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels);
    static void Unpack12(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels);
    // The same, widening extremes to take in the run's pixels.
    static void Unpack12(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels, SExtremes& extremes);

    // Decodes uiPixels 13-bit pixels from Bytes13(uiPixels) bytes.
    static void Unpack13(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels);
    static void Unpack13(EIsa eIsa, const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels);

    // Big-endian 16-bit words to native order, written forward from pOut, or
    // leftward from pLast (pLast, pLast - 1, ...); extremes are widened to
    // take in the words.
    static void CopyBigEndian16(const uint8_t* pSource, uint16_t* pOut, uint64_t uiPixels, SExtremes& extremes);
    static void CopyBigEndian16Reversed(const uint8_t* pSource, uint16_t* pLast, uint64_t uiPixels,
                                        SExtremes& extremes);
};
