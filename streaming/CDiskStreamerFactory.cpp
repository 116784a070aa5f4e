#include "streaming/CDiskStreamerFactory.h"

#include <new>

#include "streaming/CLinDiskStreamer.h"

IDiskStreamer* CDiskStreamerFactory::Create()
{
    return new (std::nothrow) CLinDiskStreamer();
}
