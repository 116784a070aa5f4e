#pragma once

#include "algo/IFrame.h"

// GSENSE6060 frames: 12-bit low/high line pairs with pre and post reference
// pixels, or single-gain 16-bit.
class CFrameGSense6060 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;
};
