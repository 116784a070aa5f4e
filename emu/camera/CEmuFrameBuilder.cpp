#include "CEmuFrameBuilder.h"

namespace ostxemu {

std::shared_ptr<CEmuFramePack> CEmuFrameBuilder::Pack(const CEmuSpec&, const CEmuGeometry& geometry,
                                                      const std::vector<uint16_t>&,
                                                      const std::vector<uint16_t>&)
{
  // Until the pixel packers are in, a frame carries the right number of zero bytes.
  auto pPack = std::make_shared<CEmuFramePack>();
  pPack->geometry = geometry;
  pPack->vecPixels.assign(geometry.uPixelBytes, 0);
  return pPack;
}

std::vector<uint8_t> CEmuFrameBuilder::Metadata(const CEmuSpec&, const CEmuGeometry& geometry,
                                                const CEmuFrameState&, uint32_t)
{
  return std::vector<uint8_t>(geometry.uMetadataSize, 0);
}

} // namespace ostxemu
