#pragma once

#include "algo/IFrame.h"

class CCustomMergeAlgo;

// Picks the frame class of a record's device type.
class CFrameFactory {
public:
    // A new frame (owned by the caller) initialised with the metadata, without
    // source or algorithm; null for a type without a frame class.
    static IFrame* Create(CFrameMetaData& metaData);
    // The same, then initialised with the source buffer and the algorithm.
    static IFrame* Create(CFrameMetaData& metaData, unsigned char* pSource, unsigned long ulLength,
                          CCustomMergeAlgo* pAlgo);
};
