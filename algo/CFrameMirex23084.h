#pragma once

#include "IFrame.h"

// Mirex CCD frames: big-endian 16-bit words read out from one corner or from
// all four corners at once (unbinned geometry).
class CFrameMirex23084 : public IFrame
{
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;

private:
    int DoUnpackFourQuadrantRead();
    int DoUnpackSingleQuadrantRead();
};
