/*
 * Takes a raw frame through the library's own steps: parse the record, create the matching frame
 * object, unpack it and copy the planes into vectors. An early return leaves iResult at -1 and
 * both planes empty.
 */
#include "tests/support/UnpackWithLibrary.h"

#include <cstdlib>
#include <memory>

#include "algo/CFrameFactory.h"
#include "algo/CFrameMetaData.h"

namespace ostxtest {

SUnpackedFrame UnpackWithLibrary(std::vector<uint8_t>& vecFrame)
{
    SUnpackedFrame out;
    CFrameMetaData meta;
    if (meta.Parse(vecFrame.data(), unsigned(vecFrame.size())) != 0)
        return out;
    std::unique_ptr<IFrame> pFrame(CFrameFactory::Create(meta, vecFrame.data(), vecFrame.size(), nullptr));
    if (!pFrame)
        return out;
    unpacked_images_t images{};
    images.bLowImageRequest = true;
    images.bHighImageRequest = true;
    out.iResult = pFrame->Unpack(&images);
    if (images.pLowImage != nullptr)
        out.vecLow.assign(images.pLowImage, images.pLowImage + images.uiLowImageSize);
    if (images.pHighImage != nullptr)
        out.vecHigh.assign(images.pHighImage, images.pHighImage + images.uiHighImageSize);
    // Unpack leaves its buffers to the caller to free; free ignores those that are null.
    std::free(images.pMetaData);
    std::free(images.pLowImage);
    std::free(images.pHighImage);
    std::free(images.pMergedImage);
    return out;
}

}  // namespace ostxtest
