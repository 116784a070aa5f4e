#pragma once

#include "algo/IFrame.h"

// GSENSE2020 frames: HDR low/high line pairs, single-gain 12-bit or 16-bit,
// or correlated multiple sampling at 13 or 16 bits.
class CFrameGSense2020 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;

private:
    int DoUnpackCMS();
    int DoUnpackSingle13to16();
};
