#pragma once

#include "algo/IFrame.h"

// IMX183 frames: 16-bit image pixels.
class CFrameIMX183 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;
};
