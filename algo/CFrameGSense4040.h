#pragma once

#include "algo/IFrame.h"

// GSENSE4040 frames: HDR low/high line pairs, or single-gain 12-bit or 16-bit.
class CFrameGSense4040 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;
};
