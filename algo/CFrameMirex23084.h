#pragma once

#include "algo/IFrame.h"

// Mirex CCD frames: big-endian 16-bit words read out from one corner or from
// all four corners at once (unbinned geometry).
class CFrameMirex23084 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;

protected:
    uint64_t MinimumPackedBytes(uint64_t ullImagePixels) const override;

private:
    bool IsFourQuadrantRead() const;
    // Bytes of a four-quadrant read: the middle column and row of an odd
    // frame are not sent.
    static uint64_t FourQuadrantBytes(const SGeometry& geometry);
    int DoUnpackFourQuadrantRead();
    int DoUnpackSingleQuadrantRead();
};
