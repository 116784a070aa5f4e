/*
 * Builds the frame object that fits a metadata record and hands it to the caller. The device type
 * read from the record selects a class, the new object is initialised with the metadata, and the
 * longer form of Create then runs Initialize with the source buffer and the merge algorithm. A
 * null result covers a type without a class, a failed initialisation and lack of memory alike.
 */
#include "algo/CFrameFactory.h"

#include <memory>
#include <new>

#include "algo/CFrameGSense2020.h"
#include "algo/CFrameGSense400.h"
#include "algo/CFrameGSense4040.h"
#include "algo/CFrameGSense6060.h"
#include "algo/CFrameIMX183.h"
#include "algo/CFrameMirex23084.h"

namespace {

IFrame* NewFrame(unsigned int uiDeviceType)
{
    switch (uiDeviceType) {
    case OSTXDEV_GSENSE400: return new (std::nothrow) CFrameGSense400;
    case OSTXDEV_GSENSE2020: return new (std::nothrow) CFrameGSense2020;
    case OSTXDEV_GSENSE4040: return new (std::nothrow) CFrameGSense4040;
    case OSTXDEV_GSENSE6060: return new (std::nothrow) CFrameGSense6060;
    case OSTXDEV_MIREX_4320:
    case OSTXDEV_MIREX_23042:
    case OSTXDEV_MIREX_23084: return new (std::nothrow) CFrameMirex23084;
    case OSTXDEV_IMX183: return new (std::nothrow) CFrameIMX183;
    default: return nullptr;
    }
}

}  // namespace

IFrame* CFrameFactory::Create(CFrameMetaData& metaData)
{
    // A model naming no known sensor reports the GSENSE2020 type.
    unsigned int uiDeviceType = 0;
    metaData.GetDeviceType(uiDeviceType);
    try {
        std::unique_ptr<IFrame> pFrame(NewFrame(uiDeviceType));
        if (!pFrame || pFrame->DoInitialize(metaData, nullptr) != 0)
            return nullptr;
        // Ownership leaves the unique_ptr only here, so a frame whose DoInitialize fails or throws
        // is deleted on the way out.
        return pFrame.release();
    } catch (const std::bad_alloc&) {
        // The statistics tables of a frame could not be allocated.
        return nullptr;
    }
}

IFrame* CFrameFactory::Create(CFrameMetaData& metaData, unsigned char* pSource, unsigned long ulLength,
                              CCustomMergeAlgo* pAlgo)
{
    IFrame* pFrame = Create(metaData);
    if (pFrame)
        pFrame->Initialize(metaData, pSource, ulLength, pAlgo);
    return pFrame;
}
