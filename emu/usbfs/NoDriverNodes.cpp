// umockdev's preload stands in for the same libc calls as the host adapters' interposer
// (ostxemu_nodes), and the two never share a process: where the cameras are on the usbfs
// bus, the adapters have no device nodes.
#include "emu/adapter/nodes/IEmuDriverNodes.h"

namespace ostxemu {

void RegisterDriverNodes(IEmuDriverNodes*) {}

}  // namespace ostxemu
