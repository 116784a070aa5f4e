#pragma once

#include "algo/IFrame.h"

// GSENSE400 frames: HDR rows of a low line, a high line and reference pixels
// shared by both planes (unbinned geometry), or single-gain 12-bit frames.
class CFrameGSense400 : public IFrame {
public:
    int Merge(unpacked_images_t* pImages) override;
    int Unpack(unpacked_images_t* pImages) override;

private:
    int DoUnpackHDR();
};
